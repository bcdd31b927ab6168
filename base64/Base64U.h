// Base64U: RFC 4648 Base64 for byte strings: encoding in the standard
// alphabet with "=" padding and no line breaks; decoding of the standard
// alphabet or the URL and filename safe one ("-" and "_" for "+" and "/"),
// padded or not. Pure: no I/O, no words for a text that is no Base64 (the
// program's), and no errors but those it returns; what a decode carries
// from one piece to the next is the caller's, in its decode state, which
// the codec alone writes. Its one state of its own is the processor's form,
// chosen on the first call (Base64Forms.h): not for use from several
// threads at once.
#pragma once

#include "ByteString.h"

#include <cstdint>
#include <string_view>

// Replaces dest with the Base64 text of source: 4 characters for every
// started group of 3 bytes, the last group padded with "=" (so 4 * ceil(n /
// 3) characters for n bytes; none for none). dest is sized once; nothing
// else is allocated. Pieces whose sizes are multiples of 3 encode to texts
// that join into the text of the whole.
void EncodeBase64(std::string_view source, ByteString& dest);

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
    MixedAlphabets,      // "+" or "/" in URL-safe text, "-" or "_" in standard
};

// A byte of a text, and where it stands.
struct Base64Mark {
    std::uint64_t offset = 0;
    std::uint8_t byte = 0;
};

// What a streaming decode carries from one piece of text to the next, and
// its first fault. Start every input from a value-initialised state ({})
// and keep it until FinishDecodeBase64.
struct Base64DecodeState {
    std::uint64_t offset = 0;     // bytes of text taken so far
    std::uint32_t sextets = 0;    // the open group's characters, six bits
                                  // each, the first highest
    std::uint8_t count = 0;       // how many it holds: 0 to 3
    std::uint8_t padding = 0;     // its "=" so far
    bool ended = false;           // a group ended by "=" closed the text
    std::uint64_t lastOffset = 0; // where the group's last character stands
    std::uint64_t padOffset = 0;  // and its first "="
    Base64Mark told;              // the character that told the alphabet:
                                  // "+" or "/" standard, "-" or "_"
                                  // URL-safe; byte 0 until one has
    Base64DecodeError error = Base64DecodeError::None;
    Base64Mark fault; // the first fault's place, and its byte (for
                      // InvalidByte and MixedAlphabets)
};

// Decodes the next piece of Base64 text, which may start or end anywhere
// (inside a group, inside "=="); white space (space, tab, CR, LF) is skipped.
// The text is of one alphabet, standard or URL-safe, throughout: the first
// character of the other is a fault.
// Replaces dest with the bytes of every group the piece completes, at most
// 3 * ((carried + source.size()) / 4). Returns false once the input is
// rejected; dest then holds the bytes of the groups before the fault, and
// state.error and state.fault say what and where. Every later call returns
// false at once.
bool DecodeBase64(std::string_view source, ByteString& dest, Base64DecodeState& state);

// Ends a streaming decode: replaces dest with the bytes of a last group that
// lacks its "=" padding ("Zg" decodes like "Zg=="), at most 2. Returns false
// when the input is rejected (see Base64DecodeError) or was rejected before.
bool FinishDecodeBase64(ByteString& dest, Base64DecodeState& state);

// A short English description of error, e.g. "data after padding".
const char* DescribeDecodeError(Base64DecodeError error);
