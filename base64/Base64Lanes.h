// The many-lane forms' kernels (see Base64Forms.h). Internal to the codec.
#pragma once

#include <cstddef>
#include <cstdint>

namespace base64u {

// A form's bulk work on n bytes at in, written to out, leaving the rest to
// the portable code; returns the bytes consumed. Neither reads past in + n.
//  - Encoding: whole rounds of groups of three bytes (24 bytes a round with
//    AVX2, 12 with SSSE3), each group's four characters written.
//  - Decoding: whole rounds of alphabet characters (32 or 16), each four's
//    three bytes written, stopping before the first round that holds
//    anything else. Stores up to DecodeOverhang bytes past what it writes:
//    the destination must have that room.
using RoundsFunction = std::size_t (*)(const std::uint8_t* in, std::size_t n, char* out);
constexpr std::size_t DecodeOverhang = 4;

// Built on x86-64 only; call each only where the processor has its
// instruction set.
std::size_t EncodeSsse3(const std::uint8_t* in, std::size_t n, char* out);
std::size_t DecodeSsse3(const std::uint8_t* in, std::size_t n, char* out);
std::size_t EncodeAvx2(const std::uint8_t* in, std::size_t n, char* out);
std::size_t DecodeAvx2(const std::uint8_t* in, std::size_t n, char* out);

} // namespace base64u
