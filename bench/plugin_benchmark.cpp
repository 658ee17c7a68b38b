// Micro-benchmarks of the plug-in's per-frame work: the SD2 byte-order
// conversion against a plain copy of the same bytes, the cost of one
// WriteAudioPacket call at several frame sizes, for each format, and the
// machine's price of the system calls a small call makes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "QoraMacOS.h"
#include "convert/CSd2FileConvert.h"
#include "platform/fileio/SystemCalls.h"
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

// The handle a benchmark writes through, its file started afresh, outside
// the timing, whenever 64 MB have gone into it, so that it stays small.
class FreshFile {
public:
    FreshFile(const FileFormat& format, const std::string& path, const EncodeParam& params)
        : m_format(format), m_path(path.begin(), path.end()), m_params(params) {
        m_handle = m_format.createMediaFile(m_path.c_str(), &m_params);
    }
    ~FreshFile() { m_format.closeMediaFile(m_handle, nullptr, nullptr); }
    FreshFile(const FreshFile&) = delete;
    FreshFile& operator=(const FreshFile&) = delete;

    void Write(benchmark::State& state, MEDIA_FRAME* frame) {
        benchmark::DoNotOptimize(m_format.writeAudioPacket(m_handle, frame, nullptr));
        if ((m_written += frame->dataSize) > (64u << 20)) {
            state.PauseTiming();
            m_format.closeMediaFile(m_handle, nullptr, nullptr);
            m_handle = m_format.createMediaFile(m_path.c_str(), &m_params);
            m_written = 0;
            state.ResumeTiming();
        }
    }

private:
    const FileFormat& m_format;
    const std::wstring m_path;
    EncodeParam m_params;
    void* m_handle;
    std::size_t m_written = 0;
};

// One call of stereo 16-bit frames.
void WriteAudioPacket(benchmark::State& state, FourCC code) {
    const FileFormat& format = GetFileFormats()[code == QORA_FOURCC_CAF ? 0 : 1];
    const ScratchDirectory directory;
    const std::size_t frames = std::size_t(state.range(0));
    std::vector<unsigned char> pcm(frames * 4);
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<unsigned char>(i * 37);
    MEDIA_FRAME frame = MakeAudioFrame(pcm.data(), std::uint32_t(pcm.size()));
    {
        FreshFile file(format, directory / "packets", MakeEncodeParam(code, 44100, 2, 16));
        for (auto _ : state) file.Write(state, &frame);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(frames));  // frames
}
BENCHMARK_CAPTURE(WriteAudioPacket, Caf, QORA_FOURCC_CAF)->Arg(1)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK_CAPTURE(WriteAudioPacket, Sd2, QORA_FOURCC_SD2)->Arg(1)->Arg(64)->Arg(1024)->Arg(16384);

// A host's calls of a given size into one CAF file of music-like 16-bit
// audio (tones beating against each other), stereo at 44.1 kHz or six
// channels at 48 kHz; arguments: frames per call, channels. Reports microseconds per call and
// how many times faster than real time the calls keep up. `CafCallSizesWithoutTheDisk`
// makes the same calls with every write the file takes answered at once, as
// if made: what is left is the library's own work, apart from what the
// machine's system calls cost.
void CafCalls(benchmark::State& state, bool withoutTheDisk) {
    const platform::SystemCalls saved = platform::Os();
    if (withoutTheDisk) platform::Os().pwrite = [](int, const void*, size_t size, off_t) { return ssize_t(size); };
    const FileFormat& format = GetFileFormats()[0];
    const ScratchDirectory directory;
    const std::size_t frames = std::size_t(state.range(0));
    const unsigned channels = unsigned(state.range(1));
    const int rate = channels == 2 ? 44100 : 48000;
    // A second of audio, handed over call after call from where the last ended.
    const std::size_t second = std::size_t(rate);
    std::vector<unsigned char> pcm((second + frames) * channels * 2);
    for (std::size_t f = 0; f < second + frames; ++f) {
        for (unsigned c = 0; c < channels; ++c) {
            const std::size_t t = f % second;
            const double value = 0.4 * std::sin(t * 0.0313 * (c + 1)) + 0.25 * std::sin(t * 0.2071 + c);
            const auto sample = std::int16_t(32767 * value);
            pcm[(f * channels + c) * 2] = static_cast<unsigned char>(sample);
            pcm[(f * channels + c) * 2 + 1] = static_cast<unsigned char>(std::uint16_t(sample) >> 8);
        }
    }
    {
        FreshFile file(format, directory / "calls.caf", MakeEncodeParam(QORA_FOURCC_CAF, rate, channels, 16));
        std::size_t at = 0;
        for (auto _ : state) {
            MEDIA_FRAME frame = MakeAudioFrame(&pcm[at * channels * 2], std::uint32_t(frames * channels * 2));
            file.Write(state, &frame);
            at = (at + frames) % second;
        }
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(frames));
    state.counters["us_per_call"] =
        benchmark::Counter(double(state.iterations()) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_real_time"] =
        benchmark::Counter(double(state.iterations()) * double(frames) / rate, benchmark::Counter::kIsRate);
    platform::Os() = saved;
}
void CafCallSizes(benchmark::State& state) { CafCalls(state, false); }
void CafCallSizesWithoutTheDisk(benchmark::State& state) { CafCalls(state, true); }
BENCHMARK(CafCallSizes)->ArgsProduct({{1, 16, 64, 4096}, {2, 6}});
BENCHMARK(CafCallSizesWithoutTheDisk)->ArgsProduct({{1, 64, 4096}, {2, 6}});

// What this machine charges for the system calls a small call makes, apart
// from the library: a bare one (getppid; argument 0), and a 24-byte write
// over bytes a file holds, as the packet table's is (argument 1). A CAF
// call makes two writes.
void SystemCallPrices(benchmark::State& state) {
    const ScratchDirectory directory;
    const int file = open((directory / "prices").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    const unsigned char bytes[24] = {};
    if (file < 0 || pwrite(file, bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) {
        if (file >= 0) close(file);
        return state.SkipWithError("no scratch file");
    }
    for (auto _ : state) {
        if (state.range(0) == 0) {
            benchmark::DoNotOptimize(getppid());
        } else {
            benchmark::DoNotOptimize(pwrite(file, bytes, sizeof bytes, 0));
        }
    }
    close(file);
}
BENCHMARK(SystemCallPrices)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
