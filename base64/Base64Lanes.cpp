// The codec on many groups at once (see Base64Forms.h). Built twice, with
// BASE64U_LANE_WIDTH 16 for SSSE3 and 32 for AVX2: one 16-lane half works
// on twelve source bytes, or sixteen characters, of its own, and the AVX2
// form runs two halves side by side. Lanes are GCC vector types, so that
// arithmetic, logic and shifts are written once as operators; only byte
// shuffles, multiply-adds, blends and mask extraction name the instruction
// set's intrinsics.
//
// References:
//   Wojciech Muła and Daniel Lemire, "Faster Base64 Encoding and Decoding
//   Using AVX2 Instructions", ACM Transactions on the Web 12(3), 2018
//   (arXiv:1704.00605): the decoder's nibble classification and its packing
//   by multiply-add.
//   Wojciech Muła, "Base64 encoding with SIMD instructions" and "Base64
//   decoding with SIMD instructions" (0x80.pl, 2016): the SSSE3 forms.
// The encoder does not use their arithmetic: it applies this codec's own
// ShiftTable and MaskTable (Base64Tables.h) in every lane, so that all forms
// share one definition of the encoding.
#include "Base64Lanes.h"

#include "Base64Tables.h"

#include <immintrin.h>

namespace base64u {
namespace {

constexpr std::size_t Width = BASE64U_LANE_WIDTH;
static_assert(Width == 16 || Width == 32, "a lane width of 16 (SSSE3) or 32 (AVX2)");
constexpr std::size_t Halves = Width / 16;
constexpr std::size_t GroupBytes = 12 * Halves;   // source bytes a round
constexpr std::size_t ReadBytes = GroupBytes + 4; // bytes a round reads

using Lanes = std::uint8_t __attribute__((vector_size(Width)));
using Words = std::uint16_t __attribute__((vector_size(Width)));
using Doubles = std::uint32_t __attribute__((vector_size(Width)));
#if BASE64U_LANE_WIDTH == 32
using Register = __m256i;
#else
using Register = __m128i;
#endif

// Sixteen bytes, one per lane of a half. A plain aggregate: this file is
// built for instructions the processor may lack, so it instantiates no
// library template that another file could end up calling.
struct Bytes16 {
    std::uint8_t at[16];
};

Register In(Lanes lanes)
{
    return reinterpret_cast<Register>(lanes);
}
Lanes Out(Register lanes)
{
    return reinterpret_cast<Lanes>(lanes);
}

using Half = std::uint8_t __attribute__((vector_size(16)));

Half LoadHalf(const void* bytes)
{
    Half half{};
    __builtin_memcpy(&half, bytes, 16);
    return half;
}

// The same sixteen bytes in every half.
Lanes Repeat(const void* bytes)
{
#if BASE64U_LANE_WIDTH == 32
    return Out(_mm256_broadcastsi128_si256(reinterpret_cast<__m128i>(LoadHalf(bytes))));
#else
    return LoadHalf(bytes);
#endif
}
Lanes Splat(std::uint8_t byte)
{
    return Lanes{} + byte;
}
Lanes Equal(Lanes a, Lanes b)
{
    return reinterpret_cast<Lanes>(a == b);
}
template <int Count> Lanes ShiftWords(Lanes bytes)
{
    if constexpr (Count > 0)
        return reinterpret_cast<Lanes>(reinterpret_cast<Words>(bytes) >> Count);
    else if constexpr (Count < 0)
        return reinterpret_cast<Lanes>(reinterpret_cast<Words>(bytes) << -Count);
    else
        return bytes;
}

// Text: Width characters. Source: twelve bytes into each half (each half
// reads four more).
Lanes LoadText(const std::uint8_t* in)
{
    Lanes lanes{};
    __builtin_memcpy(&lanes, in, Width);
    return lanes;
}
void Store(char* out, Lanes chars)
{
    __builtin_memcpy(out, &chars, Width);
}
#if BASE64U_LANE_WIDTH == 32
Lanes LoadSource(const std::uint8_t* in)
{
    const auto low = reinterpret_cast<__m128i>(LoadHalf(in));
    const auto high = reinterpret_cast<__m128i>(LoadHalf(in + 12));
    return Out(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1));
}
// The first twelve bytes of each half, one after the other (four more are
// stored past them).
void StoreTwelvePerHalf(char* out, Lanes bytes)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(In(bytes)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_extracti128_si256(In(bytes), 1));
}
#else
Lanes LoadSource(const std::uint8_t* in)
{
    return LoadText(in);
}
void StoreTwelvePerHalf(char* out, Lanes bytes)
{
    Store(out, bytes);
}
#endif

