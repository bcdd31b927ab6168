/*
 * Keeps the bytes in one malloc block of capacity + 1 bytes, with a NUL after the last. Growth
 * runs from append through resize to reserve, which alone allocates; moves hand the block over and
 * leave the source without one.
 */
#include "ByteString.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

char* ByteString::Empty()
{
    // Shared by all strings without a block, so it must stay NUL: resize_for_overwrite reserves a
    // block before writing its terminator.
    static char none = '\0';
    return &none;
}

ByteString::ByteString(std::string_view text)
{
    append(text);
}

ByteString::ByteString(std::size_t size, char fill)
{
    resize(size, fill);
}

ByteString::ByteString(ByteString&& other) noexcept
    : bytes(other.bytes), length(other.length), capacity(other.capacity)
{
    other.bytes = nullptr;
    other.length = other.capacity = 0;
}

ByteString& ByteString::operator=(const ByteString& other)
{
    if (this != &other) {
        // Keeps the block, so that append reuses its capacity.
        length = 0;
        append(other);
    }
    return *this;
}

ByteString& ByteString::operator=(ByteString&& other) noexcept
{
    if (this != &other) {
        std::free(bytes);
        bytes = other.bytes;
        length = other.length;
        capacity = other.capacity;
        other.bytes = nullptr;
        other.length = other.capacity = 0;
    }
    return *this;
}

ByteString::~ByteString()
{
    std::free(bytes);
}

void ByteString::reserve(std::size_t size)
{
    // The null test makes reserve(0) allocate one byte, for the NUL of an empty string.
    if (size <= capacity && bytes != nullptr)
        return;
    // Room for the NUL after the bytes.
    if (size >= static_cast<std::size_t>(-1) / 2)
        OutOfMemory();
    auto* grown = static_cast<char*>(std::realloc(bytes, size + 1));
    if (grown == nullptr)
        OutOfMemory();
    bytes = grown;
    capacity = size;
}

ByteString& ByteString::append(std::string_view text)
{
    const std::size_t start = length;
    // text may lie in this string itself: its bytes move if it grows.
    const auto at = reinterpret_cast<std::uintptr_t>(text.data());
    const auto base = reinterpret_cast<std::uintptr_t>(data());
    const bool own = !text.empty() && at >= base && at < base + length;
    // Taken before resize, which may free the old block; meaningful only when own holds.
    const std::size_t offset = at - base;
    resize(length + text.size());
    if (!text.empty())
        std::memmove(bytes + start, own ? bytes + offset : text.data(), text.size());
    return *this;
}

ByteString& ByteString::erase(std::size_t position, std::size_t count)
{
    if (position >= length)
        return *this;
    count = count < length - position ? count : length - position;
    // The + 1 moves the NUL too: erase(1, 2) on "abcdef" moves 4 bytes, giving "adef".
    std::memmove(bytes + position, bytes + position + count, length - position - count + 1);
    length -= count;
    return *this;
}
