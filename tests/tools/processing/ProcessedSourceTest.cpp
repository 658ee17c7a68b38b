// When processing happens, and when dither: a source passes untouched when
// nothing is asked and nothing narrows; processing that keeps the input's
// values (a trim, a copied channel) keeps them bit for bit; dither comes
// in exactly where bits are dropped or new values are made.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/tools/processing/ProcessingFixtures.h"
#include "tools/qoraconv/processing/ProcessedSource.h"

namespace {

// A slow ramp of 24-bit values through every fraction of a 16-bit step.
std::vector<std::int32_t> Ramp24(std::size_t count, unsigned channels = 1) {
    std::vector<std::int32_t> samples;
    for (std::size_t i = 0; i < count * channels; ++i) samples.push_back(std::int32_t(i * 37 % 1000003) - 500000);
    return samples;
}

std::vector<std::int32_t> Processed(const std::vector<std::int32_t>& samples, unsigned bits, unsigned channels,
                                    const ProcessingRequest& request, OutputSamples output) {
    std::string error;
    std::unique_ptr<AudioSource> source =
        Process(std::make_unique<MemorySource>(samples, bits, channels, 44100), request, output, &error);
    EXPECT_TRUE(source) << error;
    return source ? ReadAll(*source) : std::vector<std::int32_t>{};
}

// 24-bit to 16 by rounding, a half up.
std::int32_t Rounded16(std::int32_t value) { return std::min((value + 128) >> 8, 32767); }

}  // namespace

TEST(ProcessedSource, NothingAskedAndNothingNarrowedLeavesTheSourceItself) {
    for (unsigned outputBits : {16u, 24u, 32u}) {
        auto source = std::make_unique<MemorySource>(std::vector<std::int32_t>(10, 7), 16, 1, 44100);
        AudioSource* const given = source.get();
        ProcessingRequest request;
        request.channels = 1;         // as it is
        request.rate = 44100;         // as it is
        request.start = TimePoint{};  // from the start
        std::string error;
        EXPECT_EQ(Process(std::move(source), request, {outputBits, false}, &error).get(), given) << outputBits;
    }
}

TEST(ProcessedSource, TrimsAndCopiesKeepTheInputBitForBit) {
    const std::vector<std::int32_t> samples = Ramp24(5000);
    ProcessingRequest trim;
    trim.start = TimePoint{0, 10000000};     // 441 frames
    trim.duration = TimePoint{0, 50000000};  // 2205 frames
    EXPECT_EQ(Processed(samples, 24, 1, trim, {24, false}),
              std::vector<std::int32_t>(samples.begin() + 441, samples.begin() + 441 + 2205));

    ProcessingRequest copy;
    copy.channels = 2;
    std::vector<std::int32_t> doubled;
    for (std::int32_t value : samples) doubled.insert(doubled.end(), {value, value});
    EXPECT_EQ(Processed(samples, 24, 1, copy, {24, false}), doubled);
}

TEST(ProcessedSource, NarrowingIsDitheredUnlessTurnedOff) {
    const std::vector<std::int32_t> samples = Ramp24(20000);
    std::vector<std::int32_t> rounded;
    for (std::int32_t value : samples) rounded.push_back(Rounded16(value));

    ProcessingRequest noDither;
    noDither.dither = false;
    EXPECT_EQ(Processed(samples, 24, 1, noDither, {16, false}), rounded);

    const std::vector<std::int32_t> dithered = Processed(samples, 24, 1, {}, {16, false});
    ASSERT_EQ(dithered.size(), rounded.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < dithered.size(); ++i) {
        ASSERT_LE(std::abs(dithered[i] - rounded[i]), 1) << i;
        differing += dithered[i] != rounded[i];
    }
    // Of a triangle over ±1 step, a quarter moves a value that sits on a
    // step; one between steps moves more often.
    EXPECT_GT(differing, dithered.size() / 5);
    EXPECT_EQ(Processed(samples, 24, 1, {}, {16, false}), dithered);  // the same each time
}

