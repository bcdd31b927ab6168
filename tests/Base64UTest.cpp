/*
 * Holds the Base64 encoder and decoder to fixed vectors, to a slow reference encoder and to each
 * other. Random bytes with fixed seeds are encoded, then fed back to the decoder in pieces of
 * chosen sizes, with one Base64DecodeState carried from call to call and a finishing call at the
 * end. The results must not depend on where the text was cut, for good input and for rejected
 * input alike. The portable encoder and the vector forms are also called directly, since the
 * public functions may pick another form on the processor at hand.
 */
#include "Base64U.h"

#include "Base64Lanes.h"
#include "RandomBytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A plain reference encoder: the 24-bit group arithmetic the real encoder avoids.
std::string ReferenceEncode(std::string_view bytes)
{
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Bytes in this group, 1 to 3; fewer than 3 only in the last one. Absent bytes enter the
        // group as zeros.
        const std::size_t c = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k)
            group = group << 8 | (k < c ? static_cast<std::uint8_t>(bytes[i + k]) : 0u);
        // c bytes give c + 1 characters and the rest is padding. For "f" the group is 0x660000:
        // its top six bits are 25, 'Z', the next six are 32, 'g', and then "==" follows.
        for (std::size_t k = 0; k < 4; ++k)
            text += k <= c ? alphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
    return text;
}

std::string Encode(std::string_view source)
{
    ByteString dest;
    EncodeBase64(source, dest);
    return dest;
}

// Decodes text fed in pieces of at most step bytes; false when rejected.
bool DecodeInSteps(std::string_view text, std::size_t step, std::string& bytes,
                   Base64DecodeState& state)
{
    // Cleared here, so a caller may pass a used state; afterwards it holds the error and offset
    // for the caller to check.
    state = {};
    bytes.clear();
    // One buffer serves all calls and is appended after each, so a call has to replace its
    // content, not add to it.
    ByteString piece;
    for (std::size_t i = 0; i < text.size(); i += step) {
        const bool ok = DecodeBase64(text.substr(i, step), piece, state);
        // Appended before ok is looked at, because a rejected piece still delivers the bytes
        // decoded ahead of the fault.
        bytes += piece;
        if (!ok)
            return false;
    }
    // The end of the text is known only here: for "Zg" without padding, this call delivers the
    // "f".
    const bool ok = FinishDecodeBase64(piece, state);
    bytes += piece;
    return ok;
}

TEST(EncodeBase64, KnownVectors)
{
    // Rows with a zero byte give std::string a length, as a plain literal would end at the zero.
    // FF FF FF is 63 four times, and FB EF BE is 62 four times, so the last two characters of the
    // alphabet are covered.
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

TEST(EncodeBase64, BothEncodersMatchReferenceForEverySizeAndByteValue)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    const std::string random = RandomBytes(2000, 1);
    ByteString portable;
    // Dropping one or two bytes at the front moves the values to other places in their groups:
    // 0x41 comes third, then second, then first. The lengths 256, 256 and 254 also end in both
    // kinds of padding.
    for (const std::string& bytes : {all, all.substr(1) + all.substr(0, 1), all.substr(2)}) {
        EXPECT_EQ(Encode(bytes), ReferenceEncode(bytes));
        EncodeBase64Portable(bytes, portable);
        EXPECT_EQ(portable, ReferenceEncode(bytes));
    }
    // The portable buffer is reused from size to size, so each result must also replace the one
    // before.
    for (std::size_t size = 0; size <= random.size(); ++size) {
        const std::string_view bytes(random.data(), size);
        const std::string expected = ReferenceEncode(bytes);
        ASSERT_EQ(Encode(bytes), expected) << "size " << size;
        EncodeBase64Portable(bytes, portable);
        ASSERT_EQ(portable, expected) << "size " << size;
    }
}

