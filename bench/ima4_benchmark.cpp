// Throughput of the IMA 4:1 ADPCM encoder alone, in samples per second, as
// the CAF writer drives it: a batch of packets per call.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "platform/codec/Ima4Codec.h"

namespace {

constexpr std::size_t kPacketsPerCall = 32;

void EncodeMusicLikeSignal(benchmark::State& state) {
    const unsigned channels = unsigned(state.range(0));
    const std::size_t packetsPerCall = std::size_t(state.range(1));
    std::vector<std::int16_t> frames(64 * 1024 * channels);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        frames[i] = std::int16_t(9000 * std::sin(i * 0.013) + 4000 * std::sin(i * 0.37) + 300 * std::sin(i * 1.9));
    }
    platform::ima4::Encoder encoder(channels);
    std::vector<std::uint8_t> packets(encoder.PacketBytes() * packetsPerCall);
    const std::size_t samplesPerCall = 64 * channels * packetsPerCall;
    std::size_t offset = 0;
    for (auto _ : state) {
        encoder.EncodePackets(&frames[offset], packetsPerCall, packets.data());
        benchmark::DoNotOptimize(packets.data());
        offset = (offset + samplesPerCall) % frames.size();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations() * samplesPerCall));  // samples
}
// Channels, packets per call: the writer's batch, and one packet at a time
// (too few channels of packets for the vector path).
BENCHMARK(EncodeMusicLikeSignal)
    ->Args({1, kPacketsPerCall})
    ->Args({2, kPacketsPerCall})
    ->Args({6, kPacketsPerCall})
    ->Args({2, 1});

}  // namespace

BENCHMARK_MAIN();
