#include "Base64U.h"

#include "Base64Forms.h"
#include "Base64Lanes.h"
#include "Base64Tables.h"

#include <array>
#include <initializer_list>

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

// The URL and filename safe alphabet (RFC 4648, section 5): "-" and "_"
// in place of "+" and "/".
constexpr char UrlSafeAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The classes of every byte for one alphabet, or, with both, for either.
constexpr std::array<std::uint8_t, 256> MakeSextetTable(bool standard, bool urlSafe)
{
    std::array<std::uint8_t, 256> table{};
    for (auto& entry : table)
        entry = InvalidClass;
    for (int i = 0; i < 64; ++i) {
        if (standard)
            table[static_cast<std::uint8_t>(Base64Alphabet[i])] = static_cast<std::uint8_t>(i);
        if (urlSafe)
            table[static_cast<std::uint8_t>(UrlSafeAlphabet[i])] = static_cast<std::uint8_t>(i);
    }
    table['='] = PadClass;
    for (const char c : {' ', '\t', '\r', '\n'})
        table[static_cast<std::uint8_t>(c)] = SpaceClass;
    return table;
}
constexpr std::array<std::uint8_t, 256> SextetTable = MakeSextetTable(true, true);

// The alphabet a byte tells, where it is one of the four that only one
// alphabet has; Shared for any other.
constexpr base64u::LaneAlphabet Tells(std::uint8_t byte)
{
    using base64u::LaneAlphabet;
    return byte == '+' || byte == '/'   ? LaneAlphabet::Standard
           : byte == '-' || byte == '_' ? LaneAlphabet::UrlSafe
                                        : LaneAlphabet::Shared;
}

// For the fast path: the sextet of a character already placed at its bit
// position within a 24-bit group, or bit 24 set for anything but the
// characters taken, one table a position.
constexpr std::uint32_t NotSextet = 1u << 24;
struct PlacedTables {
    std::array<std::uint32_t, 256> at[4];
};
constexpr PlacedTables MakePlacedTables(base64u::LaneAlphabet alphabet)
{
    using base64u::LaneAlphabet;
    const std::array<std::uint8_t, 256> sextets =
        MakeSextetTable(alphabet != LaneAlphabet::UrlSafe, alphabet != LaneAlphabet::Standard);
    PlacedTables tables{};
    for (int position = 0; position < 4; ++position)
        for (int i = 0; i < 256; ++i)
            tables.at[position][i] =
                sextets[i] < 64 && (alphabet != LaneAlphabet::Shared ||
                                    Tells(static_cast<std::uint8_t>(i)) == LaneAlphabet::Shared)
                    ? std::uint32_t{sextets[i]} << (18 - 6 * position)
                    : NotSextet;
    return tables;
}
// The characters of either alphabet, of the standard, of the URL-safe.
constexpr PlacedTables SharedPlaced = MakePlacedTables(base64u::LaneAlphabet::Shared);
constexpr PlacedTables StandardPlaced = MakePlacedTables(base64u::LaneAlphabet::Standard);
constexpr PlacedTables UrlSafePlaced = MakePlacedTables(base64u::LaneAlphabet::UrlSafe);

const PlacedTables& Placed(base64u::LaneAlphabet alphabet)
{
    switch (alphabet) {
    case base64u::LaneAlphabet::Standard:
        return StandardPlaced;
    case base64u::LaneAlphabet::UrlSafe:
        return UrlSafePlaced;
    case base64u::LaneAlphabet::Shared:
        break;
    }
    return SharedPlaced;
}

// Decodes whole groups of four characters of placed of in (n bytes) into
// out while they last; returns the characters taken.
[[gnu::always_inline]] inline std::size_t
DecodeGroups(const PlacedTables& placed, const std::uint8_t* in, std::size_t n, char*& out)
{
    std::size_t i = 0;
    for (; n - i >= 4; i += 4) {
        const std::uint32_t group = placed.at[0][in[i]] | placed.at[1][in[i + 1]] |
                                    placed.at[2][in[i + 2]] | placed.at[3][in[i + 3]];
        if (group >= NotSextet)
            break;
        out[0] = static_cast<char>(group >> 16);
        out[1] = static_cast<char>(group >> 8);
        out[2] = static_cast<char>(group);
        out += 3;
    }
    return i;
}

