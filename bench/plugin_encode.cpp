// Encodes a sound file through the plug-in, as a host would, for timing
// against other encoders; and compares two raw 16-bit files by SNR.
//
//   qora_bench_encode encode PLUGIN IN OUT (caf|sd2)   single-threaded
//   qora_bench_encode snr SOURCE.raw DECODED.raw        s16le, interleaved
//   qora_bench_encode segsnr SOURCE.raw DECODED.raw     the same, per 1024 samples
//   qora_bench_encode restart FILE.caf OUT.raw          an IMA4 CAF decoded restarting
//                                                       from every packet's header
#include <dlfcn.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "QoraMacOS.h"
#include "platform/codec/Ima4Codec.h"
#include "tools/HostRecords.h"
namespace {

// Returns 0 once the file is closed and 1 on a failure, with the reason on stderr. The clock runs
// from creating the output to closing it, so reading and repacking the input count too, while
// loading the plug-in and opening the input do not.
int Encode(const char* pluginPath, const char* in, const std::string& out, const std::string& formatName) {
    void* library = dlopen(pluginPath, RTLD_NOW);
    // The comma operator prints the message, drops its result and returns 1; the other failure
    // returns work the same way.
    if (!library) return std::fprintf(stderr, "%s\n", dlerror()), 1;
    auto formats = reinterpret_cast<const FileFormat* (*)()>(dlsym(library, "GetFileFormats"))();
    const FileFormat& format = formats[formatName == "caf" ? 0 : 1];

    SF_INFO info{};
    SNDFILE* input = sf_open(in, SFM_READ, &info);
    if (!input) return std::fprintf(stderr, "cannot read %s\n", in), 1;
    // The plug-in is told 16 bits whatever the input's own sample width, because sf_readf_short
    // below converts each sample to a short.
    EncodeParam params = MakeEncodeParam(format.fourCC, info.samplerate, std::uint32_t(info.channels), 16);
    const std::wstring widePath(out.begin(), out.end());

    const auto start = std::chrono::steady_clock::now();
    void* handle = format.createMediaFile(widePath.c_str(), &params);
    if (!handle) return std::fprintf(stderr, "cannot create %s\n", out.c_str()), 1;
    std::vector<short> frames(4096 * std::size_t(info.channels));
    sf_count_t total = 0;
    // libsndfile counts frames here, not samples, which is why the buffer holds 4096 times the
    // channel count.
    for (sf_count_t read; (read = sf_readf_short(input, frames.data(), 4096)) > 0; total += read) {
        // Sized to what was read, so the last call hands over only real audio: 10000 frames go out
        // as 4096, 4096 and 1808.
        std::vector<std::uint8_t> bytes(std::size_t(read) * std::size_t(info.channels) * 2);
        for (std::size_t i = 0; i < bytes.size() / 2; ++i) {  // the host's PCM is little-endian
            bytes[2 * i] = std::uint8_t(frames[i]);
            // Sample -2 is 0xFFFE and goes out as FE, FF.
            bytes[2 * i + 1] = std::uint8_t(std::uint16_t(frames[i]) >> 8);
        }
        MEDIA_FRAME frame = MakeAudioFrame(bytes.data(), std::uint32_t(bytes.size()));
        if (format.writeAudioPacket(handle, &frame, nullptr) < 0) return std::fprintf(stderr, "write failed\n"), 1;
    }
    // Closed before the clock is read, so that work the plug-in leaves until closing is timed as
    // well.
    format.closeMediaFile(handle, nullptr, nullptr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sf_close(input);
    std::fprintf(stderr, "%lld frames in %.3f s\n", static_cast<long long>(total), seconds);
    return 0;
}

// A file that cannot be opened gives an empty vector. Samples are taken in the machine's own byte
// order, and an odd last byte is dropped because fread counts whole 2-byte items.
std::vector<short> ReadRaw(const char* path) {
    std::vector<short> samples;
    if (std::FILE* file = std::fopen(path, "rb")) {
        short buffer[8192];
        for (std::size_t n; (n = std::fread(buffer, 2, 8192, file)) > 0;) samples.insert(samples.end(), buffer, buffer + n);
        std::fclose(file);
    }
    return samples;
}

// Compares sample by sample from the start, with no alignment and all channels pooled, up to the
// shorter length. A source of constant 1000 decoded as 1010 gives 1000000 / 100 per sample, or 40
// dB.
int Snr(const char* sourcePath, const char* decodedPath) {
    const std::vector<short> source = ReadRaw(sourcePath), decoded = ReadRaw(decodedPath);
    const std::size_t count = std::min(source.size(), decoded.size());
    double signal = 0, noise = 0;
    for (std::size_t i = 0; i < count; ++i) {
        signal += double(source[i]) * source[i];
        // The difference is taken in double: it can reach 65535, whose square does not fit in a
        // 32-bit int.
        noise += (double(source[i]) - decoded[i]) * (double(source[i]) - decoded[i]);
    }
    if (noise == 0) {
        std::printf("inf\n");  // exact, silence included
    } else {
        std::printf("%.3f\n", 10 * std::log10(signal / noise));
    }
    return 0;
}

// Segmental SNR: the mean of each 1024-sample segment's SNR, each held
// within -10 to 80 dB (an exact segment counts 80); silent segments of the
// source are left out. Weighs quiet passages as loud ones.
int SegmentalSnr(const char* sourcePath, const char* decodedPath) {
    const std::vector<short> source = ReadRaw(sourcePath), decoded = ReadRaw(decodedPath);
    const std::size_t count = std::min(source.size(), decoded.size());
    constexpr std::size_t kSegment = 1024;
    double sum = 0;
    std::size_t segments = 0;
    // Segments count interleaved samples, so one spans 512 stereo frames. An incomplete last
    // segment is left out: 2500 samples make two segments and 452 go unused.
    for (std::size_t begin = 0; begin + kSegment <= count; begin += kSegment) {
        double signal = 0, noise = 0;
        for (std::size_t i = begin; i < begin + kSegment; ++i) {
            signal += double(source[i]) * source[i];
            noise += (double(source[i]) - decoded[i]) * (double(source[i]) - decoded[i]);
        }
        if (signal == 0) continue;
        const double db = noise == 0 ? 80 : 10 * std::log10(signal / noise);
        // Limits how far one segment can pull the mean: 95, 40 and -30 dB count as 80, 40 and -10,
        // averaging 36.67.
        sum += std::max(-10.0, std::min(80.0, db));
        ++segments;
    }
    // Reached when every whole segment of the source is silent or the shorter file has under 1024
    // samples; it also avoids dividing by zero.
    if (segments == 0) {
        std::printf("inf\n");
    } else {
        std::printf("%.3f\n", sum / double(segments));
    }
    return 0;
}

// The caller checks that the bytes exist; size is at most 8. Bytes 00 00 01 02 give 258.
std::uint64_t BigEndian(const std::vector<std::uint8_t>& bytes, std::size_t at, unsigned size) {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i) value = value << 8 | bytes[at + i];
    return value;
}

// Decodes an IMA4 CAF as a decoder that restarts from every packet's header
// does: the header's predictor and step index, whatever it held before.
int DecodeRestarting(const char* cafPath, const char* outPath) {
    std::vector<std::uint8_t> bytes;
    if (std::FILE* file = std::fopen(cafPath, "rb")) {
        std::uint8_t buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(file);
    }
    unsigned channels = 0;
    std::size_t data = 0, dataEnd = 0;
    // Skips the 8-byte CAF file header, then walks the chunks, each a 4-byte type and an 8-byte
    // size ahead of its body.
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const std::uint64_t type = BigEndian(bytes, at, 4);
        const std::int64_t size = std::int64_t(BigEndian(bytes, at + 4, 8));
        const std::size_t body = at + 12;
        if (type == 0x64657363 && body + 32 <= bytes.size()) channels = unsigned(BigEndian(bytes, body + 24, 4));  // 'desc': mChannelsPerFrame
        if (type == 0x64617461) {  // 'data': an edit count, then the packets; -1: to the end of the file
            data = body + 4;
            // The chunk size includes the edit count, so the end is measured from body, not from
            // data.
            dataEnd = size < 0 ? bytes.size() : std::min(bytes.size(), body + std::size_t(size));
            break;
        }
        // Without a length the next chunk cannot be found.
        if (size < 0) break;
        at = body + std::size_t(size);
    }
    // Zero can mean "not found" because a data chunk's packets start well past the file header.
    // The walk stops at the data chunk, so the channel count must come before it.
    if (channels == 0 || data == 0) return std::fprintf(stderr, "%s: no IMA4 packets\n", cafPath), 1;
    const std::size_t packetBytes = platform::ima4::kBytesPerChannelPacket * std::size_t(channels);
    std::vector<std::int16_t> samples;
    for (std::size_t packet = data; packet + packetBytes <= dataEnd; packet += packetBytes) {
        const std::size_t first = samples.size();
        // Grown first because each channel's 64 samples are filled in turn, a channel count apart.
        samples.resize(first + 64 * std::size_t(channels));
        for (unsigned channel = 0; channel < channels; ++channel) {
            const std::uint8_t* in = &bytes[packet + channel * platform::ima4::kBytesPerChannelPacket];
            const unsigned header = unsigned(in[0]) << 8 | in[1];
            // The top 9 bits are the predictor, sign restored by the 16-bit cast, and the low 7
            // the step index, capped because they can reach 127. 0x1234 gives 4608 and 52; 0xFF85
            // gives -128 and 5.
            platform::ima4::ChannelState state{std::int32_t(std::int16_t(header & 0xFF80)),
                                               std::min<std::int32_t>(std::int32_t(header & 0x7F), platform::ima4::kMaxStepIndex)};
            for (unsigned t = 0; t < 64; ++t) {
                // The low nibble comes first: byte 0xA3 yields 3, then 10.
                const unsigned nibble = (in[2 + t / 2] >> (t % 2 * 4)) & 15;
                samples[first + t * channels + channel] = std::int16_t(platform::ima4::ExpandNibble(state, nibble));
            }
        }
    }
    std::FILE* out = std::fopen(outPath, "wb");
    if (!out) return std::fprintf(stderr, "cannot write %s\n", outPath), 1;
    for (std::int16_t sample : samples) {  // little-endian, as the raw files here are
        std::fputc(std::uint16_t(sample) & 0xFF, out);
        std::fputc(std::uint16_t(sample) >> 8, out);
    }
    // Closing flushes buffered bytes, so a write that fails only then still gives status 1.
    return std::fclose(out) == 0 ? 0 : 1;
}

}  // namespace

// Each mode needs its exact argument count. Anything else prints the usage and returns 2, apart
// from the 1 of a run that failed.
int main(int argc, char** argv) {
    if (argc == 6 && !std::strcmp(argv[1], "encode")) return Encode(argv[2], argv[3], argv[4], argv[5]);
    if (argc == 4 && !std::strcmp(argv[1], "snr")) return Snr(argv[2], argv[3]);
    if (argc == 4 && !std::strcmp(argv[1], "segsnr")) return SegmentalSnr(argv[2], argv[3]);
    if (argc == 4 && !std::strcmp(argv[1], "restart")) return DecodeRestarting(argv[2], argv[3]);
    std::fprintf(stderr, "usage: %s encode PLUGIN IN OUT caf|sd2 | snr|segsnr SOURCE.raw DECODED.raw | restart IN.caf OUT.raw\n", argv[0]);
    return 2;
}