// The instructions that GCC's vector operators do not give: byte shuffles,
// multiply-adds and the mask of a comparison, each named alike in both
// sets (_mm_ for SSSE3, _mm256_ for AVX2), and AVX2's blend.
#if BASE64U_LANE_WIDTH == 32
#define BASE64U_SET(name) _mm256_##name
#else
#define BASE64U_SET(name) _mm_##name
#endif

// table[indices & 15] in each lane, within its half; 0 where bit 7 is set.
Lanes Shuffle(Lanes table, Lanes indices)
{
    return Out(BASE64U_SET(shuffle_epi8)(In(table), In(indices)));
}
// Unsigned bytes of a times signed bytes of b, adjacent pairs summed.
Lanes MultiplyAddBytes(Lanes a, Lanes b)
{
    return Out(BASE64U_SET(maddubs_epi16)(In(a), In(b)));
}
// Signed words of a times those of b, adjacent pairs summed.
Lanes MultiplyAddWords(Lanes a, Lanes b)
{
    return Out(BASE64U_SET(madd_epi16)(In(a), In(b)));
}
bool AnyByteSet(Lanes bytes)
{
    const auto zero =
        static_cast<std::uint32_t>(BASE64U_SET(movemask_epi8)(In(Equal(bytes, Splat(0)))));
    return zero != static_cast<std::uint32_t>((std::uint64_t{1} << Width) - 1);
}
#undef BASE64U_SET

#if BASE64U_LANE_WIDTH == 32
// b where bit 7 of choice is set, else a.
Lanes Blend(Lanes a, Lanes b, Lanes choice)
{
    return Out(_mm256_blendv_epi8(In(a), In(b), In(choice)));
}
#endif

// Encoding. Lane 4g + j of a half holds output position j of group g, and
// its window bytes w[j] (current) and w[j + 1] (next) are gathered into two
// registers, w[0] = w[4] = 0:
//   source   [a0 a1 a2|b0 b1 b2|c0 c1 c2|d0 d1 d2]
//   current  [ 0 a0 a1 a2| 0 b0 b1 b2| 0 c0 c1 c2| 0 d0 d1 d2]
//   next     [a0 a1 a2  0|b0 b1 b2  0|c0 c1 c2  0|d0 d1 d2  0]
//   values   [A0 A1 A2 A3|B0 B1 B2 B3|C0 C1 C2 C3|D0 D1 D2 D3]  (six bits)
// Every lane then takes ShiftTable and MaskTable for its position: the
// lanes that shift by the same count are done at once, in 16-bit words.

// Shuffle indices that gather the current (or next) byte of each of 16
// lanes from twelve source bytes; 0xFF gives the window's zero bytes.
constexpr Bytes16 WindowShuffle(bool next)
{
    Bytes16 shuffle{};
    for (std::size_t lane = 0; lane < 16; ++lane) {
        const std::size_t g = lane / 4;
        const std::size_t k = lane % 4 + (next ? 1 : 0); // window slot
        shuffle.at[lane] = static_cast<std::uint8_t>(k >= 1 && k <= 3 ? 3 * g + k - 1 : 0xFF);
    }
    return shuffle;
}

// The mask of every lane whose current (or next) byte takes shift, else 0.
constexpr Bytes16 LaneMask(bool next, int shift)
{
    Bytes16 mask{};
    for (std::size_t lane = 0; lane < 16; ++lane) {
        const std::size_t j = lane % 4;
        const std::int32_t laneShift = next ? ShiftTable[j].next : ShiftTable[j].current;
        if (laneShift == shift)
            mask.at[lane] = MaskTable[2 * j + (next ? 1 : 0)];
    }
    return mask;
}