#if defined(__x86_64__)
TEST(EncodeBase64, EveryLaneWidthMatchesReference)
{
    // encode takes the bytes and their count, writes text at the pointer, moves that pointer past
    // what it wrote and returns how many bytes it used up.
    struct Width {
        const char* name;
        bool available;
        std::size_t (*encode)(const std::uint8_t*, std::size_t, char*&);
    };
    const Width widths[] = {{"SSSE3", base64u::LaneWidth() >= 16, base64u::EncodeLanes16},
                            {"AVX2", base64u::LaneWidth() >= 32, base64u::EncodeLanes32}};
    const std::string random = RandomBytes(1000, 4);
    for (const Width& width : widths) {
        // Running a form the processor lacks would end the whole test program with an illegal
        // instruction.
        if (!width.available)
            continue;
        for (std::size_t size = 0; size <= random.size(); ++size) {
            const std::string_view bytes(random.data(), size);
            // Room for whole groups only. '?' is not in the alphabet, so a place left unwritten
            // shows up in the comparison.
            std::string text(size / 3 * 4, '?');
            char* end = text.data();
            const std::size_t done =
                width.encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), size, end);
            // A form may leave a tail, or for short input everything, but it must stop between
            // groups: otherwise the remaining bytes could not be encoded on their own and
            // appended.
            ASSERT_EQ(done % 3, 0u) << width.name << " size " << size;
            ASSERT_LE(done, size);
            ASSERT_EQ(static_cast<std::size_t>(end - text.data()), done / 3 * 4);
            ASSERT_EQ(text.substr(0, done / 3 * 4), ReferenceEncode(bytes.substr(0, done)))
                << width.name << " size " << size;
        }
    }
}
#endif

#if defined(__x86_64__)
TEST(DecodeBase64, EveryLaneWidthDecodesTheAlphabetAndStopsAtAnythingElse)
{
    struct Width {
        const char* name;
        bool available;
        std::size_t (*decode)(const std::uint8_t*, std::size_t, char*&);
        std::size_t chars; // text a round
    };
    const Width widths[] = {{"SSSE3", base64u::LaneWidth() >= 16, base64u::DecodeLanes16, 16},
                            {"AVX2", base64u::LaneWidth() >= 32, base64u::DecodeLanes32, 32}};
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // 72 bytes are 24 whole groups, so no padding disturbs the test.
    const std::string canonical = Encode(RandomBytes(72, 5)); // 96 characters
    for (const Width& width : widths) {
        if (!width.available)
            continue;
        // Rounds go on while a round and 8 more characters are left.
        const std::size_t most = (canonical.size() - 8) / width.chars * width.chars;
        // With 96 characters most is 80 for 16 lanes (88 / 16 is 5 rounds) and 64 for 32 lanes (2
        // rounds).
        for (int byte = 0; byte < 256; ++byte) {
            // The places lie at the start of the text, inside a round and on both sides of round
            // edges; 95 is past most at either width, so no byte put there may change the result.
            for (const std::size_t at : {0, 5, 15, 16, 31, 47, 63, 95}) {
                std::string text = canonical;
                text[at] = static_cast<char>(byte);
                std::string bytes(text.size() / 4 * 3, '\0');
                char* end = bytes.data();
                const std::size_t done = width.decode(
                    reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), end);
                const bool valid = alphabet.find(static_cast<char>(byte)) != std::string::npos;
                // A foreign byte discards its whole round but none before it: at 31, 16 lanes stop
                // after 16 characters and 32 lanes after none.
                const std::size_t expected =
                    valid || at >= most ? most : at / width.chars * width.chars;
                ASSERT_EQ(done, expected) << width.name << " byte " << byte << " at " << at;
                ASSERT_EQ(static_cast<std::size_t>(end - bytes.data()), done / 4 * 3);
                std::string reference;
                Base64DecodeState state;
                // The accepted part is decoded again one character at a time. It ends between
                // groups, so the finishing call has nothing to reject.
                ASSERT_TRUE(DecodeInSteps(text.substr(0, done), 1, reference, state));
                ASSERT_EQ(bytes.substr(0, done / 4 * 3), reference)
                    << width.name << " byte " << byte << " at " << at;
            }
        }
    }
}
#endif

// 960 is a multiple of 3, giving 320 groups of 4. Padding here would land in the middle of the
// text when the chunks are joined.
TEST(EncodeBase64, ChunkSizedInputHasNoPadding)
{
    const std::string text = Encode(RandomBytes(960, 2));
    EXPECT_EQ(text.size(), 1280u);
    EXPECT_EQ(text.find('='), std::string::npos);
}

