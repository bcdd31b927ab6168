// The locale's multibyte characters, one at a time.
#pragma once

#include <cstddef>
#include <cwchar>
#include <string_view>

// How many bytes the first character of text takes, with its value in
// wide; 0 when text begins with no character of the locale (an invalid or
// incomplete sequence, or a NUL), and state must then start anew.
inline std::size_t FirstCharacter(std::string_view text, std::mbstate_t& state, wchar_t& wide)
{
    const std::size_t used = std::mbrtowc(&wide, text.data(), text.size(), &state);
    return used != 0 && used <= text.size() ? used : 0;
}
