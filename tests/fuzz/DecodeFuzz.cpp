// libFuzzer target for every form of the codec this processor runs
// (portable, 16, 32 and 64 lanes): each decodes any input the same way however
// it is split, all forms agree, and decoding an encoding, in the standard
// alphabet or the URL-safe one, padded or not, gives the bytes back.
#include "Base64Forms.h"
#include "Base64U.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// A buffer that cannot be had ends the run here as anywhere.
void OutOfMemory()
{
    std::abort();
}

namespace {

std::vector<int> Forms;

struct Outcome {
    bool ok;
    std::string bytes;
    Base64DecodeError error;
    std::uint64_t offset;
};

bool operator==(const Outcome& a, const Outcome& b)
{
    return a.ok == b.ok && a.bytes == b.bytes && a.error == b.error && a.offset == b.offset;
}

Outcome Decode(std::string_view text, std::size_t step)
{
    Base64DecodeState state;
    Outcome outcome{true, {}, Base64DecodeError::None, 0};
    ByteString piece;
    for (std::size_t i = 0; i < text.size() && outcome.ok; i += step) {
        outcome.ok = DecodeBase64(text.substr(i, step), piece, state);
        outcome.bytes += piece;
    }
    if (outcome.ok) {
        outcome.ok = FinishDecodeBase64(piece, state);
        outcome.bytes += piece;
    }
    outcome.error = state.error;
    outcome.offset = state.fault.offset;
    return outcome;
}

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    for (const int width : {0, 16, 32, 64}) {
        if (base64u::UseLaneWidth(width)) {
            Forms.push_back(width);
            std::fprintf(stderr, "decode_fuzz: fuzzing the %d-lane form%s\n", width,
                         width == 0 ? " (portable)" : "");
        } else {
            std::fprintf(stderr, "decode_fuzz: skipping the %d-lane form: not on this processor\n",
                         width);
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses the split; the rest is the input.
    const std::size_t step = 1 + data[0] % 64;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    Outcome first{};
    ByteString firstText;
    for (std::size_t f = 0; f < Forms.size(); ++f) {
        base64u::UseLaneWidth(Forms[f]);
        // Any bytes as text: the same verdict, bytes and offset in every split.
        const Outcome whole = Decode(input, input.size() + 1);
        Check(Decode(input, step) == whole);
        Check(whole.offset <= input.size());

        // Any bytes as data: their encoding decodes back to them, in either
        // alphabet, padded or not.
        ByteString text;
        EncodeBase64(input, text);
        const Outcome back = Decode(text, step);
        Check(back.ok && back.bytes == input);
        std::string urlSafe(text);
        for (char& c : urlSafe)
            c = c == '+' ? '-' : c == '/' ? '_' : c;
        Check(Decode(urlSafe, step) == back);
        urlSafe.erase(urlSafe.find_last_not_of('=') + 1);
        Check(Decode(urlSafe, step) == back);

        // Every form agrees with the first.
        if (f == 0) {
            first = whole;
            firstText = text;
        }
        Check(whole == first && text == firstText);
    }
    return 0;
}
