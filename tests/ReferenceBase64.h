#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

// A plain reference encoder: the 24-bit group arithmetic that the real
// encoder avoids, so the two share no code.
inline std::string ReferenceEncode(std::string_view bytes)
{
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t c = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k)
            group = group << 8 | (k < c ? static_cast<std::uint8_t>(bytes[i + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k)
            text += k <= c ? alphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
    return text;
}
