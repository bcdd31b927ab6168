#include "Base64U.h"

#include "Base64Forms.h"
#include "Base64Lanes.h"
#include "Base64Tables.h"
#include "RandomBytes.h"
#include "ReferenceBase64.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Encode(std::string_view source)
{
    ByteString dest;
    EncodeBase64(source, dest);
    return std::string(dest);
}

// text in the URL and filename safe alphabet, its padding left off when
// padded is false.
std::string UrlSafe(std::string text, bool padded = true)
{
    for (char& c : text)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    if (!padded)
        text.erase(text.find_last_not_of('=') + 1);
    return text;
}

// Decodes text fed in pieces of at most step bytes; false when rejected.
bool DecodeInSteps(std::string_view text, std::size_t step, std::string& bytes,
                   Base64DecodeState& state)
{
    state = {};
    bytes.clear();
    ByteString piece;
    for (std::size_t i = 0; i < text.size(); i += step) {
        const bool ok = DecodeBase64(text.substr(i, step), piece, state);
        bytes += piece;
        if (!ok)
            return false;
    }
    const bool ok = FinishDecodeBase64(piece, state);
    bytes += piece;
    return ok;
}

// Every codec test runs on every form this processor has: the portable
// code, 16 lanes (SSSE3), 32 lanes (AVX2) and 64 lanes (AVX-512 VBMI).
class EveryForm : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override
    {
        if (!base64u::UseLaneWidth(GetParam()))
            GTEST_SKIP() << "this processor (or build) has no " << GetParam() << "-lane form";
    }
    void TearDown() override
    {
        base64u::UseLaneWidth(base64u::LaneWidth());
    }
};

std::string FormName(const ::testing::TestParamInfo<int>& info)
{
    return info.param == 0    ? "Portable"
           : info.param == 16 ? "Ssse3"
           : info.param == 32 ? "Avx2"
                              : "Vbmi";
}

INSTANTIATE_TEST_SUITE_P(Base64U, EveryForm, ::testing::Values(0, 16, 32, 64), FormName);

TEST_P(EveryForm, EncodesKnownVectors)
{
    const std::pair<std::string, std::string> rows[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"abc", "YWJj"},
        {std::string(1, '\0'), "AA=="},
        {"\xFF\xFF\xFF", "////"},
        {"\xFB\xEF\xBE", "++++"},
        {std::string("a\0b", 3), "YQBi"},
    };
    for (const auto& [bytes, text] : rows)
        EXPECT_EQ(Encode(bytes), text) << "input of " << bytes.size() << " bytes";
}

TEST_P(EveryForm, EncodesLikeTheReferenceForEverySizeAndByteValue)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    for (const std::string& bytes : {all, all.substr(1) + all.substr(0, 1), all.substr(2)})
        EXPECT_EQ(Encode(bytes), ReferenceEncode(bytes));
    const std::string random = RandomBytes(2000, 1);
    for (std::size_t size = 0; size <= random.size(); ++size) {
        const std::string_view bytes(random.data(), size);
        ASSERT_EQ(Encode(bytes), ReferenceEncode(bytes)) << "size " << size;
    }
}

// The encoder as ShiftTable and MaskTable define it: the portable form,
// whose one-group code every other form must equal.
std::string DefinedEncode(std::string_view bytes)
{
    const int width = base64u::LaneWidthInUse();
    base64u::UseLaneWidth(0);
    std::string text = Encode(bytes);
    base64u::UseLaneWidth(width);
    return text;
}

