// The 16- and 32-lane forms' kernels (see Base64Forms.h), built twice: with
// BASE64U_LANE_WIDTH 16 for SSSE3, and 32 for AVX2, whose registers are two
// 128-bit lanes side by side. A byte shuffle never crosses a 128-bit lane,
// so each lane works on twelve bytes, or sixteen characters, of its own.
// The decoder takes its alphabet as a template argument, as simdutf's do.
//
// The kernels are the known ones:
//   Wojciech Muła, "Base64 encoding with SIMD instructions" and "Base64
//   decoding with SIMD instructions" (0x80.pl, 2016);
//   Wojciech Muła and Daniel Lemire, "Faster Base64 Encoding and Decoding
//   Using AVX2 Instructions", ACM Transactions on the Web 12(3), 2018
//   (arXiv:1704.00605).
// The exhaustive test of every group of three bytes proves the encoder
// equal to the one-group encoder of ShiftTable and MaskTable.
#include "Base64Lanes.h"

#include <immintrin.h>

namespace base64u {
namespace {

#if BASE64U_LANE_WIDTH == 32
using Vector = __m256i;
#define SIMD(name) _mm256_##name
#elif BASE64U_LANE_WIDTH == 16
using Vector = __m128i;
#define SIMD(name) _mm_##name
#else
#error "a lane width of 16 (SSSE3) or 32 (AVX2)"
#endif
constexpr std::size_t Width = sizeof(Vector);
constexpr std::size_t SourceBytes = Width / 4 * 3; // what a round encodes

Vector Load(const void* at)
{
#if BASE64U_LANE_WIDTH == 32
    return _mm256_loadu_si256(static_cast<const Vector*>(at));
#else
    return _mm_loadu_si128(static_cast<const Vector*>(at));
#endif
}

void Store(void* at, Vector bytes)
{
#if BASE64U_LANE_WIDTH == 32
    _mm256_storeu_si256(static_cast<Vector*>(at), bytes);
#else
    _mm_storeu_si128(static_cast<Vector*>(at), bytes);
#endif
}

// Sixteen bytes in every 128-bit lane.
Vector EveryLane(__m128i bytes)
{
#if BASE64U_LANE_WIDTH == 32
    return _mm256_broadcastsi128_si256(bytes);
#else
    return bytes;
#endif
}

// The shuffle that gives each 32-bit lane the bytes b a c b of its group
// a b c, for four groups from byte first of a 128-bit lane.
__m128i Reshuffle(char first)
{
    return _mm_add_epi8(_mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10),
                        _mm_set1_epi8(first));
}

// The text of one round of groups, shuffled into place. Muła's reshuffle
// takes each 32-bit lane's group a b c, as 16-bit words a:b and b:c, to
// its sextets A B C D (lowest byte first) by one multiply-high and one
// multiply-low:
//   a:b & 0xFC00  AAAAAA00 00000000  mulhi 0x0040  00000000 00AAAAAA
//   b:c & 0x0FC0  0000CCCC CC000000  mulhi 0x0400  00000000 00CCCCCC
//   a:b & 0x03F0  000000BB BBBB0000  mullo 0x0010  00BBBBBB 00000000
//   b:c & 0x003F  00000000 00DDDDDD  mullo 0x0100  00DDDDDD 00000000
// and then each sextet v to its character by the offset of its range:
//   v        0-25  26-51  52-61  62   63
//   offset   +65   +71    -4     -19  -16     ('A', 'a' - 26, '0' - 52, '+', '/')
// whose index 0, 1, 2-11, 12, 13 is v - 51 (saturating), plus 1 where
// v > 25; one shuffle of sixteen offsets looks it up.
Vector EncodeRound(Vector groups)
{
    const Vector sextets =
        SIMD(mulhi_epu16)(groups & SIMD(set1_epi32)(0x0FC0FC00), SIMD(set1_epi32)(0x04000040)) |
        SIMD(mullo_epi16)(groups & SIMD(set1_epi32)(0x003F03F0), SIMD(set1_epi32)(0x01000010));
    const Vector range = SIMD(sub_epi8)(SIMD(subs_epu8)(sextets, SIMD(set1_epi8)(51)),
                                        SIMD(cmpgt_epi8)(sextets, SIMD(set1_epi8)(25)));
    const Vector offsets =
        EveryLane(_mm_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0));
    return SIMD(add_epi8)(sextets, SIMD(shuffle_epi8)(offsets, range));
}

// Whether any byte of a & b is set.
bool AnyShared(Vector a, Vector b)
{
#if BASE64U_LANE_WIDTH == 32
    return _mm256_testz_si256(a, b) == 0;
#else
    return _mm_movemask_epi8(_mm_cmpeq_epi8(a & b, _mm_setzero_si128())) != 0xFFFF;
#endif
}

