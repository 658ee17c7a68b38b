// Throughput of the IMA 4:1 ADPCM encoder alone, in samples per second, as
// the CAF writer drives it: a batch of packets per call; and of its search
// called directly.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "platform/codec/Ima4Chains.h"
#include "platform/codec/Ima4Codec.h"

namespace {

constexpr std::size_t kPacketsPerCall = 32;

std::vector<std::int16_t> MusicLike(std::size_t count) {
    std::vector<std::int16_t> samples(count);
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

// The search called directly: stereo, the writer's batch of packets.
void SearchChains(benchmark::State& state) {
    constexpr unsigned kChannels = 2;
    const std::vector<std::int16_t> samples = MusicLike(64 * kPacketsPerCall * kChannels);
    std::vector<platform::ima4::Chain> chains(kPacketsPerCall * kChannels);
    for (std::size_t k = 0; k < chains.size(); ++k) {
        chains[k].firstSample = (k / kChannels) * 64 * kChannels + k % kChannels;
        chains[k].before = platform::ima4::ChannelState{0, -1};
    }
    for (auto _ : state) {
        platform::ima4::SearchChainsScalar(samples.data(), kChannels, chains.data(), chains.size());
        benchmark::DoNotOptimize(chains.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations() * 64 * kPacketsPerCall * kChannels));
}
BENCHMARK(SearchChains);

// Channels, packets per call: the writer's batch, and one packet at a time.
BENCHMARK(EncodeMusicLikeSignal)
    ->Args({1, kPacketsPerCall})
    ->Args({2, kPacketsPerCall})
    ->Args({6, kPacketsPerCall})
    ->Args({2, 1});

}  // namespace

BENCHMARK_MAIN();