TEST(EncodeBase64, ReusedDestinationEndsAtTheComputedLength)
{
    // The destination starts longer than the result, then shorter, then is given an empty one; no
    // old character may remain.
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
    // The last argument chooses the direction: true shifts right, false left. Bits pushed past the
    // byte are lost: 0x81 shifted left by 7 is 0x4080, of which 0x80 stays.
    EXPECT_EQ(ShiftByte(0xAB, 0, true), 0xAB);
    EXPECT_EQ(ShiftByte(0xAB, 0, false), 0xAB);
    EXPECT_EQ(ShiftByte(0xFF, 2, true), 0x3F);
    EXPECT_EQ(ShiftByte(0xFF, 4, false), 0xF0);
    EXPECT_EQ(ShiftByte(0x81, 7, false), 0x80);
    EXPECT_EQ(ShiftByte(0xFF, 8, false), 0x00);
}

TEST(DecodeBase64, RoundTripsEverySizeInChunks)
{
    const std::string random = RandomBytes(3000, 6);
    for (std::size_t size = 0; size <= random.size(); ++size) {
        const std::string_view bytes(random.data(), size);
        const std::string text = Encode(bytes);
        // 960 is a multiple of 4, so no group is cut between calls; 100000 exceeds the longest
        // text, 4000 characters, and passes it in one call.
        for (const std::size_t step : {960, 100000}) {
            std::string decoded;
            Base64DecodeState state;
            ASSERT_TRUE(DecodeInSteps(text, step, decoded, state)) << size << " / " << step;
            ASSERT_EQ(decoded, bytes) << size << " / " << step;
        }
    }
}

TEST(DecodeBase64, RoundTripsEverySizeInEverySplit)
{
    const std::string random = RandomBytes(1500, 3);
    // From 64 on the size grows by 37, which leaves remainder 1 when divided by 3, so all three
    // kinds of ending keep coming up.
    for (std::size_t size = 0; size <= random.size(); size += (size < 64 ? 1 : 37)) {
        const std::string_view bytes(random.data(), size);
        const std::string text = Encode(bytes);
        // The steps 1 to 7 are no multiples of 4, so groups are cut between calls and the state
        // has to carry their beginnings.
        for (const std::size_t step : {1, 2, 3, 5, 7, 960, 100000}) {
            std::string decoded;
            Base64DecodeState state;
            ASSERT_TRUE(DecodeInSteps(text, step, decoded, state)) << size << " / " << step;
            ASSERT_EQ(decoded, bytes) << size << " / " << step;
        }
    }
}

TEST(DecodeBase64, AcceptsWhitespaceAndMissingPadding)
{
    // Whitespace may stand anywhere, even between two padding characters, and padding may be left
    // out altogether.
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

TEST(DecodeBase64, RejectsWithTheOffsetOfTheFirstFault)
{
    // The offset counts from the start of the whole text, whitespace included, and not from the
    // piece being decoded: in "Zm9v Y \n" the lone character is at 5.
    struct Row {
        std::string text;
        Base64DecodeError error;
        std::uint64_t offset;
        std::string prefix; // bytes decoded before the fault
    };
    // For unused bits the offset is that of the last data character: 'h' is 33, binary 100001, and
    // a single byte leaves its low four bits over, which must be zero. Unfinished padding is
    // reported at its first '=', and its group delivers no bytes.
    const Row rows[] = {
        {"Zm9v!mFy", Base64DecodeError::InvalidByte, 4, "foo"},
        {"Zm9vYm-y", Base64DecodeError::InvalidByte, 6, "foo"},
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
    };
    for (const Row& row : rows) {
        // Step 4 puts a fault after the first group into a later call, which can know of earlier
        // padding only through the state.
        for (const std::size_t step : {1, 2, 3, 4, 1000}) {
            std::string decoded;
            Base64DecodeState state;
            EXPECT_FALSE(DecodeInSteps(row.text, step, decoded, state)) << row.text;
            EXPECT_EQ(state.error, row.error) << row.text << " / " << step;
            EXPECT_EQ(state.errorOffset, row.offset) << row.text << " / " << step;
            EXPECT_EQ(decoded, row.prefix) << row.text << " / " << step;
        }
    }
}

TEST(DecodeBase64, StaysRejectedAfterAFault)
{
    Base64DecodeState state;
    ByteString bytes;
    EXPECT_FALSE(DecodeBase64("Zm9v!", bytes, state));
    // This text is valid by itself and is refused only because of the earlier fault. The call must
    // also empty bytes, which held "foo", so that nothing is written twice.
    EXPECT_FALSE(DecodeBase64("Zm9v", bytes, state));
    EXPECT_TRUE(bytes.empty());
    EXPECT_FALSE(FinishDecodeBase64(bytes, state));
    EXPECT_EQ(state.errorOffset, 4u);
}

} // namespace