// Stores the twelve bytes of each 128-bit lane, one lane's after the
// other's, and four bytes past them.
void StoreBytes(char* out, Vector bytes)
{
#if BASE64U_LANE_WIDTH == 32
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_extracti128_si256(bytes, 1));
#else
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
#endif
}

// Encodes rounds while the source has the bytes a round loads.
std::size_t EncodeLanes(const std::uint8_t* in, std::size_t n, char* out)
{
    std::size_t i = 0;
#if BASE64U_LANE_WIDTH == 32
    // Each lane loads sixteen bytes: the low lane's groups are its first
    // twelve, the high lane's its last twelve, so a round reads no byte past
    // its own 24.
    const Vector reshuffle = _mm256_setr_m128i(Reshuffle(0), Reshuffle(4));
    for (const std::size_t whole = n / SourceBytes * SourceBytes; i < whole;
         i += SourceBytes, out += Width) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 8));
        const Vector source = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
        Store(out, EncodeRound(_mm256_shuffle_epi8(source, reshuffle)));
    }
#else
    // A load of sixteen bytes for twelve; the last round loads four early.
    const Vector reshuffle = Reshuffle(0);
    for (; n - i >= 16; i += SourceBytes, out += Width) {
        Store(out, EncodeRound(_mm_shuffle_epi8(Load(in + i), reshuffle)));
    }
    if (i >= 4 && n - i >= SourceBytes) {
        Store(out, EncodeRound(_mm_shuffle_epi8(Load(in + i - 4), Reshuffle(4))));
        i += SourceBytes;
    }
#endif
    return i;
}

// Decoding by nibble classification (Muła and Lemire). A character c has a
// high nibble h = c >> 4 and a low nibble l = c & 15. Classes<A>::High[h]
// names the alphabet's rows by one bit each, and Low[l] sets the bit of
// every row where l is not in the alphabet, and 0x10 always, which no
// row of the alphabet has: c is in the alphabet exactly when
// High[h] & Low[l] == 0. Its value is then c + Offsets[index], the index
// being h, but for the one character of the alphabet that shares its row
// with others of another offset ("/" and "_"), which looks Shift rows off.
// The rows, and which low nibbles each takes:
//   h = 2  standard "+" 2B, "/" 2F          URL-safe "-" 2D    shared: none
//   h = 3  digits 30-39 (l = 0-9)
//   h = 4, 6  "A"-"O", "a"-"o" (l = 1-F)
//   h = 5, 7  "P"-"Z", "p"-"z" (l = 0-A); URL-safe "_" 5F, which row 7 (7F,
//             DEL) does not share: rows 5 and 7 are told apart there
// Two multiply-adds then pack each 32-bit lane's sextets A B C D into its
// three bytes: pairs of sextets to the 12-bit A * 64 + B (bytes times 0x40
// and 0x01), pairs of those to the 24-bit group (words times 0x1000 and
// 0x0001), low byte first, which one last shuffle puts in order: [a b c] at
// 2, 1, 0, then 6, 5, 4, ...
template <LaneAlphabet Alphabet> struct Classes;

// High rows: 0x01 (2), 0x02 (3), 0x04 (4 and 6), 0x08 (5 and 7).
template <> struct Classes<LaneAlphabet::Standard> {
    //   l = 0: 0x15 (20 " ", 40 "@", 60 "`" are not; 30 "0", 50 "P", 70 "p" are)
    //   l = 1-9: 0x11 (21-29 are punctuation)     l = A: 0x13 (2A "*", 3A ":")
    //   l = B: 0x1A (3B ";", 5B "[", 7B "{"; 2B "+" is in)
    //   l = C-E: 0x1B (only 4C-4E and 6C-6E are letters)
    //   l = F: 0x1A (3F "?", 5F "_", 7F DEL; 2F "/" is in)
    static constexpr char Low[16] = {0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                     0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A};
    static constexpr char High[16] = {0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                      0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10};
    // "+" 43 + 19 = 62; "/" 47 + 16 = 63, a row lower; "0" 48 + 4 = 52;
    // "A" 65 - 65 = 0; "a" 97 - 71 = 26.
    static constexpr char Offsets[16] = {0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0};
    static constexpr char Special = '/';
    static constexpr char Shift = -1;
};

// Row 7 has a bit of its own, 0x20, as "_" is in row 5 and DEL is not in 7.
template <> struct Classes<LaneAlphabet::UrlSafe> {
    //   l = 0: 0x15   l = 1-9: 0x11   l = A: 0x13
    //   l = B, C, E: 0x3B (no row takes them but 4 and 6)
    //   l = D: 0x3A (2D "-" is in)     l = F: 0x33 (5F "_" is in)
    static constexpr char Low[16] = {0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                     0x11, 0x11, 0x13, 0x3B, 0x3B, 0x3A, 0x3B, 0x33};
    static constexpr char High[16] = {0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x20,
                                      0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10};
    // "-" 45 + 17 = 62; "_" 95 - 32 = 63, eight rows on.
    static constexpr char Offsets[16] = {0, 0, 17, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, -32, 0, 0};
    static constexpr char Special = '_';
    static constexpr char Shift = 8;
};

