/*
 * Decides whether the numbers in a CAF or SD2 header can be worked with, and words the refusal.
 * Each check returns its reason as text, empty for acceptance, and the two format checks pass on
 * the first reason they meet. OpenCaf and OpenSd2 call them before they divide by header fields or
 * round the rate.
 */
#include "tools/qoraconv/reading/HeaderChecks.h"

#include <cmath>
#include <cstdio>

#include "tools/readers/Ima4Decoder.h"

namespace {

constexpr double kHighestRate = 2147483647.0;

std::string RateText(double rate) {
    char text[32];
    // %g keeps huge rates short: 1e30 prints as 1e+30, well within `text`.
    std::snprintf(text, sizeof text, "%g", rate);
    return text;
}

}  // namespace

std::string RateProblem(double rate) {
    if (std::isnan(rate)) return "its rate is not a number";
    // Compared before any conversion: a double beyond the int32 range has no
    // defined conversion to it.
    if (!(rate >= 0.5)) return "its rate of " + RateText(rate) + " Hz is none";
    // The half matches the rounding in WholeHertz: 2147483647.4 still rounds down to the largest
    // int32, while 2147483647.5 would round to one beyond it.
    if (!(rate < kHighestRate + 0.5)) return "its rate of " + RateText(rate) + " Hz is beyond 2147483647 Hz";
    return {};
}

std::int32_t WholeHertz(double rate) { return std::int32_t(std::floor(rate + 0.5)); }

std::string ChannelsProblem(std::uint64_t channels) {
    if (channels == 0) return "it holds no channels";
    if (channels > kMaxChannels) {
        return "it holds " + std::to_string(channels) + " channels; qoraconv reads at most " + std::to_string(kMaxChannels);
    }
    return {};
}

std::string CafHeaderProblem(const readers::CafFile& caf) {
    if (std::string problem = RateProblem(caf.sampleRate); !problem.empty()) return problem;
    if (std::string problem = ChannelsProblem(caf.channels); !problem.empty()) return problem;
    // Channels are at least 1 by now, so a matching bytesPerPacket is not zero when OpenCaf
    // divides by it. The product is taken in 64 bits so that it cannot wrap.
    if (caf.formatId == readers::kCafIma4 &&
        (caf.framesPerPacket != readers::kIma4FramesPerPacket ||
         std::uint64_t(caf.bytesPerPacket) != std::uint64_t(readers::kIma4BytesPerChannel) * caf.channels)) {
        return "its IMA4 stream description is inconsistent";
    }
    if (caf.hasPacketTable) {
        // An unfinished file's table may count -1 frames, "not yet known";
        // a finished one's counts are never negative.
        const bool finished = caf.dataSize >= 0;
        // A negative validFrames that passes in an unfinished file is taken as 0 frames by
        // OpenCaf.
        if (caf.packets < 0 || caf.primingFrames < 0 || caf.remainderFrames < 0 || (finished && caf.validFrames < 0)) {
            return "its packet table gives a negative count";
        }
    }
    return {};
}

std::string Sd2ShapeProblem(const readers::Sd2Shape& shape) {
    // OpenSd2 divides the file size by sampleBytes times channels, so neither may be 0.
    if (shape.sampleBytes < 1 || shape.sampleBytes > 4) {
        return "its resource fork gives no sample size of 1 to 4 bytes";
    }
    if (std::string problem = RateProblem(shape.sampleRate); !problem.empty()) return problem;
    return ChannelsProblem(shape.channels);
}
