/*
 * Synthesizes a short chord and writes it through the plug-in once for each requested format. The
 * samples are computed a single time; each file is then created, fed in packets and closed through
 * the function pointers of its format. A format that is unknown or fails is counted and the others
 * are still written, so the return value is 1 if any failed and 2 if the directory is unusable.
 */
#include "tools/DemoCommand.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "tools/HostRecords.h"
#include "tools/WidePath.h"

namespace {

constexpr std::uint32_t kRate = 44100, kChannels = 2, kFrames = 2 * kRate, kFramesPerWrite = 4096;

// Two seconds of a chord, each channel an octave apart, as the host's
// little-endian 16-bit PCM.
std::vector<std::uint8_t> TestSignal() {
    const double kPi = 3.14159265358979323846;
    const double tones[] = {220.0, 277.18, 329.63};
    std::vector<std::uint8_t> bytes;
    bytes.reserve(std::size_t(kFrames) * kChannels * 2);
    for (std::uint32_t frame = 0; frame < kFrames; ++frame) {
        for (std::uint32_t channel = 0; channel < kChannels; ++channel) {
            double value = 0;
            // The factor channel + 1 doubles each tone in the second channel: 220 Hz becomes 440
            // Hz.
            for (double tone : tones) value += std::sin(2 * kPi * tone * (channel + 1) * frame / kRate);
            // Three sines add up to at most 3, so dividing by 3 and halving keeps the sample
            // within about 16384, well inside 16 bits. Adding 0.5 before floor rounds to the
            // nearest integer. The step through int16_t keeps the sign as two's complement: -2
            // becomes 0xFFFE and is stored as FE FF.
            const auto sample = std::uint16_t(std::int16_t(std::floor(value / 3 * 0.5 * 32767 + 0.5)));
            bytes.push_back(std::uint8_t(sample));
            bytes.push_back(std::uint8_t(sample >> 8));
        }
    }
    return bytes;
}

// The samples are taken by value because a converter may swap bytes in the buffer it is given, as
// the SD2 one does; sharing one buffer would pass swapped data to the next format.
bool WriteDemo(const FileFormat& format, const std::string& path, std::vector<std::uint8_t> pcm) {
    EncodeParam params = MakeEncodeParam(format.fourCC, kRate, kChannels, 16);
    void* handle = format.createMediaFile(Utf8ToWide(path).c_str(), &params);
    if (!handle) {
        std::fprintf(stderr, "qoraconv: cannot create %s: the plug-in refused it\n", path.c_str());
        return false;
    }
    // 4096 frames of two 16-bit channels make 16384 bytes. The 352800 bytes of the signal thus go
    // out as 21 full packets and a last one of 8736.
    const std::size_t chunk = std::size_t(kFramesPerWrite) * kChannels * 2;
    bool ok = true;
    for (std::size_t offset = 0; ok && offset < pcm.size(); offset += chunk) {
        MEDIA_FRAME frame = MakeAudioFrame(pcm.data() + offset, std::uint32_t(std::min(pcm.size() - offset, chunk)));
        // Only a negative status is a failure, and it ends the loop before the next packet.
        ok = format.writeAudioPacket(handle, &frame, nullptr) >= 0;
    }
    // Reached after a failed write as well, so a handle that was created is always closed.
    format.closeMediaFile(handle, nullptr, nullptr);
    std::fflush(stdout);
    if (!ok) {
        std::fprintf(stderr, "qoraconv: writing %s failed\n", path.c_str());
        return false;
    }
    std::fprintf(stderr, "wrote %s: %u frames, %u channels, %.1f s\n", path.c_str(), kFrames, kChannels,
                 double(kFrames) / kRate);
    return true;
}

}  // namespace

int WriteDemoFiles(const PluginHost& plugin, const std::string& directory, const std::vector<std::string>& formats) {
    // The path goes to the plug-in as given, without being resolved, so a relative one is turned
    // away here.
    if (directory.empty() || directory[0] != '/') {
        std::fprintf(stderr, "qoraconv: demo needs an absolute output directory\n");
        return 2;
    }
    const std::vector<std::uint8_t> pcm = TestSignal();
    int failures = 0;
    for (const std::string& name : formats) {
        const FileFormat* format = plugin.FindByName(name);
        if (!format) {
            std::fprintf(stderr, "qoraconv: the plug-in offers no format '%s'\n", name.c_str());
            ++failures;
        } else if (!WriteDemo(*format, directory + "/demo" + WideToUtf8(format->extension), pcm)) {
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
