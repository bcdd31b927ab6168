// The codec against OpenSSL's block functions on the same inputs: 960-byte
// chunks (what the program feeds it) and 1 MiB buffers.
#include "Base64Forms.h"
#include "Base64U.h"
#include "RandomBytes.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <openssl/evp.h>

#include <algorithm>
#include <string>
#include <vector>

// A buffer that cannot be had ends the run here as anywhere.
void OutOfMemory()
{
    std::abort();
}

namespace {

std::string Encoded(const std::string& bytes)
{
    ByteString text;
    EncodeBase64(bytes, text);
    return std::string(text);
}

const std::int64_t Sizes[] = {960, 1 << 20};

// The codec's form of width lanes: 0, the portable code that processors
// without SSSE3 run (and every other architecture), 16 (SSSE3), 32 (AVX2).
bool UseForm(benchmark::State& state, int lanes)
{
    if (base64u::UseLaneWidth(lanes))
        return true;
    state.SkipWithError("this processor lacks the form");
    return false;
}

void Encode(benchmark::State& state, int lanes)
{
    if (!UseForm(state, lanes))
        return;
    const std::string bytes = RandomBytes(static_cast<std::size_t>(state.range(0)), 42);
    ByteString text;
    for (auto _ : state) {
        EncodeBase64(bytes, text);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void OpenSSLEncode(benchmark::State& state)
{
    const std::string bytes = RandomBytes(static_cast<std::size_t>(state.range(0)), 42);
    std::string text(bytes.size() / 3 * 4 + 5, '\0');
    for (auto _ : state) {
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()),
                        static_cast<int>(bytes.size()));
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Decoding is measured in bytes of text read: standard text, or URL-safe,
// each a chunk of a stream whose alphabet a character before it has told,
// as for every chunk of a run but its first.
void Decode(benchmark::State& state, int lanes, bool urlSafe)
{
    if (!UseForm(state, lanes))
        return;
    std::string text = Encoded(RandomBytes(static_cast<std::size_t>(state.range(0)), 42));
    if (urlSafe)
        for (char& c : text)
            c = c == '+' ? '-' : c == '/' ? '_' : c;
    ByteString bytes;
    for (auto _ : state) {
        Base64DecodeState decodeState;
        decodeState.told = {0, static_cast<std::uint8_t>(urlSafe ? '-' : '+')};
        DecodeBase64(text, bytes, decodeState);
        FinishDecodeBase64(bytes, decodeState);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void OpenSSLDecode(benchmark::State& state)
{
    const std::string text = Encoded(RandomBytes(static_cast<std::size_t>(state.range(0)), 42));
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    for (auto _ : state) {
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                        reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// The fastest repetition: on a busy machine other work only ever adds time.
double Fastest(const std::vector<double>& times)
{
    return *std::min_element(times.begin(), times.end());
}

void BySize(benchmark::internal::Benchmark* benchmark)
{
    for (const auto size : Sizes)
        benchmark->Arg(size);
    benchmark->ComputeStatistics("min", Fastest);
}

} // namespace

BENCHMARK_CAPTURE(Encode, Vbmi, 64)->Apply(BySize);
BENCHMARK_CAPTURE(Encode, Avx2, 32)->Apply(BySize);
BENCHMARK_CAPTURE(Encode, Ssse3, 16)->Apply(BySize);
BENCHMARK_CAPTURE(Encode, Portable, 0)->Apply(BySize);
BENCHMARK(OpenSSLEncode)->Apply(BySize);
BENCHMARK_CAPTURE(Decode, Vbmi, 64, false)->Apply(BySize);
BENCHMARK_CAPTURE(Decode, Avx2, 32, false)->Apply(BySize);
BENCHMARK_CAPTURE(Decode, Ssse3, 16, false)->Apply(BySize);
BENCHMARK_CAPTURE(Decode, Portable, 0, false)->Apply(BySize);
BENCHMARK_CAPTURE(Decode, UrlSafeVbmi, 64, true)->Apply(BySize);
BENCHMARK_CAPTURE(Decode, UrlSafeAvx2, 32, true)->Apply(BySize);
BENCHMARK_CAPTURE(Decode, UrlSafeSsse3, 16, true)->Apply(BySize);
BENCHMARK_CAPTURE(Decode, UrlSafePortable, 0, true)->Apply(BySize);
BENCHMARK(OpenSSLDecode)->Apply(BySize);
