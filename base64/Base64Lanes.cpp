// The codec on many groups at once. Encoding applies the encoder's tables
// with one byte lane per output character, lane 4g + j holding position j
// of group g; decoding takes whole rounds of alphabet characters. Built
// twice, with BASE64U_LANE_WIDTH 16 (SSSE3) and 32 (AVX2); each 16-lane half
// works on twelve source bytes, or sixteen characters, of its own.
#include "Base64Lanes.h"

#include "Base64Tables.h"

#include <immintrin.h>

namespace base64u {
namespace {

// Sixteen bytes, one per lane of a half. A plain aggregate: this file is
// built for instructions the processor may lack, so it instantiates no
// library template that another file could end up calling.
struct Bytes16 {
    std::uint8_t at[16];
};

#if BASE64U_LANE_WIDTH == 32
using Lanes = __m256i;
constexpr std::size_t GroupBytes = 24; // source bytes a round
constexpr std::size_t ReadBytes = 28;  // bytes a round reads

// The same 16 bytes in every half.
Lanes Repeat(const void* bytes)
{
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(bytes)));
}
Lanes LoadText(const std::uint8_t* in)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
}
Lanes LoadSource(const std::uint8_t* in)
{
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}
void Store(char* out, Lanes chars)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), chars);
}
Lanes Shuffle(Lanes table, Lanes indices)
{
    return _mm256_shuffle_epi8(table, indices);
}
Lanes And(Lanes a, Lanes b)
{
    return _mm256_and_si256(a, b);
}
Lanes Or(Lanes a, Lanes b)
{
    return _mm256_or_si256(a, b);
}
Lanes Equal(Lanes a, Lanes b)
{
    return _mm256_cmpeq_epi8(a, b);
}
Lanes Splat(char byte)
{
    return _mm256_set1_epi8(byte);
}
template <int Count> Lanes ShiftWordsRight(Lanes bytes)
{
    return _mm256_srli_epi16(bytes, Count);
}
template <int Count> Lanes ShiftWordsLeft(Lanes bytes)
{
    return _mm256_slli_epi16(bytes, Count);
}
Lanes ShiftDoublesRight4(Lanes bytes)
{
    return _mm256_srli_epi32(bytes, 4);
}
Lanes Add(Lanes a, Lanes b)
{
    return _mm256_add_epi8(a, b);
}
Lanes SplatDouble(int value)
{
    return _mm256_set1_epi32(value);
}
// Unsigned bytes of a times signed bytes of b, adjacent pairs summed.
Lanes MultiplyAddBytes(Lanes a, Lanes b)
{
    return _mm256_maddubs_epi16(a, b);
}
Lanes MultiplyAddWords(Lanes a, Lanes b)
{
    return _mm256_madd_epi16(a, b);
}
bool AnyByteSet(Lanes bytes)
{
    return _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, Splat(0))) != -1;
}
// The first twelve bytes of each half, one after the other.
void StoreTwelvePerHalf(char* out, Lanes bytes)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_extracti128_si256(bytes, 1));
}
#else
using Lanes = __m128i;
constexpr std::size_t GroupBytes = 12;
constexpr std::size_t ReadBytes = 16;

Lanes Repeat(const void* bytes)
{
    return _mm_loadu_si128(static_cast<const __m128i*>(bytes));
}
Lanes LoadText(const std::uint8_t* in)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
}
Lanes LoadSource(const std::uint8_t* in)
{
    return LoadText(in);
}
void Store(char* out, Lanes chars)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), chars);
}
Lanes Shuffle(Lanes table, Lanes indices)
{
    return _mm_shuffle_epi8(table, indices);
}
Lanes And(Lanes a, Lanes b)
{
    return _mm_and_si128(a, b);
}
Lanes Or(Lanes a, Lanes b)
{
    return _mm_or_si128(a, b);
}
Lanes Equal(Lanes a, Lanes b)
{
    return _mm_cmpeq_epi8(a, b);
}
Lanes Splat(char byte)
{
    return _mm_set1_epi8(byte);
}
template <int Count> Lanes ShiftWordsRight(Lanes bytes)
{
    return _mm_srli_epi16(bytes, Count);
}
template <int Count> Lanes ShiftWordsLeft(Lanes bytes)
{
    return _mm_slli_epi16(bytes, Count);
}
Lanes ShiftDoublesRight4(Lanes bytes)
{
    return _mm_srli_epi32(bytes, 4);
}
Lanes Add(Lanes a, Lanes b)
{
    return _mm_add_epi8(a, b);
}
Lanes SplatDouble(int value)
{
    return _mm_set1_epi32(value);
}
Lanes MultiplyAddBytes(Lanes a, Lanes b)
{
    return _mm_maddubs_epi16(a, b);
}
Lanes MultiplyAddWords(Lanes a, Lanes b)
{
    return _mm_madd_epi16(a, b);
}
bool AnyByteSet(Lanes bytes)
{
    return _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, Splat(0))) != 0xFFFF;
}
void StoreTwelvePerHalf(char* out, Lanes bytes)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
}
#endif

// Shuffle indices that gather the current (or next) byte of each of 16
// lanes from twelve source bytes; -1 gives the window's zero bytes w[0]
// and w[4].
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

