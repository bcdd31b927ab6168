// The counted byte buffer that names, chunks and text are held in.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

// What a failed allocation of a ByteString does, as gnulib's xalloc_die:
// the program that uses it defines it, so that the codec neither writes
// nor ends anything of its own. Never returns.
[[noreturn]] void OutOfMemory();

// May hold any byte values, zero included; knows its own length and keeps a
// NUL after it, so that a name goes to the system as it is. Changing its
// length keeps the leading bytes. Its memory comes from malloc, not from
// the C++ runtime, so that the program needs no library but the C library;
// a failed allocation calls OutOfMemory.
class ByteString {
  public:
    static constexpr std::size_t npos = std::string_view::npos;

    ByteString() = default;
    explicit ByteString(std::string_view text);
    // NOLINTNEXTLINE(google-explicit-constructor): a literal is a name
    ByteString(const char* text) : ByteString(std::string_view(text))
    {
    }
    ByteString(const char* data, std::size_t size) : ByteString(std::string_view(data, size))
    {
    }
    ByteString(std::size_t size, char fill);
    ByteString(const ByteString& other) : ByteString(other.view())
    {
    }
    ByteString(ByteString&& other) noexcept;
    ByteString& operator=(const ByteString& other);
    ByteString& operator=(ByteString&& other) noexcept;
    ~ByteString();

    std::size_t size() const
    {
        return length;
    }
    bool empty() const
    {
        return length == 0;
    }
    char* data()
    {
        return bytes != nullptr ? bytes : Empty();
    }
    const char* data() const
    {
        return bytes != nullptr ? bytes : Empty();
    }
    const char* c_str() const
    {
        return data();
    }
    std::string_view view() const
    {
        return {data(), length};
    }
    // NOLINTNEXTLINE(google-explicit-constructor): a view of it, anywhere
    operator std::string_view() const
    {
        return view();
    }

    // New bytes are fill.
    void resize(std::size_t size, char fill = '\0')
    {
        const std::size_t kept = length;
        resize_for_overwrite(size);
        if (size > kept)
            std::memset(bytes + kept, fill, size - kept);
    }
    // As resize, with new bytes left as they are: for a caller that writes
    // each of them before anything reads it.
    void resize_for_overwrite(std::size_t size)
    {
        if (size > capacity || bytes == nullptr)
            reserve(size > 2 * capacity ? size : 2 * capacity);
        length = size;
        bytes[length] = '\0';
    }
    void reserve(std::size_t size);
    void clear()
    {
        resize(0);
    }
    ByteString& append(std::string_view text);
    ByteString& append(const char* text, std::size_t size)
    {
        return append({text, size});
    }
    ByteString& operator+=(std::string_view text)
    {
        return append(text);
    }
    void push_back(char byte)
    {
        append({&byte, 1});
    }
    // Removes count bytes (at most those there are) from position.
    ByteString& erase(std::size_t position, std::size_t count = npos);

    // At most count bytes from position, none past the end.
    ByteString substr(std::size_t position, std::size_t count = npos) const
    {
        position = position < length ? position : length;
        count = count < length - position ? count : length - position;
        return {data() + position, count};
    }
    std::size_t find(char byte, std::size_t from = 0) const
    {
        return view().find(byte, from);
    }
    std::size_t find_first_not_of(char byte, std::size_t from = 0) const
    {
        return view().find_first_not_of(byte, from);
    }
    bool starts_with(char byte) const
    {
        return view().starts_with(byte);
    }

  private:
    static char* Empty();
    char* bytes = nullptr; // size + 1 bytes at least, or none
    std::size_t length = 0;
    std::size_t capacity = 0;
};

inline bool operator==(const ByteString& a, const ByteString& b)
{
    return a.view() == b.view();
}
inline bool operator==(const ByteString& a, std::string_view b)
{
    return a.view() == b;
}
inline bool operator==(const ByteString& a, const char* b)
{
    return a.view() == std::string_view(b);
}

inline ByteString operator+(ByteString a, std::string_view b)
{
    return a.append(b);
}
inline ByteString operator+(ByteString a, const ByteString& b)
{
    return a.append(b);
}
inline ByteString operator+(ByteString a, const char* b)
{
    return a.append(b);
}
inline ByteString operator+(const char* a, const ByteString& b)
{
    return ByteString(a).append(b);
}
