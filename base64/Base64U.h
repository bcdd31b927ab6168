// Base64U: RFC 4648 Base64 ("=" padding, no line breaks) for byte strings.
// Pure: no I/O, no global state; the caller owns every buffer.
#pragma once

#include "ByteString.h"

#include <cstdint>
#include <string_view>

// Returns value unchanged when count is 0, else value shifted right
// (rightward) or left by count, cut to 8 bits.
constexpr std::uint8_t ShiftByte(std::uint8_t value, std::uint8_t count, bool rightward)
{
    if (count == 0)
        return value;
    if (count >= 8)
        return 0;
    // Unsigned arithmetic: no sign extension in the encoder's hot loop.
    const unsigned wide = value;
    return static_cast<std::uint8_t>(rightward ? wide >> count : wide << count);
}

// Replaces dest with the Base64 text of source: 4 characters for every
// started group of 3 bytes, the last group padded with "=". An empty source
// gives an empty dest. dest is sized once; nothing else is allocated.
void EncodeBase64(std::string_view source, ByteString& dest);

// The same as EncodeBase64 without the processor-specific instructions
// (SSSE3, AVX2) that EncodeBase64 uses where the processor has them.
void EncodeBase64Portable(std::string_view source, ByteString& dest);

// Why a decode stopped.
enum class Base64DecodeError : std::uint8_t {
    None,
    InvalidByte,         // a byte outside the alphabet, "=" and white space
    MisplacedPadding,    // "=" where fewer than two characters open the group
    DataAfterPadding,    // a character after a group ended by "="
    ExcessPadding,       // more "=" than the group takes
    IncompletePadding,   // input ends inside "==" padding ("Zg=")
    DanglingCharacter,   // input ends with a lone character in its group
    NonZeroTrailingBits, // the last character carries bits no byte uses
};

// Carry state of a streaming decode, kept by the caller between chunks.
// Start from a value-initialised state ({}) for every new input.
struct Base64DecodeState {
    std::uint64_t offset = 0;     // input bytes consumed so far
    std::uint8_t carry[3] = {};   // sextets of the group still open
    std::uint8_t carryLength = 0; // 0..3
    std::uint8_t padding = 0;     // "=" seen in the open group
    bool ended = false;           // a group ended by "=" was completed
    std::uint64_t lastOffset = 0; // offset of the last character in carry
    std::uint64_t padOffset = 0;  // offset of the first "=" of the group
    Base64DecodeError error = Base64DecodeError::None;
    std::uint64_t errorOffset = 0; // offset of the first offending byte
    std::uint8_t errorByte = 0;    // that byte
};

// Decodes the next piece of Base64 text, which may start or end anywhere
// (inside a group, inside "=="). White space (space, tab, CR, LF) is
// skipped. Replaces dest with the bytes of every group the piece completes.
// Returns false once the input is rejected; dest then holds the bytes of the
// groups before the fault, and state.error says what and where.
bool DecodeBase64(std::string_view source, ByteString& dest, Base64DecodeState& state);

// Ends a streaming decode: replaces dest with the bytes of a last group that
// lacks its "=" padding ("Zg" decodes like "Zg=="). Returns false when the
// input is rejected (see Base64DecodeError) or was rejected before.
bool FinishDecodeBase64(ByteString& dest, Base64DecodeState& state);

// A short English description of error, e.g. "data after padding".
const char* DescribeDecodeError(Base64DecodeError error);
