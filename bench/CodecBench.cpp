// The codec against OpenSSL's block functions on the same inputs: 960-byte
// chunks (what the program feeds it) and 1 MiB buffers.
#include "Base64U.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

std::string RandomBytes(std::size_t size)
{
    std::mt19937 generator(42);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

std::string Encoded(const std::string& bytes)
{
    ByteString text;
    EncodeBase64(bytes, text);
    return text;
}

const std::int64_t Sizes[] = {960, 1 << 20};

// encode is EncodeBase64, or EncodeBase64Portable: what processors without
// SSSE3 run.
void Encode(benchmark::State& state, void (*encode)(std::string_view, ByteString&))
{
    const std::string bytes = RandomBytes(static_cast<std::size_t>(state.range(0)));
    ByteString text;
    for (auto _ : state) {
        encode(bytes, text);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void OpenSSLEncode(benchmark::State& state)
{
    const std::string bytes = RandomBytes(static_cast<std::size_t>(state.range(0)));
    std::string text(bytes.size() / 3 * 4 + 5, '\0');
    for (auto _ : state) {
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()),
                        static_cast<int>(bytes.size()));
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Decoding is measured in bytes of text read.
void Decode(benchmark::State& state)
{
    const std::string text = Encoded(RandomBytes(static_cast<std::size_t>(state.range(0))));
    ByteString bytes;
    for (auto _ : state) {
        Base64DecodeState decodeState;
        DecodeBase64(text, bytes, decodeState);
        FinishDecodeBase64(bytes, decodeState);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void OpenSSLDecode(benchmark::State& state)
{
    const std::string text = Encoded(RandomBytes(static_cast<std::size_t>(state.range(0))));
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

BENCHMARK_CAPTURE(Encode, Lanes, EncodeBase64)->Apply(BySize);
BENCHMARK_CAPTURE(Encode, Portable, EncodeBase64Portable)->Apply(BySize);
BENCHMARK(OpenSSLEncode)->Apply(BySize);
BENCHMARK(Decode)->Apply(BySize);
BENCHMARK(OpenSSLDecode)->Apply(BySize);
