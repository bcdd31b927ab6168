// The many-lane forms' kernels (see Base64Forms.h). Internal to the codec.
#pragma once

#include <cstddef>
#include <cstdint>

namespace base64u {

// The characters a decoding kernel takes: those both alphabets share (the
// letters and digits, until a text has told which alphabet it is in), or
// the whole of one alphabet ("+" and "/", or "-" and "_", besides).
enum class LaneAlphabet : std::uint8_t { Shared, Standard, UrlSafe };

// A form's bulk work on n bytes at in, written to out, leaving the rest to
// the portable code; returns the bytes consumed. Neither reads past in + n.
//  - Encoding: whole rounds of groups of three bytes (48 bytes a round with
//    64 lanes, 24 with AVX2, 12 with SSSE3), each group's four characters
//    written, in the standard alphabet.
//  - Decoding: whole rounds of characters of the alphabet (64, 32 or 16),
//    each four's three bytes written, stopping before the first round that
//    holds anything else: white space, padding, a character of the other
//    alphabet, a fault. Stores up to DecodeOverhang bytes past what it
//    writes: the destination must have that room.
using EncodeFunction = std::size_t (*)(const std::uint8_t* in, std::size_t n, char* out);
using DecodeFunction = std::size_t (*)(LaneAlphabet alphabet, const std::uint8_t* in, std::size_t n,
                                       char* out);
constexpr std::size_t DecodeOverhang = 4;

// Built on x86-64 only; call each only where the processor has its
// instruction set (the 64-lane form: AVX-512 F, BW, VL and VBMI).
std::size_t EncodeSsse3(const std::uint8_t* in, std::size_t n, char* out);
std::size_t DecodeSsse3(LaneAlphabet alphabet, const std::uint8_t* in, std::size_t n, char* out);
std::size_t EncodeAvx2(const std::uint8_t* in, std::size_t n, char* out);
std::size_t DecodeAvx2(LaneAlphabet alphabet, const std::uint8_t* in, std::size_t n, char* out);
std::size_t EncodeVbmi(const std::uint8_t* in, std::size_t n, char* out);
std::size_t DecodeVbmi(LaneAlphabet alphabet, const std::uint8_t* in, std::size_t n, char* out);

} // namespace base64u
