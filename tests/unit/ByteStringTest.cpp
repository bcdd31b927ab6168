// ByteString: a counted buffer that keeps its leading bytes and any byte.
#include "ByteString.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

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
}

TEST(ByteString, PiecesStopAtTheEnd)
{
    const ByteString text = "serial";
    EXPECT_EQ(text.substr(3), "ial");
    EXPECT_EQ(text.substr(4, 99), "al");
    EXPECT_EQ(text.substr(99), "");
    ByteString cut = text;
    cut.erase(4, 99);
    EXPECT_EQ(cut, "seri");
    cut.erase(99);
    EXPECT_EQ(cut, "seri");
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
    EXPECT_EXIT(
        {
            ByteString huge;
            huge.reserve(SIZE_MAX / 2);
        },
        ::testing::ExitedWithCode(1), "zandrel: memory: cannot allocate: Cannot allocate memory");
}

} // namespace
