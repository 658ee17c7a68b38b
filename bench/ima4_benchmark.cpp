// Throughput of the IMA 4:1 ADPCM encoder alone, in samples per second, as
// the CAF writer drives it: a batch of packets per call; and of each path
// of its inner loop called directly (the path this processor would not
// choose by itself, SSE4.1 beside AVX2, included).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "platform/codec/Ima4Chains.h"
#include "platform/codec/Ima4Codec.h"

namespace {

constexpr std::size_t kPacketsPerCall = 32;

std::vector<std::int16_t> MusicLike(std::size_t count) {
    std::vector<std::int16_t> samples(count + 1);  // the vector paths may read one sample past the last
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = std::int16_t(9000 * std::sin(i * 0.013) + 4000 * std::sin(i * 0.37) + 300 * std::sin(i * 1.9));
    }
    return samples;
}

void EncodeMusicLikeSignal(benchmark::State& state) {
    const unsigned channels = unsigned(state.range(0));
    const std::size_t packetsPerCall = std::size_t(state.range(1));
    const std::size_t samples = 64 * 1024 * channels;
    const std::vector<std::int16_t> frames = MusicLike(samples);
    platform::ima4::Encoder encoder(channels);
    std::vector<std::uint8_t> packets(encoder.PacketBytes() * packetsPerCall);
    const std::size_t samplesPerCall = 64 * channels * packetsPerCall;
    std::size_t offset = 0;
    for (auto _ : state) {
        encoder.EncodePackets(&frames[offset], packetsPerCall, packets.data());
        benchmark::DoNotOptimize(packets.data());
        offset = (offset + samplesPerCall) % samples;
    }
    state.SetItemsProcessed(std::int64_t(state.iterations() * samplesPerCall));  // samples
}

// One path forced: stereo, the writer's batch of packets, starts chosen.
void EncodeThroughPath(benchmark::State& state, void (*encode)(const std::int16_t*, unsigned, platform::ima4::Chain*, std::size_t),
                       bool (*runs)()) {
    if (runs && !runs()) return state.SkipWithError("this processor does not run this path");
    constexpr unsigned kChannels = 2;
    const std::vector<std::int16_t> samples = MusicLike(64 * kPacketsPerCall * kChannels);
    std::vector<platform::ima4::Chain> chains(kPacketsPerCall * kChannels);
    for (std::size_t k = 0; k < chains.size(); ++k) {
        chains[k].firstSample = (k / kChannels) * 64 * kChannels + k % kChannels;
        chains[k].before = platform::ima4::ChannelState{0, -1};
    }
    for (auto _ : state) {
        encode(samples.data(), kChannels, chains.data(), chains.size());
        benchmark::DoNotOptimize(chains.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations() * 64 * kPacketsPerCall * kChannels));
}
BENCHMARK_CAPTURE(EncodeThroughPath, Scalar, platform::ima4::StartAndEncodeChainsScalar, nullptr);
BENCHMARK_CAPTURE(EncodeThroughPath, Sse41, platform::ima4::StartAndEncodeChainsSse41, platform::ima4::Sse41Runs);
BENCHMARK_CAPTURE(EncodeThroughPath, Avx2, platform::ima4::StartAndEncodeChainsAvx2, platform::ima4::Avx2Runs);

// Channels, packets per call: the writer's batch, and one packet at a time
// (too few channels of packets for the vector path).
BENCHMARK(EncodeMusicLikeSignal)
    ->Args({1, kPacketsPerCall})
    ->Args({2, kPacketsPerCall})
    ->Args({6, kPacketsPerCall})
    ->Args({2, 1});

}  // namespace

BENCHMARK_MAIN();