TEST(ProcessedSource, NewValuesAreDitheredAtTheInputsOwnWidth) {
    // The average of two 16-bit channels falls between steps: dithered at
    // 16 bits, rounded with --no-dither, as it is in floating point.
    std::vector<std::int32_t> stereo;
    for (int i = 0; i < 10000; ++i) stereo.insert(stereo.end(), {i % 1000, i % 1000 + 1});
    ProcessingRequest mono;
    mono.channels = 1;
    const std::vector<std::int32_t> dithered = Processed(stereo, 16, 2, mono, {16, false});
    mono.dither = false;
    const std::vector<std::int32_t> rounded = Processed(stereo, 16, 2, mono, {16, false});
    ASSERT_EQ(rounded.size(), 10000u);
    double mean = 0;
    for (std::size_t i = 0; i < rounded.size(); ++i) {
        EXPECT_EQ(rounded[i], int(i % 1000) + 1) << i;  // x + 0.5, a half rounded up
        ASSERT_LE(std::abs(dithered[i] - (int(i % 1000) + 0.5)), 1.5) << i;
        mean += dithered[i] - (int(i % 1000) + 0.5);
    }
    EXPECT_NEAR(mean / 10000, 0.0, 0.02);  // unbiased, where rounding is half a step off
    EXPECT_NE(dithered, rounded);
}

TEST(ProcessedSource, FloatingPointOutputIsNeverDithered) {
    const std::vector<std::int32_t> samples = Ramp24(1000);
    ProcessingRequest mono;
    mono.channels = 1;
    std::vector<std::int32_t> stereo;
    for (std::int32_t value : samples) stereo.insert(stereo.end(), {value, value});
    std::string error;
    std::unique_ptr<AudioSource> source =
        Process(std::make_unique<MemorySource>(stereo, 24, 2, 44100), mono, {32, true}, &error);
    ASSERT_TRUE(source);
    EXPECT_TRUE(source->floating);
    std::vector<std::uint8_t> pcm;
    ASSERT_EQ(source->Read(1000, &pcm), 1000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        float value;
        std::memcpy(&value, &pcm[4 * i], 4);
        ASSERT_EQ(double(value), samples[i] / 8388608.0) << i;
    }
}

TEST(ProcessedSource, AChannelCountWithoutAMixIsRefused) {
    ProcessingRequest two;
    two.channels = 2;
    std::string error;
    EXPECT_FALSE(Process(std::make_unique<MemorySource>(Ramp24(10, 4), 16, 4, 44100), two, {16, false}, &error));
    EXPECT_NE(error.find("4 channels into 2"), std::string::npos) << error;
}

TEST(ProcessedSource, AnInputShorterThanItsHeaderIsCutShortInItsOwnFrames) {
    // 1000 frames of a header's 1500, resampled: the output's count is what
    // was made, and the input is cut short; a trim that stops within the
    // frames it holds never sees the end, and is not.
    struct Case {
        std::optional<TimePoint> duration;
        bool cutShort;
        std::uint64_t frames;
    };
    const Case cases[] = {{std::nullopt, true, 2000}, {TimePoint{0, 10000000}, false, 882}};
    for (const Case& c : cases) {
        auto input = std::make_unique<MemorySource>(std::vector<std::int32_t>(1000, 100), 16, 1, 44100);
        input->declaredFrames = 1500;
        ProcessingRequest request;
        request.rate = 88200;
        request.duration = c.duration;
        std::string error;
        std::unique_ptr<AudioSource> source = Process(std::move(input), request, {16, false}, &error);
        ASSERT_TRUE(source) << error;
        EXPECT_EQ(source->declaredFrames, c.duration ? 882u : 3000u);  // as the header promises, until the end
        EXPECT_EQ(ReadAll(*source).size(), c.frames);
        EXPECT_EQ(source->cutShort, c.cutShort);
        EXPECT_EQ(source->declaredFrames, c.frames);
    }
}
