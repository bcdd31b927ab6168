/*
 * Recognises well-known kinds of text that are not bare Base64 from their first bytes, so that a
 * rejection can say what the input is. DescribeForeignText tries byte order marks first, then the
 * NUL pattern of UTF-16, then the first line, and the first match decides. A match counts only
 * when the fault's offset lies within the part that gives it away; otherwise the result is empty.
 */
#include "ForeignText.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>

namespace {

// The first line of text, without its line end.
std::string_view FirstLine(std::string_view text)
{
    text = text.substr(0, text.find('\n'));
    if (text.ends_with('\r'))
        text.remove_suffix(1);
    return text;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    // Setting bit 0x20 lowers ASCII letters and leaves ":" as it is, so prefix must be given in
    // lower case.
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if ((text[i] | 0x20) != prefix[i])
            return false;
    return true;
}

// A MIME header line: a field name of letters, digits and "-", a ":" and a
// space or tab ("Content-Type: text/plain").
bool IsHeaderLine(std::string_view line)
{
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos || colon + 1 >= line.size() ||
        (line[colon + 1] != ' ' && line[colon + 1] != '\t'))
        return false;
    return std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-';
    });
}

bool StartsWith(std::string_view text, std::initializer_list<std::uint8_t> bytes)
{
    return text.size() >= bytes.size() &&
           std::equal(bytes.begin(), bytes.end(), text.begin(), [](std::uint8_t byte, char c) {
               // Compared unsigned: where char is signed, a byte such as 0xEF is negative and
               // would never equal its value.
               return byte == static_cast<std::uint8_t>(c);
           });
}

} // namespace

bool IsArmour(std::string_view head)
{
    const std::string_view line = FirstLine(head);
    // The two markers take 11 and 5 bytes, so more than 16 means a label of at least one character
    // between them.
    return line.size() > 16 && line.starts_with("-----BEGIN ") && line.ends_with("-----") &&
           std::all_of(line.begin(), line.end(), [](char c) { return c >= ' ' && c <= '~'; });
}

ByteString DescribeForeignText(std::string_view head, std::uint64_t offset)
{
    const std::string_view line = FirstLine(head);
    if (StartsWith(head, {0xEF, 0xBB, 0xBF}))
        return offset < 3 ? "a UTF-8 byte order mark" : "";
    // Must come before the UTF-16 test, as FF FE 00 00 also begins with FF FE.
    if (StartsWith(head, {0xFF, 0xFE, 0, 0}) || StartsWith(head, {0, 0, 0xFE, 0xFF}))
        return offset < 4 ? "a UTF-32 byte order mark" : "";
    if (StartsWith(head, {0xFF, 0xFE}) || StartsWith(head, {0xFE, 0xFF}))
        return offset < 2 ? "a UTF-16 byte order mark" : "";
    // Every other byte NUL, the rest not: UTF-16 text, little or big end first.
    if (head.size() >= 4 && offset < 2 &&
        ((head[0] != 0 && head[1] == 0 && head[2] != 0 && head[3] == 0) ||
         (head[0] == 0 && head[1] != 0 && head[2] == 0 && head[3] != 0)))
        return "UTF-16 text";
    // A fault past the first line is not explained by it: with a 30-byte line, offset 29 goes on
    // and offset 30 ends here.
    if (offset >= line.size())
        return "";
    if (IsArmour(head))
        return "an armour line: " + ByteString(line);
    if (StartsWithNoCase(head, "data:"))
        return "a data: URI; its Base64 text follows \"base64,\"";
    if (IsHeaderLine(line))
        return "a MIME header line; the Base64 text follows the first empty line";
    return "";
}