TEST_P(EveryForm, EncodesEveryGroupAsTheTablesDo)
{
    // Every group of three bytes once, in order: group g holds g's 24 bits.
    constexpr std::size_t Groups = std::size_t{1} << 24;
    std::string all(3 * Groups, '\0');
    for (std::size_t g = 0; g < Groups; ++g) {
        all[3 * g] = static_cast<char>(g >> 16);
        all[3 * g + 1] = static_cast<char>(g >> 8);
        all[3 * g + 2] = static_cast<char>(g);
    }
    const std::string text = Encode(all);
    // The definition against each group's own bits, every other form
    // against the definition.
    std::string expected;
    if (GetParam() == 0) {
        static const char alphabet[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        expected.resize(4 * Groups);
        for (std::size_t g = 0; g < Groups; ++g)
            for (std::size_t k = 0; k < 4; ++k)
                expected[4 * g + k] = alphabet[g >> (18 - 6 * k) & 0x3F];
    } else {
        expected = DefinedEncode(all);
    }
    ASSERT_EQ(text.size(), expected.size());
    const auto differ = std::mismatch(text.begin(), text.end(), expected.begin());
    ASSERT_TRUE(differ.first == text.end())
        << "group " << (differ.first - text.begin()) / 4 << ": "
        << text.substr(static_cast<std::size_t>(differ.first - text.begin()) / 4 * 4, 4) << " for "
        << expected.substr(static_cast<std::size_t>(differ.first - text.begin()) / 4 * 4, 4);
    // At every alignment, with every tail, around rounds and a chunk: each
    // input a buffer of its own size, so that a read past its end is caught
    // (under AddressSanitizer).
    const std::string random = RandomBytes(1000, 14);
    std::vector<std::size_t> sizes;
    for (std::size_t size = 0; size <= 100; ++size)
        sizes.push_back(size);
    for (std::size_t size = 950; size <= 970; ++size)
        sizes.push_back(size);
    for (std::size_t alignment = 0; alignment < 32; ++alignment) {
        for (const std::size_t size : sizes) {
            std::vector<char> buffer(alignment + size);
            std::copy_n(random.begin(), size,
                        buffer.begin() + static_cast<std::ptrdiff_t>(alignment));
            const std::string_view bytes(buffer.data() + alignment, size);
            ASSERT_EQ(Encode(bytes), DefinedEncode(bytes)) << alignment << " + " << size;
        }
    }
}

TEST_P(EveryForm, DecodesEveryQuadOfEitherAlphabet)
{
    // Every quad of four characters once, in order, in each alphabet: quad q
    // is q's 24 bits; and every quad of the 62 characters both share, which
    // tell no alphabet (decoded in the lanes of neither alone).
    const std::string standard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (const std::string& alphabet : {standard, UrlSafe(standard), standard.substr(0, 62)}) {
        const std::size_t size = alphabet.size();
        const std::size_t quads = size * size * size * size;
        std::string text(4 * quads, '\0');
        std::string expected(3 * quads, '\0');
        for (std::size_t q = 0; q < quads; ++q) {
            const std::size_t digits[4] = {q / (size * size * size), q / (size * size) % size,
                                           q / size % size, q % size};
            std::uint32_t bits = 0;
            for (std::size_t k = 0; k < 4; ++k) {
                text[4 * q + k] = alphabet[digits[k]];
                bits = bits << 6 | static_cast<std::uint32_t>(digits[k]);
            }
            expected[3 * q] = static_cast<char>(bits >> 16);
            expected[3 * q + 1] = static_cast<char>(bits >> 8);
            expected[3 * q + 2] = static_cast<char>(bits);
        }
        std::string bytes;
        Base64DecodeState state;
        ASSERT_TRUE(DecodeInSteps(text, text.size(), bytes, state)) << alphabet;
        ASSERT_EQ(bytes.size(), expected.size()) << alphabet;
        const auto differ = std::mismatch(bytes.begin(), bytes.end(), expected.begin());
        ASSERT_TRUE(differ.first == bytes.end())
            << alphabet << ": quad " << (differ.first - bytes.begin()) / 3 << ": "
            << text.substr(static_cast<std::size_t>(differ.first - bytes.begin()) / 3 * 4, 4);
        // At every alignment, each text a buffer of its own size.
        for (std::size_t alignment = 1; alignment < 64; ++alignment) {
            const std::size_t length = 4 * (1000 + alignment);
            std::vector<char> buffer(alignment + length);
            std::copy_n(text.begin() + 4000, length,
                        buffer.begin() + static_cast<std::ptrdiff_t>(alignment));
            ASSERT_TRUE(DecodeInSteps(std::string_view(buffer.data() + alignment, length), length,
                                      bytes, state));
            ASSERT_TRUE(bytes == expected.substr(3000, length / 4 * 3)) << alphabet << alignment;
        }
    }
}

TEST_P(EveryForm, DecodesEveryByteValueAnywhereLikeTheByteWiseDecoder)
{
    // Canonical text with one byte replaced, in every round position: the
    // form decodes it, or hands it on, exactly as the byte-wise code does.
    // 96 characters, in either alphabet, each with a character of its own
    // alphabet before and after the byte's places.
    // One more, with no character that tells the alphabet.
    std::string standard = Encode(RandomBytes(72, 5));
    standard[1] = '+';
    standard[94] = '/';
    std::string shared = standard;
    std::replace_if(
        shared.begin(), shared.end(), [](char c) { return c == '+' || c == '/'; }, 'A');
    for (int byte = 0; byte < 256; ++byte) {
        for (const std::size_t at : {0, 5, 15, 16, 31, 47, 63, 95}) {
            for (const std::string& canonical : {standard, UrlSafe(standard), shared}) {
                std::string text = canonical;
                text[at] = static_cast<char>(byte);
                std::string bytes;
                Base64DecodeState state;
                const bool ok = DecodeInSteps(text, text.size(), bytes, state);
                std::string reference;
                Base64DecodeState referenceState;
                // One byte a call: only the byte-wise code runs.
                const bool referenceOk = DecodeInSteps(text, 1, reference, referenceState);
                ASSERT_EQ(ok, referenceOk) << "byte " << byte << " at " << at;
                ASSERT_EQ(bytes, reference) << "byte " << byte << " at " << at;
                ASSERT_EQ(state.fault.offset, referenceState.fault.offset);
                ASSERT_EQ(state.error, referenceState.error);
            }
        }
    }
}

TEST(EncodeBase64, ChunkSizedInputHasNoPadding)
{
    const std::string text = Encode(RandomBytes(960, 2));
    EXPECT_EQ(text.size(), 1280u);
    EXPECT_EQ(text.find('='), std::string::npos);
}

TEST(EncodeBase64, ReusedDestinationEndsAtTheComputedLength)
{
    ByteString dest(5000, '#');
    EncodeBase64("fo", dest);
    EXPECT_EQ(dest, "Zm8=");
    dest = "x";
    EncodeBase64("foobar", dest);
    EXPECT_EQ(dest, "Zm9vYmFy");
    EncodeBase64("", dest);
    EXPECT_EQ(dest, "");
}

TEST(ShiftByte, ShiftsAndCutsToEightBits)
{
    using base64u::ShiftByte;
    EXPECT_EQ(ShiftByte(0xAB, 0, true), 0xAB);
    EXPECT_EQ(ShiftByte(0xAB, 0, false), 0xAB);
    EXPECT_EQ(ShiftByte(0xFF, 2, true), 0x3F);
    EXPECT_EQ(ShiftByte(0xFF, 4, false), 0xF0);
    EXPECT_EQ(ShiftByte(0x81, 7, false), 0x80);
    EXPECT_EQ(ShiftByte(0xFF, 8, false), 0x00);
}

TEST_P(EveryForm, RoundTripsEverySizeInEverySplit)
{
    // Sizes around every round and chunk, each decoded in pieces from one
    // byte to the program's chunk, and whole.
    struct Row {
        std::size_t largest;
        std::size_t stride;
        std::vector<std::size_t> steps;
    };
    const Row rows[] = {
        {3000, 1, {960, 100000}},
        {1500, 37, {1, 2, 3, 5, 7}},
        {64, 1, {1, 2, 3, 5, 7}},
    };
    const std::string random = RandomBytes(3000, 6);
    for (const Row& row : rows) {
        for (std::size_t size = 0; size <= row.largest; size += row.stride) {
            const std::string_view bytes(random.data(), size);
            const std::string standard = Encode(bytes);
            // The URL-safe alphabet too, padded and not.
            for (const std::string& text :
                 {standard, UrlSafe(standard), UrlSafe(standard, false)}) {
                for (const std::size_t step : row.steps) {
                    std::string decoded;
                    Base64DecodeState state;
                    ASSERT_TRUE(DecodeInSteps(text, step, decoded, state))
                        << size << " / " << step << ": " << text.substr(0, 40);
                    ASSERT_EQ(decoded, bytes) << size << " / " << step;
                }
            }
        }
    }
}

TEST_P(EveryForm, AcceptsWhitespaceAndMissingPadding)
{
    const std::pair<std::string, std::string> rows[] = {
        {"Zm9v\nYmFy\n", "foobar"},
        {"Zm9v\r\nYm\r\nFy\r\n", "foobar"},
        {" \tZ m 9 v \n", "foo"},
        {"Zg", "f"},
        {"Zm8", "fo"},
        {"Zg=\n=\n", "f"},
        {"Zm9vYg", "foob"},
        {"", ""},
        {" \r\n\t ", ""},
    };
    for (const auto& [text, bytes] : rows) {
        for (const std::size_t step : {1, 3, 1000}) {
            std::string decoded;
            Base64DecodeState state;
            EXPECT_TRUE(DecodeInSteps(text, step, decoded, state)) << text;
            EXPECT_EQ(decoded, bytes) << text;
        }
    }
}

TEST_P(EveryForm, RejectsWithTheOffsetOfTheFirstFault)
{
    struct Row {
        std::string text;
        Base64DecodeError error;
        std::uint64_t offset;
        std::string prefix; // bytes decoded before the fault
    };
    const Row rows[] = {
        {"Zm9v!mFy", Base64DecodeError::InvalidByte, 4, "foo"},
        {"Zm9vYm.y", Base64DecodeError::InvalidByte, 6, "foo"},
        {"Zm\x80v", Base64DecodeError::InvalidByte, 2, ""},
        {std::string("Zm9v\0", 5), Base64DecodeError::InvalidByte, 4, "foo"},
        {"Zg==Zg==", Base64DecodeError::DataAfterPadding, 4, "f"},
        {"Zg=a", Base64DecodeError::DataAfterPadding, 3, ""},
        {"Zg===", Base64DecodeError::ExcessPadding, 4, "f"},
        {"Zm8==", Base64DecodeError::ExcessPadding, 4, "fo"},
        {"====", Base64DecodeError::MisplacedPadding, 0, ""},
        {"Zm9vY===", Base64DecodeError::MisplacedPadding, 5, "foo"},
        {"Zg=", Base64DecodeError::IncompletePadding, 2, ""},
        {"Zm9vY", Base64DecodeError::DanglingCharacter, 4, "foo"},
        {"Zm9v Y \n", Base64DecodeError::DanglingCharacter, 5, "foo"},
        {"Zh==", Base64DecodeError::NonZeroTrailingBits, 1, ""},
        {"Zh", Base64DecodeError::NonZeroTrailingBits, 1, ""},
        {"Zm9=", Base64DecodeError::NonZeroTrailingBits, 2, ""},
        // The first character of the second alphabet.
        {"+/8_", Base64DecodeError::MixedAlphabets, 3, ""},
        {"-_8/", Base64DecodeError::MixedAlphabets, 3, ""},
        {"Zm9v+w==\n-w==", Base64DecodeError::DataAfterPadding, 9, "foo\xfb"},
        {"Zm9vYm-y/w", Base64DecodeError::MixedAlphabets, 8, "foobo\xb2"},
        {"Zm9vYm+y\n_w", Base64DecodeError::MixedAlphabets, 9, "foobo\xb2"},
    };
    for (const Row& row : rows) {
        for (const std::size_t step : {1, 2, 3, 4, 1000}) {
            std::string decoded;
            Base64DecodeState state;
            EXPECT_FALSE(DecodeInSteps(row.text, step, decoded, state)) << row.text;
            EXPECT_EQ(state.error, row.error) << row.text << " / " << step;
            EXPECT_EQ(state.fault.offset, row.offset) << row.text << " / " << step;
            EXPECT_EQ(decoded, row.prefix) << row.text << " / " << step;
        }
    }
}

TEST_P(EveryForm, MixedAlphabetsAreRefusedWhereTheSecondBegins)
{
    // Standard text that turns URL-safe, and the other way round, at every
    // place about the program's chunk of 960 characters, decoded in chunks
    // and in other pieces: refused at the first character of the second
    // alphabet, with every byte of the groups before it.
    const std::string bytes = RandomBytes(1500, 16);
    std::string standard = Encode(bytes);
    // No "+" or "/" but the one the turn is told by.
    for (char& c : standard)
        c = c == '+' || c == '/' ? 'A' : c;
    std::string clean;
    ASSERT_TRUE([&] {
        Base64DecodeState state;
        return DecodeInSteps(standard, 1000, clean, state);
    }());
    for (std::size_t turn = 940; turn <= 980; ++turn) {
        for (const bool toUrlSafe : {true, false}) {
            std::string text = standard;
            text[turn - 30] = toUrlSafe ? '+' : '-';
            text[turn] = toUrlSafe ? '_' : '/';
            for (const std::size_t step : {960, 1, 7, 100000}) {
                std::string decoded;
                Base64DecodeState state;
                EXPECT_FALSE(DecodeInSteps(text, step, decoded, state)) << turn;
                EXPECT_EQ(state.error, Base64DecodeError::MixedAlphabets) << turn << " / " << step;
                EXPECT_EQ(state.fault.offset, turn) << step;
                EXPECT_EQ(state.told.offset, turn - 30) << step;
                EXPECT_EQ(decoded.size(), turn / 4 * 3) << turn << " / " << step;
            }
        }
    }
}

TEST(DecodeBase64, SaysWhatEachFaultIs)
{
    const std::pair<Base64DecodeError, const char*> rows[] = {
        {Base64DecodeError::InvalidByte, "invalid byte"},
        {Base64DecodeError::MisplacedPadding, "padding \"=\" too early in its group"},
        {Base64DecodeError::DataAfterPadding, "data after padding"},
        {Base64DecodeError::ExcessPadding, "too much padding"},
        {Base64DecodeError::IncompletePadding, "truncated padding"},
        {Base64DecodeError::DanglingCharacter, "truncated group: a single character"},
        {Base64DecodeError::NonZeroTrailingBits,
         "non-zero bits after the last byte (corrupted or truncated data)"},
        {Base64DecodeError::MixedAlphabets, "mixed alphabets"},
    };
    for (const auto& [error, text] : rows)
        EXPECT_STREQ(DescribeDecodeError(error), text);
}

TEST(DecodeBase64, StaysRejectedAfterAFault)
{
    Base64DecodeState state;
    ByteString bytes;
    EXPECT_FALSE(DecodeBase64("Zm9v!", bytes, state));
    EXPECT_FALSE(DecodeBase64("Zm9v", bytes, state));
    EXPECT_TRUE(bytes.empty());
    EXPECT_FALSE(FinishDecodeBase64(bytes, state));
    EXPECT_EQ(state.fault.offset, 4u);
}

// The widest form the processor runs, as the processor itself tells through
// CPUID (an emulated processor's own, under qemu -cpu): AVX2 also needs the
// system to keep the 256-bit registers (XCR0 bits 1 and 2), and AVX-512 the
// 512-bit ones and their masks (bits 5 to 7 as well).
int ProcessorLaneWidth()
{
#if defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0)
        return 0;
    const bool ssse3 = (c & bit_SSSE3) != 0;
    const bool osxsave = (c & bit_OSXSAVE) != 0;
    bool avx2 = false;
    bool vbmi = false;
    if (osxsave && __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0) {
        unsigned low = 0, high = 0;
        __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        avx2 = (b & bit_AVX2) != 0 && (low & 6) == 6;
        vbmi = (b & bit_AVX512F) != 0 && (b & bit_AVX512BW) != 0 && (b & bit_AVX512VL) != 0 &&
               (c & bit_AVX512VBMI) != 0 && (low & 0xE6) == 0xE6;
    }
    return vbmi ? 64 : avx2 ? 32 : ssse3 ? 16 : 0;
#else
    return 0;
#endif
}

#if defined(__x86_64__)
struct ManyLaneForm {
    int width;
    base64u::EncodeFunction encode;
    base64u::DecodeFunction decode;
};
const ManyLaneForm ManyLaneForms[] = {{16, base64u::EncodeSsse3, base64u::DecodeSsse3},
                                      {32, base64u::EncodeAvx2, base64u::DecodeAvx2},
                                      {64, base64u::EncodeVbmi, base64u::DecodeVbmi}};
#endif

TEST(LaneForms, EveryFormTheProcessorHasIsChosenAndTaken)
{
    const int widest = ProcessorLaneWidth();
    EXPECT_EQ(base64u::LaneWidth(), widest);
    // Unless a test before in this process chose another, the first use
    // has chosen the widest.
    EXPECT_EQ(base64u::LaneWidthInUse(), widest);
    // The form chosen is the one that runs: on a clean chunk, its rounds
    // take the whole of it (960 bytes, 1280 characters), the portable form's
    // none.
    const std::string bytes = RandomBytes(960, 15);
    const std::string text = ReferenceEncode(bytes);
    std::string out(text.size() + 4, '\0');
    for (const int width : {0, 16, 32, 64}) {
        EXPECT_EQ(base64u::UseLaneWidth(width), width <= widest) << width;
        if (width > widest)
            continue;
        EXPECT_EQ(base64u::LaneWidthInUse(), width);
        const std::size_t whole = width == 0 ? 0 : 1;
        EXPECT_EQ(base64u::EncodeRounds(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                        bytes.size(), out.data()),
                  whole * bytes.size())
            << width;
        EXPECT_EQ(base64u::DecodeRounds(base64u::LaneAlphabet::Standard,
                                        reinterpret_cast<const std::uint8_t*>(text.data()),
                                        text.size(), out.data()),
                  whole * text.size())
            << width;
    }
    for (const int width : {-1, 8, 128})
        EXPECT_FALSE(base64u::UseLaneWidth(width)) << width;
    base64u::UseLaneWidth(widest);
}

#if defined(__x86_64__)
// The bytes of whole quads of clean text in either alphabet, by the 24-bit
// group arithmetic.
std::string QuadsDecoded(std::string_view text)
{
    const std::string_view standard =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    for (std::size_t i = 0; i + 4 <= text.size(); i += 4) {
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k] == '-' ? '+' : text[i + k] == '_' ? '/' : text[i + k];
            group = group << 6 | static_cast<std::uint32_t>(standard.find(c));
        }
        bytes += {static_cast<char>(group >> 16), static_cast<char>(group >> 8),
                  static_cast<char>(group)};
    }
    return bytes;
}

