// -r through libsoxr: the exact length for every pair of rates, the same
// samples however the reads fall, the output in time with the input, a
// tone above the new Nyquist frequency removed rather than folded, and a
// flat pass band. The measured figures are printed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "tests/tools/processing/ProcessingFixtures.h"
#include "tools/qoraconv/processing/Resampler.h"

namespace {

std::unique_ptr<FrameStage> Resampled(double hertz, std::int32_t from, std::int32_t to, std::uint64_t frames,
                                      unsigned channels = 1) {
    std::string error;
    std::unique_ptr<FrameStage> stage =
        Resample(std::make_unique<ToneStage>(hertz, 0.5, from, frames, channels), to, &error);
    EXPECT_TRUE(stage) << error;
    return stage;
}

// The samples from `skip` frames in, leaving as many at the end: past the
// filter's ringing at the tone's abrupt start and stop.
std::vector<double> Middle(const std::vector<double>& samples, std::size_t skip) {
    return std::vector<double>(samples.begin() + std::ptrdiff_t(skip), samples.end() - std::ptrdiff_t(skip));
}

double Rms(const std::vector<double>& samples) {
    double sum = 0;
    for (double x : samples) sum += x * x;
    return std::sqrt(sum / double(samples.size()));
}

}  // namespace

TEST(Resampler, LengthIsRoundOfFramesTimesNewOverOld) {
    const std::pair<std::int32_t, std::int32_t> pairs[] = {
        {44100, 48000}, {48000, 44100}, {48000, 22050}, {8000, 44100},  {44100, 8000}, {96000, 44100},
        {22050, 96000}, {44100, 44101}, {8000, 192000}, {192000, 8000}, {1000, 1001},
    };
    const std::uint64_t lengths[] = {0, 1, 2, 3, 147, 160, 1001, 44099, 100003};
    for (auto [from, to] : pairs) {
        for (std::uint64_t frames : lengths) {
            const std::unique_ptr<FrameStage> stage = Resampled(440, from, to, frames, 2);
            const std::uint64_t expected = std::uint64_t(std::floor((long double)frames * to / from + 0.5L));
            EXPECT_EQ(stage->expectedFrames, expected) << frames << " at " << from << " to " << to;
            EXPECT_EQ(ReadAll(*stage, 1000).size(), 2 * expected) << frames << " at " << from << " to " << to;
            EXPECT_EQ(ResampledLength(frames, from, to), expected);
        }
    }
}

TEST(Resampler, TheSamplesDoNotDependOnHowTheyAreRead) {
    const std::vector<double> whole = ReadAll(*Resampled(1000, 44100, 48000, 30011), 1 << 20);
    for (std::size_t chunk : {std::size_t(1), std::size_t(7), std::size_t(4096)}) {
        EXPECT_EQ(ReadAll(*Resampled(1000, 44100, 48000, 30011), chunk), whole) << chunk;
    }
}

TEST(Resampler, OutputIsInTimeWithTheInput) {
    // A tone resampled is the same tone computed at the new rate, sample for
    // sample: no delay, no change of level.
    for (auto [from, to] : {std::pair{44100, 48000}, {48000, 44100}, {48000, 22050}}) {
        const std::vector<double> out = ReadAll(*Resampled(1000, from, to, std::uint64_t(from)));
        double worst = 0;
        for (std::size_t i = std::size_t(to) / 10; i < out.size() - std::size_t(to) / 10; ++i) {
            worst = std::max(worst, std::fabs(out[i] - 0.5 * std::sin(2 * M_PI * 1000 * double(i) / to)));
        }
        EXPECT_LT(Decibels(worst / 0.5), -100) << from << " to " << to;
    }
}

TEST(Resampler, ToneAboveTheNewNyquistIsRemovedNotFolded) {
    // 15 kHz at 48 kHz to 22.05 kHz would fold to 7.05 kHz.
    const std::vector<double> out = Middle(ReadAll(*Resampled(15000, 48000, 22050, 2 * 48000)), 22050 / 4);
    const double folded = Decibels(ToneAmplitude(out, 7050, 22050) / 0.5);
    const double residue = Decibels(Rms(out) / (0.5 / std::sqrt(2.0)));
    std::printf("15 kHz at 48 kHz to 22.05 kHz: at 7.05 kHz %.1f dB, all that is left %.1f dB below the tone\n", folded,
                -residue);
    EXPECT_LT(folded, -140);
    EXPECT_LT(residue, -130);
}

TEST(Resampler, PassBandIsFlat) {
    // Tones up to 90% of the lower Nyquist frequency keep their level.
    for (auto [from, to] : {std::pair{44100, 48000}, {48000, 44100}, {96000, 44100}}) {
        double low = 0, high = -1000;
        for (double hertz : {20.0, 100.0, 1000.0, 5000.0, 10000.0, 15000.0, 18000.0, 19845.0}) {
            const std::vector<double> out =
                Middle(ReadAll(*Resampled(hertz, from, to, std::uint64_t(from))), std::size_t(to) / 10);
            const double gain = Decibels(ToneAmplitude(out, hertz, to) / 0.5);
            low = std::min(low, gain);
            high = std::max(high, gain);
        }
        std::printf("%d to %d Hz: pass band to 19.845 kHz within %+.5f .. %+.5f dB\n", from, to, low, high);
        EXPECT_GT(low, -0.01) << from << " to " << to;
        EXPECT_LT(high, 0.01) << from << " to " << to;
    }
}
