// What a text that is no Base64 plainly is, read from its first bytes: the
// driver's words for a fault the decoder found, or for armour, which the
// URL-safe alphabet would otherwise take for text.
#pragma once

#include "ByteString.h"

#include <cstdint>
#include <string_view>

// What the start of a text (head, its first bytes) plainly is, where it
// is no Base64: a byte order mark, UTF-16 text, an armour line, a data:
// URI, a MIME header line. Empty when it is none of them, or when the
// fault at offset lies past the part of the text that shows it.
ByteString DescribeForeignText(std::string_view head, std::uint64_t offset);

// Whether the text that head begins is armour ("-----BEGIN ...-----"),
// which the URL-safe alphabet would otherwise take for text: it is refused
// at its first byte.
bool IsArmour(std::string_view head);
