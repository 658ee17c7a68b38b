/*
 * Renders a short chord once and writes it through the plug-in in each requested format, as files
 * named "demo" in one directory. WriteDemoFiles resolves all the format names first, then makes
 * the directory, then hands the same samples to WriteDemo for each kind. A format that fails is
 * reported and the others are still tried, with 1 as the status at the end.
 */
#include "tools/qoraconv/commands/DemoCommand.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "tools/qoraconv/commands/Progress.h"
#include "tools/qoraconv/commands/Report.h"
#include "tools/qoraconv/files/Directories.h"
#include "tools/qoraconv/files/PathNames.h"
#include "tools/qoraconv/host/WidePath.h"
#include "tools/qoraconv/writing/AudioSink.h"
#include "tools/qoraconv/writing/OutputWriter.h"

namespace {

// Two seconds at 44100 Hz make 88200 frames, or 352800 bytes of 16-bit stereo.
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
            // The factor (channel + 1) doubles each frequency in the second channel: 220 Hz on the
            // left becomes 440 Hz on the right.
            for (double tone : tones) value += std::sin(2 * kPi * tone * (channel + 1) * frame / kRate);
            // Dividing by 3 keeps the sum of three sines within -1 to 1, and 0.5 halves the level,
            // so a sample stays within about 16384 either way and fits 16 bits. floor(x + 0.5)
            // rounds to nearest, and the unsigned type lets the bytes be split without a sign.
            const auto sample = std::uint16_t(std::int16_t(std::floor(value / 3 * 0.5 * 32767 + 0.5)));
            bytes.push_back(std::uint8_t(sample));
            bytes.push_back(std::uint8_t(sample >> 8));
        }
    }
    return bytes;
}

bool WriteDemo(const FileFormat& format, const std::string& path, std::vector<std::uint8_t> pcm, bool quiet) {
    const AudioShape shape{std::int32_t(kRate), kChannels, 16};
    const OutputKind kind{&format, 0, WideToUtf8(format.extension)};
    Progress noProgress(false);
    std::string error;
    const std::unique_ptr<OutputWriter> output = OutputWriter::Create(path, kind, shape, noProgress, &error);
    if (!output) {
        std::fprintf(stderr, "qoraconv: %s\n", error.c_str());
        return false;
    }
    // 4096 frames of 4 bytes are 16384 bytes, so each write holds whole frames. The signal takes
    // 22 writes, the last one 8736 bytes (2184 frames).
    const std::size_t chunk = std::size_t(kFramesPerWrite) * kChannels * 2;
    std::string failure;
    std::vector<std::uint8_t> part;
    // The first failed write fills `failure` and ends the loop.
    for (std::size_t offset = 0; failure.empty() && offset < pcm.size(); offset += chunk) {
        part.assign(pcm.begin() + long(offset), pcm.begin() + long(std::min(pcm.size(), offset + chunk)));
        output->Write(part, &failure);
    }
    // Finish is called after a failed write too: it takes the failure so far and returns the one
    // to report, empty on success.
    failure = output->Finish(failure);
    if (!failure.empty()) {
        std::fprintf(stderr, "qoraconv: %s\n", failure.c_str());
        return false;
    }
    if (!quiet) ReportWritten(path, kFrames, kChannels, double(kFrames) / kRate);
    return true;
}

}  // namespace

int WriteDemoFiles(const PluginHost& plugin, const std::string& directory, const std::vector<std::string>& formats,
                   bool quiet) {
    // Every format known before the directory is made: a usage error makes nothing.
    std::vector<OutputKind> kinds;
    for (const std::string& name : formats) {
        OutputKind kind;
        // The lookup also finds formats that libsndfile writes, which have no `plugin`. They are
        // refused here because WriteDemo is given `*kind.plugin` below.
        if (!FindOutputKind(plugin, name, &kind) || !kind.plugin) {
            std::fprintf(stderr, "qoraconv: the plug-in offers no format '%s': caf or sd2\n", name.c_str());
            return 2;
        }
        kinds.push_back(kind);
    }
    std::string error;
    const std::string absolute = MakeDirectories(directory, &error);
    if (absolute.empty()) {
        std::fprintf(stderr, "qoraconv: %s\n", error.c_str());
        return 1;
    }
    const auto started = std::chrono::steady_clock::now();
    const std::vector<std::uint8_t> pcm = TestSignal();
    BatchTotals totals;
    totals.total = kinds.size();
    for (const OutputKind& kind : kinds) {
        // WriteDemo has already said what went wrong, so a failure only stays out of the totals,
        // and `done` falling short of `total` gives the status.
        if (!WriteDemo(*kind.plugin, JoinPath(absolute, "demo" + kind.extension), pcm, quiet)) continue;
        ++totals.done;
        totals.frames += kFrames;
        totals.audioSeconds += double(kFrames) / kRate;
    }
    totals.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!quiet && isatty(STDERR_FILENO)) ReportBatch(totals, "written");
    return totals.done == totals.total ? 0 : 1;
}
