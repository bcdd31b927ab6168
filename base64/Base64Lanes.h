// The codec's per-processor forms and the choice between them. Internal:
// callers use Base64U.h.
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

// The 16-lane (SSSE3) and 32-lane (AVX2) forms, built on x86-64 only; call
// them only where the processor has the instructions.
std::size_t EncodeLanes16(const std::uint8_t* in, std::size_t n, char*& end);
std::size_t EncodeLanes32(const std::uint8_t* in, std::size_t n, char*& end);
std::size_t DecodeLanes16(const std::uint8_t* in, std::size_t n, char*& end);
std::size_t DecodeLanes32(const std::uint8_t* in, std::size_t n, char*& end);

// The widest form this processor runs: 32, 16, or 0 (portable code only).
int LaneWidth();

// Makes the codec use the form of width (0, 16 or 32) from now on, for
// tests and the fuzz target; false, changing nothing, when this processor
// or build lacks it. Without a call the codec takes LaneWidth() on first use.
bool UseLaneWidth(int width);

// The forms in use, as the last choice left them: for tests that a choice
// took effect.
RoundsFunction EncodeRoundsInUse();
RoundsFunction DecodeRoundsInUse();

} // namespace base64u
