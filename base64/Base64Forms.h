// The codec's forms, and the one choice between them. Internal to the codec,
// its tests, benchmarks and fuzz target: callers use Base64U.h.
//
// Forms, by the lanes of one vector register (the lane width):
//   0   portable: table-driven code, a group of three bytes at a time.
//       Every processor, every build.
//   16  SSSE3: sixteen byte lanes, twelve bytes (sixteen characters) a round.
//   32  AVX2: thirty-two byte lanes, two SSSE3 rounds side by side.
//   64  AVX-512 with BW, VL and VBMI: sixty-four byte lanes, 48 bytes (64
//       characters) a round, with permutes across the whole register.
// The many-lane forms are built on x86-64 only (Base64Lanes.cpp, compiled
// once per instruction set, and Base64Vbmi.cpp) and do the bulk of each
// call, in either alphabet when decoding; the portable code does the rest,
// and all of a call on any other processor.
//
// Choosing: one width names the form in use. The first encode or decode of
// the process takes LaneWidth(), the widest form the processor runs, and
// keeps it for the life of the process. Tests, benchmarks and the fuzz
// target force a form with UseLaneWidth() before or between calls. Not for
// use from several threads at once.
#pragma once

#include "Base64Lanes.h"

#include <cstddef>
#include <cstdint>

namespace base64u {

// The widest form this processor runs: 64, 32, 16 or 0.
int LaneWidth();

// Makes the codec call the form of width (0, 16, 32 or 64) from now on; false,
// changing nothing, when this processor or build lacks it.
bool UseLaneWidth(int width);

// The width of the form that the codec calls now: the one UseLaneWidth last
// set, or LaneWidth() once a call has chosen it.
int LaneWidthInUse();

// The bulk work of the form in use on n bytes at in, decoding the
// characters of alphabet; see Base64Lanes.h. The first call of either
// chooses the form.
std::size_t EncodeRounds(const std::uint8_t* in, std::size_t n, char* out);
std::size_t DecodeRounds(LaneAlphabet alphabet, const std::uint8_t* in, std::size_t n, char* out);

} // namespace base64u
