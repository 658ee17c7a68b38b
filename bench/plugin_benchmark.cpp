// Micro-benchmarks of the plug-in's per-frame work: the SD2 byte-order
// conversion against a plain copy of the same bytes, and the cost of one
// WriteAudioPacket call at several frame sizes, for each format.
#include <benchmark/benchmark.h>
#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "QoraMacOS.h"
#include "convert/CSd2FileConvert.h"
#include "tools/HostRecords.h"

namespace {

// A directory of its own for each benchmark, removed with what it holds.
class ScratchDirectory {
public:
    ScratchDirectory() {
        char pattern[] = "/tmp/qora-bench-XXXXXX";
        if (mkdtemp(pattern)) m_path = pattern;
    }
    ~ScratchDirectory() {
        nftw(m_path.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); }, 8,
             FTW_DEPTH | FTW_PHYS);
    }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path = "/tmp";
};

void Sd2ByteOrder(benchmark::State& state) {
    const ScratchDirectory directory;
    libQoraMacOS::CSd2FileConvert converter;
    converter.Create((directory / "order.sd2").c_str(), 44100, 2, ULong32(state.range(0)));
    std::vector<unsigned char> bytes(1 << 20, 0x5A);
    for (auto _ : state) {
        converter.DataProc(bytes.data(), ULong32(bytes.size()));
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}
BENCHMARK(Sd2ByteOrder)->Arg(16)->Arg(24)->Arg(32);

void MemcpyOfTheSameBuffer(benchmark::State& state) {
    std::vector<unsigned char> from(1 << 20, 0x5A), to(1 << 20);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(from.size()));
}
BENCHMARK(MemcpyOfTheSameBuffer);

// One call of stereo 16-bit frames; the file is started afresh now and then
// so that it stays small.
void WriteAudioPacket(benchmark::State& state, FourCC code) {
    const FileFormat& format = GetFileFormats()[code == QORA_FOURCC_CAF ? 0 : 1];
    const ScratchDirectory directory;
    const std::string path = directory / "packets";
    const std::wstring widePath(path.begin(), path.end());
    EncodeParam params = MakeEncodeParam(code, 44100, 2, 16);
    const std::size_t frames = std::size_t(state.range(0));
    std::vector<unsigned char> pcm(frames * 4);
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<unsigned char>(i * 37);
    MEDIA_FRAME frame = MakeAudioFrame(pcm.data(), std::uint32_t(pcm.size()));

    void* handle = format.createMediaFile(widePath.c_str(), &params);
    std::size_t written = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(format.writeAudioPacket(handle, &frame, nullptr));
        if ((written += pcm.size()) > (64u << 20)) {
            state.PauseTiming();
            format.closeMediaFile(handle, nullptr, nullptr);
            handle = format.createMediaFile(widePath.c_str(), &params);
            written = 0;
            state.ResumeTiming();
        }
    }
    format.closeMediaFile(handle, nullptr, nullptr);
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(frames));  // frames
}
BENCHMARK_CAPTURE(WriteAudioPacket, Caf, QORA_FOURCC_CAF)->Arg(1)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK_CAPTURE(WriteAudioPacket, Sd2, QORA_FOURCC_SD2)->Arg(1)->Arg(64)->Arg(1024)->Arg(16384);

}  // namespace

BENCHMARK_MAIN();
