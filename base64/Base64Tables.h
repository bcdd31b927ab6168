// The alphabet and the one-group encoder's tables, which define the text:
// the encoder and the decoder build theirs from them. The lanes keep their
// own constants (Base64Lanes.cpp), proven equal to these by the tests.
#pragma once

#include <cstdint>

namespace base64u {

inline constexpr char Base64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Per output position j of a group: shift of the current byte w[j] and of
// the next byte w[j+1]. Positive shifts right, negative shifts left.
struct ShiftPair {
    std::int32_t current;
    std::int32_t next;
};
inline constexpr ShiftPair ShiftTable[4] = {{0, 2}, {-4, 4}, {-2, 6}, {0, 0}};

// Current mask, next mask, for positions 0 to 3.
inline constexpr std::uint8_t MaskTable[8] = {0x00, 0x3F, 0x30, 0x0F, 0x3C, 0x03, 0x3F, 0x00};

// value shifted right (rightward) or left by count, cut to 8 bits; value
// itself when count is 0. Unsigned arithmetic: no sign extension in the
// encoder's hot loop, and counts of 8 to 31 give 0 (the tables' counts are
// 0 to 6).
constexpr std::uint8_t ShiftByte(std::uint8_t value, std::uint8_t count, bool rightward)
{
    const unsigned wide = value;
    return static_cast<std::uint8_t>(rightward ? wide >> count : wide << count);
}

} // namespace base64u
