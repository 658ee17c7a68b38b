// Throughput of the IMA 4:1 ADPCM encoder alone, in samples per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "platform/codec/Ima4Codec.h"

namespace {

void EncodeStereoMusicLikeSignal(benchmark::State& state) {
    const unsigned channels = unsigned(state.range(0));
    std::vector<std::int16_t> frames(64 * 1024 * channels);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        frames[i] = std::int16_t(9000 * std::sin(i * 0.013) + 4000 * std::sin(i * 0.37) + 300 * std::sin(i * 1.9));
    }
    platform::ima4::Encoder encoder(channels);
    std::vector<std::uint8_t> packet(encoder.PacketBytes());
    std::size_t offset = 0;
    for (auto _ : state) {
        encoder.EncodePacket(&frames[offset], packet.data());
        benchmark::DoNotOptimize(packet.data());
        offset = (offset + 64 * channels) % frames.size();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * 64 * channels);  // samples
}
BENCHMARK(EncodeStereoMusicLikeSignal)->Arg(1)->Arg(2)->Arg(6);

}  // namespace

BENCHMARK_MAIN();
