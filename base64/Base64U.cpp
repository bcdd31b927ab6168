#include "Base64U.h"

#include "Base64Forms.h"
#include "Base64Lanes.h"
#include "Base64Tables.h"

#include <array>

namespace {

using base64u::Base64Alphabet;
using base64u::MaskTable;
using base64u::ShiftByte;
using base64u::ShiftTable;

constexpr std::uint8_t ShiftedPart(std::uint8_t value, std::int32_t shift, std::uint8_t mask)
{
    const auto count = static_cast<std::uint8_t>(shift < 0 ? -shift : shift);
    return ShiftByte(value, count, shift > 0) & mask;
}

// The 6-bit value of output position J in a group window w of c bytes.
// J is a template argument so the table lookups fold into constant shifts.
template <std::size_t J>
[[gnu::always_inline]] inline unsigned Sextet(const std::uint8_t* w, std::size_t c)
{
    unsigned value = ShiftedPart(w[J], ShiftTable[J].current, MaskTable[2 * J]);
    if (J + 1 <= c)
        value |= ShiftedPart(w[J + 1], ShiftTable[J].next, MaskTable[2 * J + 1]);
    return value;
}

// Writes the c + 1 characters of a group of c bytes; returns the new end.
[[gnu::always_inline]] inline char* EncodeGroup(const std::uint8_t* w, std::size_t c, char* out)
{
    *out++ = Base64Alphabet[Sextet<0>(w, c)];
    *out++ = Base64Alphabet[Sextet<1>(w, c)];
    if (c >= 2)
        *out++ = Base64Alphabet[Sextet<2>(w, c)];
    if (c >= 3)
        *out++ = Base64Alphabet[Sextet<3>(w, c)];
    return out;
}

// The whole groups of in into out, one group at a time; returns the number
// of bytes consumed.
std::size_t EncodeGroups(const std::uint8_t* in, std::size_t n, char* out)
{
    std::size_t i = 0;
    // Eight groups a round: the fixed inner count lets the compiler lay them
    // out side by side.
    for (; n - i >= 24; i += 24) {
        for (std::size_t g = 0; g < 8; ++g) {
            const std::uint8_t* group = in + i + 3 * g;
            const std::uint8_t w[5] = {0, group[0], group[1], group[2], 0};
            out = EncodeGroup(w, 3, out);
        }
    }
    for (; n - i >= 3; i += 3) {
        const std::uint8_t w[5] = {0, in[i], in[i + 1], in[i + 2], 0};
        out = EncodeGroup(w, 3, out);
    }
    return i;
}

// The last group of 1 or 2 bytes, and the padding after it.
void EncodeTail(const std::uint8_t* in, std::size_t c, char* out, const char* end)
{
    if (c > 0) {
        const std::uint8_t w[5] = {0, in[0], c == 2 ? in[1] : std::uint8_t{0}, 0, 0};
        out = EncodeGroup(w, c, out);
    }
    for (; out < end; ++out)
        *out = '=';
}

// Decoding classes of a byte beside its 6-bit value.
constexpr std::uint8_t PadClass = 0x40;
constexpr std::uint8_t SpaceClass = 0x41;
constexpr std::uint8_t InvalidClass = 0xFF;

constexpr std::array<std::uint8_t, 256> MakeSextetTable()
{
    std::array<std::uint8_t, 256> table{};
    for (auto& entry : table)
        entry = InvalidClass;
    for (int i = 0; i < 64; ++i)
        table[static_cast<std::uint8_t>(Base64Alphabet[i])] = static_cast<std::uint8_t>(i);
    table['='] = PadClass;
    for (const char c : {' ', '\t', '\r', '\n'})
        table[static_cast<std::uint8_t>(c)] = SpaceClass;
    return table;
}
constexpr std::array<std::uint8_t, 256> SextetTable = MakeSextetTable();

// For the fast path: the sextet of a character already placed at its bit
// position within a 24-bit group, or bit 24 set for anything but the alphabet.
constexpr std::uint32_t NotSextet = 1u << 24;
constexpr std::array<std::uint32_t, 256> MakePlacedTable(int shift)
{
    std::array<std::uint32_t, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[i] = SextetTable[i] < 64 ? std::uint32_t{SextetTable[i]} << shift : NotSextet;
    return table;
}
constexpr std::array<std::uint32_t, 256> Placed0 = MakePlacedTable(18);
constexpr std::array<std::uint32_t, 256> Placed1 = MakePlacedTable(12);
constexpr std::array<std::uint32_t, 256> Placed2 = MakePlacedTable(6);
constexpr std::array<std::uint32_t, 256> Placed3 = MakePlacedTable(0);

bool Fail(Base64DecodeState& state, Base64DecodeError error, std::uint64_t offset)
{
    state.error = error;
    state.errorOffset = offset;
    return false;
}

// Writes at out the bytes of a group of sextets data characters (2 to 4):
// those in carry, and last as the fourth of a full group; returns the new
// end, or nullptr when rejected. In a short group the unused low bits of
// the last character must be zero, or the text is not the encoding of any
// bytes.
char* EmitGroup(Base64DecodeState& state, int sextets, std::uint8_t last, char* out)
{
    const std::uint8_t* s = state.carry;
    if ((sextets == 2 && (s[1] & 0x0F) != 0) || (sextets == 3 && (s[2] & 0x03) != 0)) {
        Fail(state, Base64DecodeError::NonZeroTrailingBits, state.lastOffset);
        return nullptr;
    }
    *out++ = static_cast<char>(s[0] << 2 | s[1] >> 4);
    if (sextets >= 3)
        *out++ = static_cast<char>(s[1] << 4 | s[2] >> 2);
    if (sextets == 4)
        *out++ = static_cast<char>(s[2] << 6 | last);
    state.carryLength = 0;
    return out;
}

} // namespace

