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

// Whether this processor runs EncodeLanes16 and EncodeLanes32.
bool HaveLanes16();
bool HaveLanes32();

} // namespace base64u
