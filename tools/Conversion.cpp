#include "tools/Conversion.h"
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

#include "tools/HostRecords.h"
#include "tools/PathNames.h"
#include "tools/WidePath.h"

namespace {

constexpr sf_count_t kFramesPerWrite = 16384;

// Integer PCM keeps its width; floating point and coded audio become 24-bit.
unsigned OutputBits(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
            return 8;
        case SF_FORMAT_PCM_16:
            return 16;
        case SF_FORMAT_PCM_24:
            return 24;
        case SF_FORMAT_PCM_32:
            return 32;
        default:
            return 24;
    }
}

// Why a write through the plug-in failed, as far as the system tells.
std::string WriteFailureReason(const std::string& path) {
    struct statvfs volume;
    if (statvfs(DirectoryPart(path).c_str(), &volume) == 0 && volume.f_bavail == 0) return "disk full";
    struct rlimit limit;
    struct stat status;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && stat(path.c_str(), &status) == 0 &&
        rlim_t(status.st_size) + kFramesPerWrite * 32 > limit.rlim_cur) {
        return "the file-size limit was reached";
    }
    return "write failed";
}

// The host's PCM: interleaved little-endian samples of `bytes` bytes, from
// libsndfile's samples scaled to 32 bits, or its 16-bit ones as they are.
template <unsigned bytes, typename Sample>
void Pack(const Sample* samples, std::size_t count, std::uint8_t* out) {
    constexpr unsigned unused = 8 * unsigned(sizeof(Sample)) - 8 * bytes;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t value = std::uint32_t(std::make_unsigned_t<Sample>(samples[i])) >> unused;
        for (unsigned b = 0; b < bytes; ++b) *out++ = std::uint8_t(value >> (8 * b));
    }
}

// Reads up to `frames` frames and packs them; returns the frames read.
// 16-bit input is read as 16-bit samples, which libsndfile hands over
// without widening.
sf_count_t ReadPacked(SNDFILE* input, sf_count_t frames, unsigned channels, unsigned bits, std::vector<int>* wide,
                      std::vector<short>* narrow, std::vector<std::uint8_t>* out) {
    const std::size_t samples = std::size_t(frames) * channels;
    if (bits == 16) {
        narrow->resize(samples);
        const sf_count_t read = sf_readf_short(input, narrow->data(), frames);
        out->resize(std::size_t(std::max<sf_count_t>(read, 0)) * channels * 2);
        Pack<2>(narrow->data(), out->size() / 2, out->data());
        return read;
    }
    wide->resize(samples);
    const sf_count_t read = sf_readf_int(input, wide->data(), frames);
    const std::size_t count = std::size_t(std::max<sf_count_t>(read, 0)) * channels;
    out->resize(count * (bits / 8));
    switch (bits) {
        case 8:
            Pack<1>(wide->data(), count, out->data());
            break;
        case 24:
            Pack<3>(wide->data(), count, out->data());
            break;
        default:
            Pack<4>(wide->data(), count, out->data());
            break;
    }
    return read;
}

}  // namespace

void RemoveOutput(const std::string& path, const FileFormat& format) {
    std::remove(path.c_str());
    if (format.fourCC == QORA_FOURCC_SD2) std::remove(Sd2SidecarPath(path).c_str());
}

ConversionOutcome Convert(const ConversionJob& job, Progress& progress) {
    ConversionOutcome outcome;
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    SNDFILE* input = sf_open(job.input.c_str(), SFM_READ, &info);
    if (!input) {
        outcome.error = "cannot read input '" + job.input + "': " + sf_strerror(nullptr);
        return outcome;
    }
    sf_command(input, SFC_SET_CLIPPING, nullptr, SF_TRUE);  // floating point beyond full scale saturates
    const unsigned bits = OutputBits(info.format);

    EncodeParam params = MakeEncodeParam(job.format->fourCC, info.samplerate, std::uint32_t(info.channels), bits);
    const std::wstring widePath = Utf8ToWide(job.output);
    void* handle = nullptr;
    progress.Aside([&] { handle = job.format->createMediaFile(widePath.c_str(), &params); });
    if (!handle) {
        sf_close(input);
        outcome.error = "cannot write '" + job.output + "': unsupported format or width (" +
                        std::to_string(info.samplerate) + " Hz, " + std::to_string(info.channels) + " channels, " +
                        std::to_string(bits) + " bits)";
        return outcome;
    }

    const int slot = progress.Add(BaseName(job.input), std::uint64_t(info.frames), info.samplerate);
    std::vector<int> wide;
    std::vector<short> narrow;
    std::vector<std::uint8_t> bytes;
    bool failed = false;
    for (sf_count_t read;
         !failed && (read = ReadPacked(input, kFramesPerWrite, unsigned(info.channels), bits, &wide, &narrow, &bytes)) > 0;) {
        MEDIA_FRAME frame = MakeAudioFrame(bytes.data(), std::uint32_t(bytes.size()));
        failed = job.format->writeAudioPacket(handle, &frame, nullptr) < 0;
        if (!failed) {
            outcome.frames += std::uint64_t(read);
            progress.Update(slot, outcome.frames);
        }
    }
    const std::string reason = failed ? WriteFailureReason(job.output) : std::string();
    progress.Remove(slot);
    progress.Aside([&] { job.format->closeMediaFile(handle, nullptr, nullptr); });
    sf_close(input);
    if (failed) {
        RemoveOutput(job.output, *job.format);
        outcome.error = "writing '" + job.output + "' failed: " + reason;
        return outcome;
    }
    outcome.ok = true;
    outcome.audioSeconds = double(outcome.frames) / info.samplerate;
    return outcome;
}