constexpr bool AnyLane(const Bytes16& mask)
{
    for (const std::uint8_t m : mask.at)
        if (m != 0)
            return true;
    return false;
}

// Bytes are shifted two at a time in 16-bit words; the bits that cross
// from one byte into its neighbour must all fall outside the mask.
constexpr bool WordShiftsAreExact()
{
    for (std::size_t j = 0; j < 4; ++j) {
        for (int side = 0; side < 2; ++side) {
            const bool next = side == 1;
            const std::int32_t shift = next ? ShiftTable[j].next : ShiftTable[j].current;
            const unsigned mask = MaskTable[2 * j + (next ? 1 : 0)];
            if (shift > 0 && (mask >> (8 - shift)) != 0)
                return false;
            if (shift < 0 && (mask & ((1u << -shift) - 1)) != 0)
                return false;
        }
    }
    return true;
}
static_assert(WordShiftsAreExact());

// ORs into values the shifted and masked parts of bytes, for every shift
// from Shift to 7 that some lane takes.
template <bool Next, int Shift> Lanes AddParts(Lanes bytes, Lanes values)
{
    static constexpr Bytes16 Mask = LaneMask(Next, Shift);
    if constexpr (AnyLane(Mask))
        values |= ShiftWords<Shift>(bytes) & Repeat(Mask.at);
    if constexpr (Shift < 7)
        return AddParts<Next, Shift + 1>(bytes, values);
    else
        return values;
}

// Base64Alphabet[value] in every lane: a shuffle looks up 16 characters, so
// bits 4 and 5 of the value choose one of four 16-character slices.
Lanes LookUpAlphabet(Lanes values)
{
    Lanes slices[4];
    for (std::size_t s = 0; s < 4; ++s)
        slices[s] = Shuffle(Repeat(Base64Alphabet + 16 * s), values);
#if BASE64U_LANE_WIDTH == 32
    // Blends test bit 7: bit 4 shifted there, then bit 5.
    const Lanes bit4 = ShiftWords<-3>(values);
    return Blend(Blend(slices[0], slices[1], bit4), Blend(slices[2], slices[3], bit4),
                 ShiftWords<-2>(values));
#else
    const Lanes slice = ShiftWords<4>(values) & Splat(0x0F);
    Lanes chars = Splat(0);
    for (std::size_t s = 0; s < 4; ++s)
        chars |= Equal(slice, Splat(static_cast<std::uint8_t>(s))) & slices[s];
    return chars;
#endif
}

std::size_t EncodeLanes(const std::uint8_t* in, std::size_t n, char*& end)
{
    static constexpr Bytes16 CurrentShuffle = WindowShuffle(false);
    static constexpr Bytes16 NextShuffle = WindowShuffle(true);
    const Lanes current = Repeat(CurrentShuffle.at);
    const Lanes next = Repeat(NextShuffle.at);
    char* out = end; // a local pointer: stores through char* could alias end
    std::size_t i = 0;
    for (; n - i >= ReadBytes; i += GroupBytes) {
        const Lanes bytes = LoadSource(in + i);
        Lanes values = AddParts<false, -7>(Shuffle(bytes, current), Splat(0));
        values = AddParts<true, -7>(Shuffle(bytes, next), values);
        Store(out, LookUpAlphabet(values));
        out += GroupBytes / 3 * 4;
    }
    end = out;
    return i;
}

