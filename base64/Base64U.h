// Base64U: RFC 4648 Base64 for byte strings: encoding in the standard
// alphabet with "=" padding and no line breaks; decoding of the standard
// alphabet or the URL and filename safe one ("-" and "_" for "+" and "/"),
// padded or not. Pure: no I/O and no errors but those it returns; what
// a decode carries from one piece to the next is the caller's, in its
// decode state. Its one state of its own is the processor's form, chosen
// on the first call (Base64Forms.h): not for use from several threads at
// once.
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

// Which of the two alphabets a text is written in, once a character that
// only one of them has ("+", "/", "-", "_") has told.
enum class Base64Variant : std::uint8_t { Unknown, Standard, UrlSafe };

// What a streaming decode carries from one piece of text to the next: the
// open group, where it is, and the first fault. Start every input from a
// value-initialised state ({}) and keep it until FinishDecodeBase64.
struct Base64DecodeState {
    std::uint64_t offset = 0;     // input bytes consumed so far
    std::uint8_t carry[3] = {};   // sextets of the group still open
    std::uint8_t carryLength = 0; // 0..3
    std::uint8_t padding = 0;     // "=" seen in the open group
    bool ended = false;           // a group ended by "=" was completed
    std::uint64_t lastOffset = 0; // offset of the last character in carry
    std::uint64_t padOffset = 0;  // offset of the first "=" of the group
    Base64Variant alphabet = Base64Variant::Unknown;
    std::uint64_t alphabetOffset = 0; // of the character that told it
    std::uint8_t alphabetByte = 0;    // and that character
    Base64DecodeError error = Base64DecodeError::None;
    std::uint64_t errorOffset = 0; // offset of the first offending byte
    std::uint8_t errorByte = 0;    // that byte, for InvalidByte and MixedAlphabets
};

// Decodes the next piece of Base64 text, which may start or end anywhere
// (inside a group, inside "=="); white space (space, tab, CR, LF) is skipped.
// The text is of one alphabet, standard or URL-safe, throughout: the first
// character of the other is a fault.
// Replaces dest with the bytes of every group the piece completes, at most
// 3 * ((carried + source.size()) / 4). Returns false once the input is
// rejected; dest then holds the bytes of the groups before the fault, and
// state.error and state.errorOffset say what and where. Every later call
// returns false at once.
bool DecodeBase64(std::string_view source, ByteString& dest, Base64DecodeState& state);

// Ends a streaming decode: replaces dest with the bytes of a last group that
// lacks its "=" padding ("Zg" decodes like "Zg=="), at most 2. Returns false
// when the input is rejected (see Base64DecodeError) or was rejected before.
bool FinishDecodeBase64(ByteString& dest, Base64DecodeState& state);

// A short English description of error, e.g. "data after padding".
const char* DescribeDecodeError(Base64DecodeError error);

// What the start of a text (head, its first bytes) plainly is, where it
// is no Base64: a byte order mark, UTF-16 text, an armour line, a data:
// URI, a MIME header line. Empty when it is none of them, or when the
// fault at offset lies past the part of the text that shows it.
ByteString DescribeForeignText(std::string_view head, std::uint64_t offset);

// Whether the text that head begins is armour ("-----BEGIN ...-----"),
// which the URL-safe alphabet would otherwise take for text: it is refused
// at its first byte.
bool IsArmour(std::string_view head);
