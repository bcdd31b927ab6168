// The many-lane forms' kernels (see Base64Forms.h), built twice: with
// BASE64U_LANE_WIDTH 16 for SSSE3, and 32 for AVX2, whose registers are two
// 128-bit lanes side by side. A byte shuffle never crosses a 128-bit lane,
// so each lane works on twelve bytes, or sixteen characters, of its own.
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
// 'A' 65 - 65 = 0, 'a' 97 - 71 = 26. Two multiply-adds then pack each
// 32-bit lane's sextets A B C D into its three bytes: pairs of sextets to
// the 12-bit A * 64 + B (bytes times 0x40 and 0x01), pairs of those to the
// 24-bit group (words times 0x1000 and 0x0001), low byte first, which one
// last shuffle puts in order: [a b c] at 2, 1, 0, then 6, 5, 4, ...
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

// Decodes rounds of alphabet characters, stopping before the first round
// that holds anything else; two rounds an iteration, which share the loop's
// own work.
std::size_t DecodeLanes(const std::uint8_t* in, std::size_t n, char* out)
{
    const Vector lowClasses =
        EveryLane(_mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13,
                                0x1A, 0x1B, 0x1B, 0x1B, 0x1A));
    const Vector highClasses =
        EveryLane(_mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10,
                                0x10, 0x10, 0x10, 0x10, 0x10));
    const Vector offsets =
        EveryLane(_mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0));
    const Vector pack =
        EveryLane(_mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
    // '/' is 0x2F: it also masks a nibble, as a shuffle reads bits 0-3
    // and 7 of its index alone.
    const Vector slash = SIMD(set1_epi8)('/');
    const Vector sextetWeights = SIMD(set1_epi32)(0x01400140);
    const Vector pairWeights = SIMD(set1_epi32)(0x00011000);
    // One round, at to; false, writing nothing, when it holds anything but
    // the alphabet (white space, padding or a fault: the caller looks closer).
    const auto decodeRound = [&](const std::uint8_t* at, char* to) {
        const Vector chars = Load(at);
        const Vector high = SIMD(srli_epi32)(chars, 4) & slash;
        if (AnyShared(SIMD(shuffle_epi8)(lowClasses, chars & slash),
                      SIMD(shuffle_epi8)(highClasses, high)))
            return false;
        const Vector index = SIMD(add_epi8)(SIMD(cmpeq_epi8)(chars, slash), high);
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

} // namespace

#if BASE64U_LANE_WIDTH == 32
std::size_t EncodeAvx2(const std::uint8_t* in, std::size_t n, char* out)
{
    return EncodeLanes(in, n, out);
}
std::size_t DecodeAvx2(const std::uint8_t* in, std::size_t n, char* out)
{
    return DecodeLanes(in, n, out);
}
#else
std::size_t EncodeSsse3(const std::uint8_t* in, std::size_t n, char* out)
{
    return EncodeLanes(in, n, out);
}
std::size_t DecodeSsse3(const std::uint8_t* in, std::size_t n, char* out)
{
    return DecodeLanes(in, n, out);
}
#endif

} // namespace base64u