// Decoding by nibble classification (Muła and Lemire). A character c has a
// high nibble h = c >> 4 and a low nibble l = c & 15. HighClasses[h] names
// the alphabet's rows by one bit each:
//   h = 2: 0x01 ('+' 2B, '/' 2F)      h = 3: 0x02 ('0' to '9', 30-39)
//   h = 4, 6: 0x04 ('A'-'O', 'a'-'o') h = 5, 7: 0x08 ('P'-'Z', 'p'-'z')
//   other rows: 0x10, which no character of the alphabet has.
// LowClasses[l] sets the bit of every row where l is not in the alphabet,
// and 0x10 always:
//   l = 0: 0x15 (20 ' ', 40 '@', 60 '`' are not; 30 '0', 50 'P', 70 'p' are)
//   l = 1-9: 0x11 (21-29 are punctuation)
//   l = A: 0x13 (2A '*', 3A ':')      l = B: 0x1A (3B ';', 5B '[', 7B '{')
//   l = C-E: 0x1B (only 4C-4E and 6C-6E are letters)
//   l = F: 0x1A (3F '?', 5F '_', 7F DEL; 2F '/' is in)
// so c is in the alphabet exactly when HighClasses[h] & LowClasses[l] == 0.
// Its value is then c + Offsets[h], where '/' looks one row lower (1) to
// part it from '+': '+' 43 + 19 = 62, '/' 47 + 16 = 63, '0' 48 + 4 = 52,
// 'A' 65 - 65 = 0, 'a' 97 - 71 = 26 (191 and 185 are -65 and -71).
constexpr Bytes16 LowClasses = {{0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13,
                                 0x1A, 0x1B, 0x1B, 0x1B, 0x1A}};
constexpr Bytes16 HighClasses = {{0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10,
                                  0x10, 0x10, 0x10, 0x10, 0x10}};
constexpr Bytes16 Offsets = {{0, 16, 19, 4, 191, 191, 185, 185, 0, 0, 0, 0, 0, 0, 0, 0}};
// After packing, each 32-bit lane holds a group's 24 bits, low byte first:
// its three bytes in order are at 2, 1, 0 (then 6, 5, 4, ...).
constexpr Bytes16 PackShuffle = {{2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, 0xFF, 0xFF, 0xFF, 0xFF}};

std::size_t DecodeLanes(const std::uint8_t* in, std::size_t n, char*& end)
{
    const Lanes lowClasses = Repeat(LowClasses.at);
    const Lanes highClasses = Repeat(HighClasses.at);
    const Lanes offsets = Repeat(Offsets.at);
    const Lanes pack = Repeat(PackShuffle.at);
    // '/' is 0x2F: its low bits also mask a nibble, and bit 5 is no part
    // of a shuffle index.
    const Lanes slash = Splat('/');
    char* out = end;
    std::size_t i = 0;
    // A round stores four bytes past its own; the text left after it
    // guarantees the destination has room for them.
    constexpr std::size_t Chars = GroupBytes / 3 * 4; // text a round
    for (; n - i >= Chars + 8; i += Chars) {
        const Lanes chars = LoadText(in + i);
        const Lanes high = reinterpret_cast<Lanes>(reinterpret_cast<Doubles>(chars) >> 4) & slash;
        const Lanes low = chars & slash;
        if (AnyByteSet(Shuffle(lowClasses, low) & Shuffle(highClasses, high)))
            break; // white space, padding or a fault: the caller looks closer
        const Lanes sextets = chars + Shuffle(offsets, Equal(chars, slash) + high);
        // Packing by multiply-add: each pair of sextets a, b becomes the
        // 12-bit a * 64 + b (bytes times 0x40 and 0x01), each pair of those
        // the 24-bit group hi * 4096 + lo (words times 0x1000 and 0x0001).
        const Lanes pairs =
            MultiplyAddBytes(sextets, reinterpret_cast<Lanes>(Doubles{} + 0x01400140));
        const Lanes groups =
            MultiplyAddWords(pairs, reinterpret_cast<Lanes>(Doubles{} + 0x00011000));
        StoreTwelvePerHalf(out, Shuffle(groups, pack));
        out += GroupBytes;
    }
    end = out;
    return i;
}

} // namespace

#if BASE64U_LANE_WIDTH == 32
std::size_t EncodeAvx2(const std::uint8_t* in, std::size_t n, char*& end)
{
    return EncodeLanes(in, n, end);
}
std::size_t DecodeAvx2(const std::uint8_t* in, std::size_t n, char*& end)
{
    return DecodeLanes(in, n, end);
}
#else
std::size_t EncodeSsse3(const std::uint8_t* in, std::size_t n, char*& end)
{
    return EncodeLanes(in, n, end);
}
std::size_t DecodeSsse3(const std::uint8_t* in, std::size_t n, char*& end)
{
    return DecodeLanes(in, n, end);
}
#endif

} // namespace base64u
