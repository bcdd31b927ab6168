// ByteString: a counted buffer that keeps its leading bytes and any byte.
#include "ByteString.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// Under AddressSanitizer, an allocation that cannot be had fails as the C
// library's does, rather than ending the process with a report of its own.
extern "C" const char* __asan_default_options() // NOLINT(bugprone-reserved-identifier)
{
    return "allocator_may_return_null=1";
}

namespace {

std::string Bytes(const ByteString& text)
{
    return std::string(text.view());
}

TEST(ByteString, KeepsEveryByteAndItsLength)
{
    ByteString text(std::string_view("a\0b", 3));
    EXPECT_EQ(text.size(), 3u);
    text.resize(5, '#');
    EXPECT_EQ(Bytes(text), std::string("a\0b##", 5));
    text.resize(2);
    EXPECT_EQ(Bytes(text), std::string("a\0", 2));
    EXPECT_EQ(text.c_str()[2], '\0'); // a NUL after, for the system
    text.erase(0, 1);
    EXPECT_EQ(Bytes(text), std::string("\0", 1));
    // Grown for bytes to be written: the leading ones kept, a NUL after.
    text = "ab";
    text.resize_for_overwrite(100);
    EXPECT_EQ(text.size(), 100u);
    EXPECT_EQ(text.view().substr(0, 2), "ab");
    EXPECT_EQ(text.c_str()[100], '\0');
    text.resize_for_overwrite(1);
    EXPECT_EQ(Bytes(text), "a");
}

TEST(ByteString, PiecesStopAtTheEnd)
{
    const ByteString text = "serial";
    EXPECT_EQ(text.substr(3), "ial");
    struct Row {
        std::size_t position;
        std::size_t count;
        const char* piece; // substr
        const char* left;  // after erase
    };
    const Row rows[] = {
        {0, 2, "se", "rial"},  {2, 2, "ri", "seal"},
        {4, 3, "al", "seri"}, // past the end by less than the position
        {4, 99, "al", "seri"}, {6, 1, "", "serial"},
        {99, 1, "", "serial"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(text.substr(row.position, row.count), row.piece)
            << row.position << " " << row.count;
        ByteString cut = text;
        cut.erase(row.position, row.count);
        EXPECT_EQ(cut, row.left) << row.position << " " << row.count;
        EXPECT_EQ(cut.c_str()[cut.size()], '\0') << row.position << " " << row.count;
    }
}

TEST(ByteString, AppendsItselfAcrossAGrowth)
{
    ByteString text = "abc";
    for (int i = 0; i < 6; ++i)
        text.append(text); // its bytes move as it grows
    EXPECT_EQ(text.size(), 3u << 6);
    EXPECT_EQ(text.substr(189), "abc");
    ByteString tail = "xyz";
    tail.append(tail.view().substr(1));
    EXPECT_EQ(tail, "xyzyz");
}

TEST(ByteString, MovesAndCopiesAreWhole)
{
    ByteString a = "first";
    ByteString b = a;
    ByteString c = std::move(a);
    EXPECT_EQ(b, "first");
    EXPECT_EQ(c, "first");
    b = "second, longer";
    c = std::move(b);
    EXPECT_EQ(c, "second, longer");
    const ByteString twice = c + "!" + c;
    EXPECT_EQ(Bytes(twice), "second, longer!second, longer");
}

TEST(ByteStringDeathTest, AFailedAllocationEndsTheRunWithAReason)
{
    // Past what a size may be, and more than any machine here has.
    std::vector<std::size_t> sizes = {SIZE_MAX / 2};
    if constexpr (sizeof(std::size_t) >= 8)
        sizes.push_back(static_cast<std::size_t>(std::uint64_t{1} << 46));
    for (const std::size_t size : sizes) {
        EXPECT_EXIT(
            {
                ByteString huge = "x";
                huge.reserve(size);
            },
            ::testing::ExitedWithCode(1),
            "zandrel: memory: cannot allocate: Cannot allocate memory")
            << size;
    }
}

} // namespace
