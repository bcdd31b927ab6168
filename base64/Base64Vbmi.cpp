// The 64-lane form's kernels (see Base64Forms.h), built for AVX-512 with
// BW, VL and VBMI, whose byte permutes (vpermb, vpermi2b) reach across the
// whole register: a round is 48 bytes, or 64 characters, in one register.
//
// The kernels are the known ones: Wojciech Muła and Daniel Lemire, "Base64
// encoding and decoding at almost the speed of a memory copy", Software:
// Practice and Experience 50(2), 2020 (arXiv:1910.05109). The exhaustive
// tests prove them equal to the portable code on every group and quad.
#include "Base64Lanes.h"

#include <array>
#include <immintrin.h>

// GCC 12's AVX-512 byte permutes start from a register left undefined on
// purpose (__Y = __Y), which it then warns may be used uninitialized.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace base64u {
namespace {

constexpr std::size_t Width = 64;                  // characters a round
constexpr std::size_t SourceBytes = Width / 4 * 3; // bytes a round
constexpr __mmask64 SourceMask = (__mmask64{1} << SourceBytes) - 1;

constexpr char StandardAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char UrlSafeAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Encoding. Each 32-bit lane takes its group a b c as the bytes b a c b
// (one permute across the register), so that the lane, as a number, holds
// each sextet whole:
//   bits  31-24    23-16    15-8     7-0
//         b        c        a        b
//         ....BBBB CCDDDDDD AAAAAABB BBBB....   (A = a >> 2, D = c & 63)
// with A at bit 10, B at 4, C at 22 and D at 16. One multishift takes, for
// each character of a 64-bit lane (two groups), the eight bits from its
// sextet's place on; a permute of the 64-character alphabet by their low
// six bits gives the text.
constexpr std::array<char, 64> Spread()
{
    std::array<char, 64> spread{};
    for (std::size_t g = 0; g < 16; ++g) {
        spread[4 * g] = static_cast<char>(3 * g + 1);
        spread[4 * g + 1] = static_cast<char>(3 * g);
        spread[4 * g + 2] = static_cast<char>(3 * g + 2);
        spread[4 * g + 3] = static_cast<char>(3 * g + 1);
    }
    return spread;
}

std::size_t EncodeRounds(const std::uint8_t* in, std::size_t n, char* out)
{
    static constexpr std::array<char, 64> Groups = Spread();
    const __m512i groups = _mm512_loadu_si512(Groups.data());
    const __m512i places = _mm512_set1_epi64(0x3036242A1016040A); // 10 4 22 16, 42 36 54 48
    const __m512i alphabet = _mm512_loadu_si512(StandardAlphabet);
    const auto round = [&](__m512i bytes, char* to) {
        const __m512i sextets =
            _mm512_multishift_epi64_epi8(places, _mm512_permutexvar_epi8(groups, bytes));
        _mm512_storeu_si512(to, _mm512_permutexvar_epi8(sextets, alphabet));
    };
    // Whole loads while the source has them, then, for a last round, no
    // byte past it.
    std::size_t i = 0;
    for (; n - i >= Width; i += SourceBytes, out += Width)
        round(_mm512_loadu_si512(in + i), out);
    if (n - i >= SourceBytes) {
        round(_mm512_maskz_loadu_epi8(SourceMask, in + i), out);
        i += SourceBytes;
    }
    return i;
}

// Decoding. Every character below 0x80 looks up its value, or 0x80 where it
// is not in the alphabet, in a table of 128 (one permute of two registers,
// which reads bits 0-6 of each character); one with bit 7 set has it in
// the character itself. Two multiply-adds then pack each 32-bit lane's
// sextets A B C D, as in the other forms, into the 24-bit group, low byte
// first, and one permute puts the 48 bytes in order.
template <LaneAlphabet Alphabet> constexpr std::array<char, 128> DecodeTable()
{
    std::array<char, 128> table{};
    for (char& entry : table)
        entry = static_cast<char>(0x80);
    const char* const alphabet =
        Alphabet == LaneAlphabet::UrlSafe ? UrlSafeAlphabet : StandardAlphabet;
    // The shared characters are the first 62 of either.
    const int characters = Alphabet == LaneAlphabet::Shared ? 62 : 64;
    for (int value = 0; value < characters; ++value)
        table[static_cast<unsigned char>(alphabet[value])] = static_cast<char>(value);
    return table;
}

// Output byte k is byte 2 - k % 3 of 32-bit lane k / 3.
constexpr std::array<char, 64> Order()
{
    std::array<char, 64> order{};
    for (std::size_t k = 0; k < SourceBytes; ++k)
        order[k] = static_cast<char>(4 * (k / 3) + 2 - k % 3);
    return order;
}

template <LaneAlphabet Alphabet>
std::size_t DecodeRounds(const std::uint8_t* in, std::size_t n, char* out)
{
    static constexpr std::array<char, 128> Table = DecodeTable<Alphabet>();
    static constexpr std::array<char, 64> Packing = Order();
    const __m512i low = _mm512_loadu_si512(Table.data());
    const __m512i high = _mm512_loadu_si512(Table.data() + 64);
    const __m512i pack = _mm512_loadu_si512(Packing.data());
    const __m512i sextetWeights = _mm512_set1_epi32(0x01400140);
    const __m512i pairWeights = _mm512_set1_epi32(0x00011000);
    std::size_t i = 0;
    for (; n - i >= Width; i += Width, out += SourceBytes) {
        const __m512i chars = _mm512_loadu_si512(in + i);
        const __m512i sextets = _mm512_permutex2var_epi8(low, chars, high);
        if (_mm512_movepi8_mask(_mm512_or_si512(chars, sextets)) != 0)
            break; // anything but the alphabet: the caller looks closer
        const __m512i packed =
            _mm512_madd_epi16(_mm512_maddubs_epi16(sextets, sextetWeights), pairWeights);
        _mm512_mask_storeu_epi8(out, SourceMask, _mm512_permutexvar_epi8(pack, packed));
    }
    return i;
}

} // namespace

std::size_t EncodeVbmi(const std::uint8_t* in, std::size_t n, char* out)
{
    return EncodeRounds(in, n, out);
}

std::size_t DecodeVbmi(LaneAlphabet alphabet, const std::uint8_t* in, std::size_t n, char* out)
{
    switch (alphabet) {
    case LaneAlphabet::Standard:
        return DecodeRounds<LaneAlphabet::Standard>(in, n, out);
    case LaneAlphabet::UrlSafe:
        return DecodeRounds<LaneAlphabet::UrlSafe>(in, n, out);
    case LaneAlphabet::Shared:
        break;
    }
    return DecodeRounds<LaneAlphabet::Shared>(in, n, out);
}

} // namespace base64u
