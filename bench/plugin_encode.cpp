// Encodes a sound file through the plug-in, as a host would, for timing
// against other encoders; and compares two raw 16-bit files by SNR.
//
//   qora_bench_encode encode PLUGIN IN OUT (caf|sd2)   single-threaded
//   qora_bench_encode snr SOURCE.raw DECODED.raw        s16le, interleaved
#include <dlfcn.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "QoraMacOS.h"
#include "tools/HostRecords.h"
namespace {

int Encode(const char* pluginPath, const char* in, const std::string& out, const std::string& formatName) {
    void* library = dlopen(pluginPath, RTLD_NOW);
    if (!library) return std::fprintf(stderr, "%s\n", dlerror()), 1;
    auto formats = reinterpret_cast<const FileFormat* (*)()>(dlsym(library, "GetFileFormats"))();
    const FileFormat& format = formats[formatName == "caf" ? 0 : 1];

    SF_INFO info{};
    SNDFILE* input = sf_open(in, SFM_READ, &info);
    if (!input) return std::fprintf(stderr, "cannot read %s\n", in), 1;
    EncodeParam params = MakeEncodeParam(format.fourCC, info.samplerate, std::uint32_t(info.channels), 16);
    const std::wstring widePath(out.begin(), out.end());

    const auto start = std::chrono::steady_clock::now();
    void* handle = format.createMediaFile(widePath.c_str(), &params);
    if (!handle) return std::fprintf(stderr, "cannot create %s\n", out.c_str()), 1;
    std::vector<short> frames(4096 * std::size_t(info.channels));
    sf_count_t total = 0;
    for (sf_count_t read; (read = sf_readf_short(input, frames.data(), 4096)) > 0; total += read) {
        std::vector<std::uint8_t> bytes(std::size_t(read) * std::size_t(info.channels) * 2);
        for (std::size_t i = 0; i < bytes.size() / 2; ++i) {  // the host's PCM is little-endian
            bytes[2 * i] = std::uint8_t(frames[i]);
            bytes[2 * i + 1] = std::uint8_t(std::uint16_t(frames[i]) >> 8);
        }
        MEDIA_FRAME frame = MakeAudioFrame(bytes.data(), std::uint32_t(bytes.size()));
        if (format.writeAudioPacket(handle, &frame, nullptr) < 0) return std::fprintf(stderr, "write failed\n"), 1;
    }
    format.closeMediaFile(handle, nullptr, nullptr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sf_close(input);
    std::fprintf(stderr, "%lld frames in %.3f s\n", static_cast<long long>(total), seconds);
    return 0;
}

std::vector<short> ReadRaw(const char* path) {
    std::vector<short> samples;
    if (std::FILE* file = std::fopen(path, "rb")) {
        short buffer[8192];
        for (std::size_t n; (n = std::fread(buffer, 2, 8192, file)) > 0;) samples.insert(samples.end(), buffer, buffer + n);
        std::fclose(file);
    }
    return samples;
}

int Snr(const char* sourcePath, const char* decodedPath) {
    const std::vector<short> source = ReadRaw(sourcePath), decoded = ReadRaw(decodedPath);
    const std::size_t count = std::min(source.size(), decoded.size());
    double signal = 0, noise = 0;
    for (std::size_t i = 0; i < count; ++i) {
        signal += double(source[i]) * source[i];
        noise += (double(source[i]) - decoded[i]) * (double(source[i]) - decoded[i]);
    }
    if (noise == 0) {
        std::printf("inf\n");  // exact, silence included
    } else {
        std::printf("%.3f\n", 10 * std::log10(signal / noise));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && !std::strcmp(argv[1], "encode")) return Encode(argv[2], argv[3], argv[4], argv[5]);
    if (argc == 4 && !std::strcmp(argv[1], "snr")) return Snr(argv[2], argv[3]);
    std::fprintf(stderr, "usage: %s encode PLUGIN IN OUT caf|sd2 | snr SOURCE.raw DECODED.raw\n", argv[0]);
    return 2;
}
