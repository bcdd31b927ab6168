// The encoder for many groups at once, built for two vector widths.
#pragma once

#include <cstddef>
#include <cstdint>

namespace base64u {

// Encode whole groups of in (n bytes) into end, four groups a round with
// SSSE3 or eight with AVX2, and leave the rest; return the bytes consumed
// and advance end. Call only where the processor has the instructions.
std::size_t EncodeLanes16(const std::uint8_t* in, std::size_t n, char*& end);
std::size_t EncodeLanes32(const std::uint8_t* in, std::size_t n, char*& end);

// Decode whole groups of four alphabet characters from in (n bytes of
// text) into end, sixteen or thirty-two characters a round, and stop before
// the first round holding anything else; return the characters consumed
// and advance end. Writes up to four bytes past what it returns; the text
// left unread always leaves that much room in a destination sized for it.
std::size_t DecodeLanes16(const std::uint8_t* in, std::size_t n, char*& end);
std::size_t DecodeLanes32(const std::uint8_t* in, std::size_t n, char*& end);

// The widest form this processor runs: 32 (AVX2), 16 (SSSE3) or 0 (none).
int LaneWidth();

} // namespace base64u