// Letters and digits: the standard classes with no character in row 2.
template <> struct Classes<LaneAlphabet::Shared> {
    static constexpr const char* Low = Classes<LaneAlphabet::Standard>::Low;
    static constexpr char High[16] = {0x10, 0x10, 0x10, 0x02, 0x04, 0x08, 0x04, 0x08,
                                      0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10};
    static constexpr const char* Offsets = Classes<LaneAlphabet::Standard>::Offsets;
};

// Sixteen bytes of a table, in every 128-bit lane.
Vector EveryLane(const char* table)
{
    return EveryLane(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table)));
}

// Decodes rounds of the alphabet's characters, stopping before the first
// round that holds anything else; two rounds an iteration, which share the
// loop's own work.
template <LaneAlphabet Alphabet>
std::size_t DecodeLanes(const std::uint8_t* in, std::size_t n, char* out)
{
    using Tables = Classes<Alphabet>;
    const Vector lowClasses = EveryLane(Tables::Low);
    const Vector highClasses = EveryLane(Tables::High);
    const Vector offsets = EveryLane(Tables::Offsets);
    const Vector pack =
        EveryLane(_mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
    // A shuffle reads bits 0-3 and 7 of its index alone: 0x2F keeps a
    // nibble, and clears bit 7.
    const Vector nibble = SIMD(set1_epi8)(0x2F);
    const Vector sextetWeights = SIMD(set1_epi32)(0x01400140);
    const Vector pairWeights = SIMD(set1_epi32)(0x00011000);
    // One round, at to; false, writing nothing, when it holds anything but
    // the alphabet (the caller looks closer).
    const auto decodeRound = [&](const std::uint8_t* at, char* to) {
        const Vector chars = Load(at);
        const Vector high = SIMD(srli_epi32)(chars, 4) & nibble;
        if (AnyShared(SIMD(shuffle_epi8)(lowClasses, chars & nibble),
                      SIMD(shuffle_epi8)(highClasses, high)))
            return false;
        Vector index = high;
        if constexpr (Alphabet != LaneAlphabet::Shared)
            index =
                SIMD(add_epi8)(index, SIMD(cmpeq_epi8)(chars, SIMD(set1_epi8)(Tables::Special)) &
                                          SIMD(set1_epi8)(Tables::Shift));
        const Vector sextets = SIMD(add_epi8)(chars, SIMD(shuffle_epi8)(offsets, index));
        const Vector packed =
            SIMD(madd_epi16)(SIMD(maddubs_epi16)(sextets, sextetWeights), pairWeights);
        StoreBytes(to, SIMD(shuffle_epi8)(packed, pack));
        return true;
    };
    std::size_t i = 0;
    for (; n - i >= 2 * Width; i += 2 * Width, out += 2 * SourceBytes) {
        if (!decodeRound(in + i, out))
            return i;
        if (!decodeRound(in + i + Width, out + SourceBytes))
            return i + Width;
    }
    if (n - i >= Width && decodeRound(in + i, out))
        i += Width;
    return i;
}

std::size_t DecodeAnyLanes(LaneAlphabet alphabet, const std::uint8_t* in, std::size_t n, char* out)
{
    switch (alphabet) {
    case LaneAlphabet::Standard:
        return DecodeLanes<LaneAlphabet::Standard>(in, n, out);
    case LaneAlphabet::UrlSafe:
        return DecodeLanes<LaneAlphabet::UrlSafe>(in, n, out);
    case LaneAlphabet::Shared:
        break;
    }
    return DecodeLanes<LaneAlphabet::Shared>(in, n, out);
}

} // namespace

#if BASE64U_LANE_WIDTH == 32
std::size_t EncodeAvx2(const std::uint8_t* in, std::size_t n, char* out)
{
    return EncodeLanes(in, n, out);
}
std::size_t DecodeAvx2(LaneAlphabet alphabet, const std::uint8_t* in, std::size_t n, char* out)
{
    return DecodeAnyLanes(alphabet, in, n, out);
}
#else
std::size_t EncodeSsse3(const std::uint8_t* in, std::size_t n, char* out)
{
    return EncodeLanes(in, n, out);
}
std::size_t DecodeSsse3(LaneAlphabet alphabet, const std::uint8_t* in, std::size_t n, char* out)
{
    return DecodeAnyLanes(alphabet, in, n, out);
}
#endif

} // namespace base64u