void EncodeBase64(std::string_view source, ByteString& dest)
{
    const std::size_t n = source.size();
    dest.resize_for_overwrite(4 * (n / 3 + (n % 3 != 0 ? 1 : 0)));
    const auto* in = reinterpret_cast<const std::uint8_t*>(source.data());
    // The bulk in the processor's lanes, the rest a group at a time.
    std::size_t done = base64u::EncodeRounds(in, n, dest.data());
    done += EncodeGroups(in + done, n - done, dest.data() + done / 3 * 4);
    EncodeTail(in + done, n - done, dest.data() + done / 3 * 4, dest.data() + dest.size());
}

bool DecodeBase64(std::string_view source, ByteString& dest, Base64DecodeState& state)
{
    if (state.error != Base64DecodeError::None) {
        dest.clear();
        return false;
    }
    const std::size_t n = source.size();
    // Room for the most the text can give, and for what the rounds store
    // past it; cut to what it gave at the end.
    dest.resize_for_overwrite((state.carryLength + state.padding + n) / 4 * 3 +
                              base64u::DecodeOverhang);
    const auto* in = reinterpret_cast<const std::uint8_t*>(source.data());
    char* out = dest.data();

    std::size_t i = 0;
    bool ok = true;
    while (i < n) {
        // Whole groups of four alphabet characters, the bulk of any input.
        if (state.carryLength == 0 && state.padding == 0 && !state.ended) {
            const std::size_t taken = base64u::DecodeRounds(in + i, n - i, out);
            i += taken;
            out += taken / 4 * 3;
            for (; n - i >= 4; i += 4) {
                const std::uint32_t group =
                    Placed0[in[i]] | Placed1[in[i + 1]] | Placed2[in[i + 2]] | Placed3[in[i + 3]];
                if (group >= NotSextet)
                    break;
                out[0] = static_cast<char>(group >> 16);
                out[1] = static_cast<char>(group >> 8);
                out[2] = static_cast<char>(group);
                out += 3;
            }
            if (i == n)
                break;
        }
        // Anything else, one byte at a time.
        const std::uint8_t byte = in[i];
        const std::uint8_t sextet = SextetTable[byte];
        const std::uint64_t offset = state.offset + i;
        ++i;
        if (sextet == SpaceClass)
            continue;
        if (state.ended) {
            ok = Fail(state,
                      sextet == PadClass ? Base64DecodeError::ExcessPadding
                                         : Base64DecodeError::DataAfterPadding,
                      offset);
            break;
        }
        if (sextet == PadClass) {
            if (state.carryLength < 2) {
                ok = Fail(state, Base64DecodeError::MisplacedPadding, offset);
                break;
            }
            if (state.padding++ == 0)
                state.padOffset = offset;
            if (state.carryLength + state.padding == 4) {
                char* const end = EmitGroup(state, state.carryLength, 0, out);
                ok = end != nullptr;
                if (!ok)
                    break;
                out = end;
                state.padding = 0;
                state.ended = true;
            }
            continue;
        }
        if (sextet == InvalidClass) {
            state.errorByte = byte;
            ok = Fail(state, Base64DecodeError::InvalidByte, offset);
            break;
        }
        if (state.padding != 0) {
            ok = Fail(state, Base64DecodeError::DataAfterPadding, offset);
            break;
        }
        if (state.carryLength == 3) {
            out = EmitGroup(state, 4, sextet, out);
        } else {
            state.carry[state.carryLength++] = sextet;
            state.lastOffset = offset;
        }
    }
    state.offset += i;
    dest.resize_for_overwrite(static_cast<std::size_t>(out - dest.data()));
    return ok;
}

bool FinishDecodeBase64(ByteString& dest, Base64DecodeState& state)
{
    dest.clear();
    if (state.error != Base64DecodeError::None)
        return false;
    if (state.padding != 0)
        return Fail(state, Base64DecodeError::IncompletePadding, state.padOffset);
    if (state.carryLength == 1)
        return Fail(state, Base64DecodeError::DanglingCharacter, state.lastOffset);
    if (state.carryLength == 0)
        return true;
    // Room for what EmitGroup may write, a whole group, though a last
    // group without its padding gives at most 2.
    char buffer[3];
    const char* const end = EmitGroup(state, state.carryLength, 0, buffer);
    if (end == nullptr)
        return false;
    dest = ByteString(buffer, static_cast<std::size_t>(end - buffer));
    return true;
}

const char* DescribeDecodeError(Base64DecodeError error)
{
    switch (error) {
    case Base64DecodeError::None:
        return "no error";
    case Base64DecodeError::InvalidByte:
        return "invalid byte";
    case Base64DecodeError::MisplacedPadding:
        return "padding \"=\" too early in its group";
    case Base64DecodeError::DataAfterPadding:
        return "data after padding";
    case Base64DecodeError::ExcessPadding:
        return "too much padding";
    case Base64DecodeError::IncompletePadding:
        return "truncated padding";
    case Base64DecodeError::DanglingCharacter:
        return "truncated group: a single character";
    case Base64DecodeError::NonZeroTrailingBits:
        return "non-zero bits after the last byte (corrupted or truncated data)";
    }
    return "unknown error";
}