bool Fail(Base64DecodeState& state, Base64DecodeError error, std::uint64_t offset,
          std::uint8_t byte = 0)
{
    state.error = error;
    state.fault = {offset, byte};
    return false;
}

// Writes at out the bytes of the open group, with last as its fourth
// character where it holds three (a full group), or padded where it holds
// two or three; returns the new end, or nullptr when rejected. In a short
// group the unused low bits of the last character must be zero, or the
// text is not the encoding of any bytes.
char* EmitGroup(Base64DecodeState& state, bool full, std::uint8_t last, char* out)
{
    const int count = full ? 4 : state.count;
    const std::uint32_t group =
        full ? state.sextets << 6 | last : state.sextets << (6 * (4 - state.count));
    if (!full && (group & (0xFFFFFFu >> (8 * (count - 1)))) != 0) {
        Fail(state, Base64DecodeError::NonZeroTrailingBits, state.lastOffset);
        return nullptr;
    }
    *out++ = static_cast<char>(group >> 16);
    if (count >= 3)
        *out++ = static_cast<char>(group >> 8);
    if (count == 4)
        *out++ = static_cast<char>(group);
    state.sextets = 0;
    state.count = 0;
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
    dest.resize_for_overwrite((state.count + state.padding + n) / 4 * 3 + base64u::DecodeOverhang);
    const auto* in = reinterpret_cast<const std::uint8_t*>(source.data());
    char* out = dest.data();

    std::size_t i = 0;
    bool ok = true;
    while (i < n) {
        // Whole groups of the alphabet's characters, the bulk of any input:
        // in the processor's lanes, then a group at a time. Until a
        // character has told the alphabet, those both alphabets share: the
        // one that tells is the byte-wise code's, below.
        if (state.count == 0 && state.padding == 0 && !state.ended) {
            const base64u::LaneAlphabet alphabet = Tells(state.told.byte);
            const std::size_t taken = base64u::DecodeRounds(alphabet, in + i, n - i, out);
            i += taken;
            out += taken / 4 * 3;
            i += DecodeGroups(Placed(alphabet), in + i, n - i, out);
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
            if (state.count < 2) {
                ok = Fail(state, Base64DecodeError::MisplacedPadding, offset);
                break;
            }
            if (state.padding++ == 0)
                state.padOffset = offset;
            if (state.count + state.padding == 4) {
                char* const end = EmitGroup(state, false, 0, out);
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
            ok = Fail(state, Base64DecodeError::InvalidByte, offset, byte);
            break;
        }
        if (state.padding != 0) {
            ok = Fail(state, Base64DecodeError::DataAfterPadding, offset);
            break;
        }
        if (const base64u::LaneAlphabet alphabet = Tells(byte);
            alphabet != base64u::LaneAlphabet::Shared) {
            if (state.told.byte == 0) {
                state.told = {offset, byte};
            } else if (Tells(state.told.byte) != alphabet) {
                ok = Fail(state, Base64DecodeError::MixedAlphabets, offset, byte);
                break;
            }
        }
        if (state.count == 3) {
            out = EmitGroup(state, true, sextet, out);
        } else {
            state.sextets = state.sextets << 6 | sextet;
            ++state.count;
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
    if (state.count == 1)
        return Fail(state, Base64DecodeError::DanglingCharacter, state.lastOffset);
    if (state.count == 0)
        return true;
    // Room for what EmitGroup may write, a whole group, though a last
    // group without its padding gives at most 2.
    char buffer[3];
    const char* const end = EmitGroup(state, false, 0, buffer);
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
    case Base64DecodeError::MixedAlphabets:
        return "mixed alphabets";
    }
    return "unknown error";
}
