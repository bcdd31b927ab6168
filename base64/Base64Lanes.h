// The many-lane forms' kernels (see Base64Forms.h). Internal to the codec.
#pragma once

#include <cstddef>
#include <cstdint>

namespace base64u {

// A form's bulk work on n bytes at in, leaving the rest to the portable
// code; returns the bytes consumed and advances end.
//  - Encoding: whole rounds of groups of three bytes.
//  - Decoding: whole rounds of alphabet characters, stopping before the
//    first round that holds anything else. May store up to four bytes past
//    what it returns; a destination sized for the whole text has that room.
using RoundsFunction = std::size_t (*)(const std::uint8_t* in, std::size_t n, char*& end);

// Built on x86-64 only; call each only where the processor has its
// instruction set.
std::size_t EncodeSsse3(const std::uint8_t* in, std::size_t n, char*& end);
std::size_t DecodeSsse3(const std::uint8_t* in, std::size_t n, char*& end);
std::size_t EncodeAvx2(const std::uint8_t* in, std::size_t n, char*& end);
std::size_t DecodeAvx2(const std::uint8_t* in, std::size_t n, char*& end);

} // namespace base64u
