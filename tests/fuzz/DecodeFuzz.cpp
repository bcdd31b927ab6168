// libFuzzer target: the decoder never misbehaves, however its input is split;
// both encoders agree; and decoding an encoding gives the bytes back.
#include "Base64U.h"

#include <cstdlib>
#include <string>

namespace {

struct Outcome {
    bool ok;
    std::string bytes;
    Base64DecodeError error;
    std::uint64_t offset;
};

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
    outcome.offset = state.errorOffset;
    return outcome;
}

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t step = 1 + data[0] % 64;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    // Any bytes as text: the same verdict, bytes and offset in every split.
    const Outcome whole = Decode(input, input.size() + 1);
    const Outcome split = Decode(input, step);
    Check(whole.ok == split.ok && whole.bytes == split.bytes && whole.error == split.error &&
          whole.offset == split.offset);
    Check(whole.offset <= input.size());

    // Any bytes as data: their encoding decodes back to them.
    ByteString text;
    EncodeBase64(input, text);
    ByteString portable;
    EncodeBase64Portable(input, portable);
    Check(text == portable);
    const Outcome back = Decode(text, step);
    Check(back.ok && back.bytes == input);
    return 0;
}