template <int Shift> Lanes ShiftLanes(Lanes bytes)
{
    if constexpr (Shift > 0)
        return ShiftWordsRight<Shift>(bytes);
    else if constexpr (Shift < 0)
        return ShiftWordsLeft<-Shift>(bytes);
    else
        return bytes;
}

// ORs into values the shifted and masked parts of bytes, for every shift
// from Shift to 7 that some lane takes.
template <bool Next, int Shift> Lanes AddParts(Lanes bytes, Lanes values)
{
    static constexpr Bytes16 Mask = LaneMask(Next, Shift);
    if constexpr (AnyLane(Mask))
        values = Or(values, And(ShiftLanes<Shift>(bytes), Repeat(Mask.at)));
    if constexpr (Shift < 7)
        return AddParts<Next, Shift + 1>(bytes, values);
    else
        return values;
}

// Base64Alphabet[value] in every lane, a 16-character slice at a time.
Lanes LookUpAlphabet(Lanes values)
{
#if BASE64U_LANE_WIDTH == 32
    // Bits 4 and 5 of the value choose the slice; blends test bit 7.
    const auto part = [values](std::size_t s) {
        return Shuffle(Repeat(Base64Alphabet + 16 * s), values);
    };
    const Lanes bit4 = ShiftWordsLeft<3>(values);
    const Lanes low = _mm256_blendv_epi8(part(0), part(1), bit4);
    const Lanes high = _mm256_blendv_epi8(part(2), part(3), bit4);
    return _mm256_blendv_epi8(low, high, ShiftWordsLeft<2>(values));
#else
    const Lanes slice = And(ShiftWordsRight<4>(values), Splat(0x0F));
    Lanes chars = Splat(0);
    for (std::size_t s = 0; s < 4; ++s) {
        const Lanes part = Shuffle(Repeat(Base64Alphabet + 16 * s), values);
        chars = Or(chars, And(Equal(slice, Splat(static_cast<char>(s))), part));
    }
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

// Decoding by nibble classification: tables indexed by the high or low four
// bits of a character give class bits, and a character is in the alphabet
// exactly when its two classes share no bit. Adding Offsets[high nibble]
// ('/' looks one entry lower: it shares its high nibble with '+') gives its
// value.
constexpr Bytes16 LowClasses = {{0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13,
                                 0x1A, 0x1B, 0x1B, 0x1B, 0x1A}};
constexpr Bytes16 HighClasses = {{0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10,
                                  0x10, 0x10, 0x10, 0x10, 0x10}};
constexpr Bytes16 Offsets = {{0, 16, 19, 4, 191, 191, 185, 185, 0, 0, 0, 0, 0, 0, 0, 0}};
// Gathers the three bytes of each group of four sextets, once packed.
constexpr Bytes16 PackShuffle = {{2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, 0xFF, 0xFF, 0xFF, 0xFF}};

std::size_t DecodeLanes(const std::uint8_t* in, std::size_t n, char*& end)
{
    const Lanes lowClasses = Repeat(LowClasses.at);
    const Lanes highClasses = Repeat(HighClasses.at);
    const Lanes offsets = Repeat(Offsets.at);
    const Lanes pack = Repeat(PackShuffle.at);
    const Lanes slash = Splat('/'); // its low bits also mask a nibble
    char* out = end;
    std::size_t i = 0;
    // A round stores four bytes past its own; the text left after it
    // guarantees the destination has room for them.
    constexpr std::size_t Chars = GroupBytes / 3 * 4; // text a round
    for (; n - i >= Chars + 8; i += Chars) {
        const Lanes chars = LoadText(in + i);
        const Lanes high = And(ShiftDoublesRight4(chars), slash);
        const Lanes low = And(chars, slash);
        if (AnyByteSet(And(Shuffle(lowClasses, low), Shuffle(highClasses, high))))
            break; // white space, padding or a fault: the caller looks closer
        const Lanes sextets = Add(chars, Shuffle(offsets, Add(Equal(chars, slash), high)));
        // Packing by multiply-add: each pair of sextets a, b becomes the
        // 12-bit a * 64 + b (bytes times 0x40 and 0x01), each pair of those
        // the 24-bit group hi * 4096 + lo (words times 0x1000 and 0x0001),
        // whose three bytes PackShuffle then gathers in order.
        const Lanes pairs = MultiplyAddBytes(sextets, SplatDouble(0x01400140));
        const Lanes groups = MultiplyAddWords(pairs, SplatDouble(0x00011000));
        StoreTwelvePerHalf(out, Shuffle(groups, pack));
        out += GroupBytes;
    }
    end = out;
    return i;
}

} // namespace

#if BASE64U_LANE_WIDTH == 32
std::size_t DecodeLanes32(const std::uint8_t* in, std::size_t n, char*& end)
#else
std::size_t DecodeLanes16(const std::uint8_t* in, std::size_t n, char*& end)
#endif
{
    return DecodeLanes(in, n, end);
}

#if BASE64U_LANE_WIDTH == 32
std::size_t EncodeLanes32(const std::uint8_t* in, std::size_t n, char*& end)
#else
std::size_t EncodeLanes16(const std::uint8_t* in, std::size_t n, char*& end)
#endif
{
    return EncodeLanes(in, n, end);
}

} // namespace base64u