// The many-lane forms do the bulk of the work themselves: on a chunk of
// clean input they take all but a round or two, in whole groups, and give
// the same text as the portable code; decoding, in the characters of the
// alphabet they are given, and no others.
TEST(LaneForms, TakeTheBulkOfCleanInput)
{
    using base64u::LaneAlphabet;
    const std::string bytes = RandomBytes(960, 13);
    const std::string text = ReferenceEncode(bytes);
    const auto* source = reinterpret_cast<const std::uint8_t*>(bytes.data());
    for (const ManyLaneForm& form : ManyLaneForms) {
        if (form.width > ProcessorLaneWidth())
            continue;
        // A round or two may be left.
        const auto width = static_cast<std::size_t>(form.width);
        const std::size_t leftBytes = std::max<std::size_t>(48, width * 3 / 2);
        const std::size_t leftChars = std::max<std::size_t>(72, 2 * width);
        std::string encoded(text.size(), '\0');
        const std::size_t taken = form.encode(source, bytes.size(), encoded.data());
        EXPECT_GE(taken, bytes.size() - leftBytes) << form.width;
        EXPECT_EQ(taken % 3, 0u) << form.width;
        EXPECT_EQ(encoded.substr(0, taken / 3 * 4), text.substr(0, taken / 3 * 4)) << form.width;

        struct Row {
            LaneAlphabet alphabet;
            std::string text;
            std::size_t stop; // where a character of the alphabet is not; npos: none
        };
        std::string shared = text;
        std::replace_if(
            shared.begin(), shared.end(), [](char c) { return c == '+' || c == '/'; }, 'A');
        std::string faulty = text;
        faulty[600] = '=';
        std::string otherAlphabet = UrlSafe(shared);
        otherAlphabet[600] = '+';
        std::string sharedThenUrl = shared;
        sharedThenUrl[600] = '_';
        const Row rows[] = {
            {LaneAlphabet::Standard, text, std::string::npos},
            {LaneAlphabet::UrlSafe, UrlSafe(text), std::string::npos},
            {LaneAlphabet::Shared, shared, std::string::npos},
            {LaneAlphabet::Standard, faulty, 600},
            {LaneAlphabet::UrlSafe, otherAlphabet, 600},
            {LaneAlphabet::Shared, sharedThenUrl, 600},
            {LaneAlphabet::Shared, text, text.find_first_of("+/")},
        };
        for (const Row& row : rows) {
            std::string decoded(bytes.size() + base64u::DecodeOverhang, '\0');
            const std::size_t read =
                form.decode(row.alphabet, reinterpret_cast<const std::uint8_t*>(row.text.data()),
                            row.text.size(), decoded.data());
            const std::size_t end = std::min(row.stop, row.text.size());
            EXPECT_LE(read, end) << form.width << " " << row.text.substr(0, 40);
            EXPECT_GE(read + leftChars, end) << form.width << " " << row.text.substr(0, 40);
            EXPECT_EQ(read % 4, 0u) << form.width;
            const std::string expected = QuadsDecoded(row.text.substr(0, read));
            EXPECT_EQ(decoded.substr(0, read / 4 * 3), expected) << form.width;
        }
    }
}
#endif

} // namespace
