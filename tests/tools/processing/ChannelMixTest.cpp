// -c: each matrix through the stage, by impulses in one input channel at a
// time (the column of gains it meets), and the counts without one refused.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/tools/processing/ProcessingFixtures.h"
#include "tools/qoraconv/processing/ChannelMix.h"
#include "tools/qoraconv/processing/SourceFrames.h"

namespace {

// What each output channel makes of a full-scale step of 0.5 in each input
// channel alone: rows of outputs, columns of inputs.
std::vector<std::vector<double>> Columns(unsigned inputs, unsigned outputs) {
    std::vector<std::int32_t> samples(inputs * inputs, 0);
    for (unsigned c = 0; c < inputs; ++c) samples[c * inputs + c] = 1 << 22;  // 0.5 of 24-bit full scale
    MemorySource source(samples, 24, inputs, 48000);
    std::string error;
    const std::optional<MixMatrix> matrix = MixFor(inputs, outputs, &error);
    EXPECT_TRUE(matrix) << error;
    if (!matrix) return {};
    SourceProgress progress;
    const std::unique_ptr<FrameStage> mix = Mix(ReadSourceFrames(source, &progress), *matrix);
    EXPECT_EQ(mix->channels, outputs);
    const std::vector<double> out = ReadAll(*mix);
    EXPECT_EQ(out.size(), std::size_t(inputs) * outputs);
    std::vector<std::vector<double>> gains(outputs, std::vector<double>(inputs));
    for (unsigned frame = 0; frame < inputs; ++frame) {
        for (unsigned o = 0; o < outputs; ++o) gains[o][frame] = out[frame * outputs + o] / 0.5;
    }
    return gains;
}

void ExpectGains(const std::vector<std::vector<double>>& got, const std::vector<std::vector<double>>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t o = 0; o < want.size(); ++o) {
        for (std::size_t i = 0; i < want[o].size(); ++i) EXPECT_NEAR(got[o][i], want[o][i], 1e-12) << o << "," << i;
    }
}

}  // namespace

TEST(ChannelMix, OneChannelIsTheAverage) {
    ExpectGains(Columns(2, 1), {{0.5, 0.5}});
    ExpectGains(Columns(6, 1), {{1 / 6.0, 1 / 6.0, 1 / 6.0, 1 / 6.0, 1 / 6.0, 1 / 6.0}});
    ExpectGains(Columns(7, 1), {std::vector<double>(7, 1 / 7.0)});
}

TEST(ChannelMix, TwoFromOneAreCopiesOnTheInputsGrid) {
    ExpectGains(Columns(1, 2), {{1.0}, {1.0}});
    std::string error;
    EXPECT_TRUE(MixFor(1, 2, &error)->copies);
    EXPECT_FALSE(MixFor(2, 1, &error)->copies);
}

TEST(ChannelMix, TwoFromFivePointOneTakeCentreAndSurroundsThreeDecibelsDownWithoutTheLfe) {
    const double side = std::sqrt(0.5), scale = 1 / (1 + 2 * side);
    //                 L      R      C             LFE  Ls            Rs
    ExpectGains(Columns(6, 2),
                {{scale, 0, side * scale, 0, side * scale, 0}, {0, scale, side * scale, 0, 0, side * scale}});
    // Every channel at full scale at once stays within full scale.
    std::string error;
    const MixMatrix matrix = *MixFor(6, 2, &error);
    for (unsigned o = 0; o < 2; ++o) {
        double sum = 0;
        for (unsigned i = 0; i < 6; ++i) sum += matrix.gains[o * 6 + i];
        EXPECT_NEAR(sum, 1.0, 1e-12);
    }
}

TEST(ChannelMix, CountsWithoutAMatrixAreRefusedByName) {
    for (auto [inputs, outputs] : {std::pair{3u, 2u}, {4u, 2u}, {8u, 2u}, {1u, 3u}, {2u, 6u}}) {
        std::string error;
        EXPECT_FALSE(MixFor(inputs, outputs, &error)) << inputs << " to " << outputs;
        EXPECT_NE(error.find(std::to_string(inputs) + " channels into " + std::to_string(outputs)), std::string::npos)
            << error;
    }
}
