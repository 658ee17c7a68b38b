// Triangular dither: its own distribution, the unbiased rounding it gives
// a signal between two steps, and the same numbers on every run.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/tools/processing/ProcessingFixtures.h"
#include "tools/qoraconv/processing/PcmQuantiser.h"
#include "tools/qoraconv/processing/TpdfDither.h"

TEST(TpdfDither, IsTriangularOverPlusMinusOneStep) {
    TpdfDither dither;
    const int n = 1000000;
    double sum = 0, squares = 0, lowest = 0, highest = 0;
    int inner = 0;  // within half a step: 3/4 of a triangle over (-1, 1)
    for (int i = 0; i < n; ++i) {
        const double x = dither.Next();
        sum += x;
        squares += x * x;
        lowest = std::min(lowest, x);
        highest = std::max(highest, x);
        inner += std::fabs(x) < 0.5;
    }
    EXPECT_GT(lowest, -1.0);
    EXPECT_LT(highest, 1.0);
    EXPECT_LT(lowest, -0.99);
    EXPECT_GT(highest, 0.99);
    EXPECT_NEAR(sum / n, 0.0, 0.002);
    EXPECT_NEAR(squares / n, 1.0 / 6, 0.002);  // the variance of the sum of two uniform steps
    EXPECT_NEAR(double(inner) / n, 0.75, 0.002);
}

TEST(TpdfDither, ASignalBetweenStepsKeepsItsLevelOnAverageWhereRoundingLosesIt) {
    // A quarter step: rounding gives 0 always; dither gives 0 or +1 (now and
    // then -1) so that the mean is the quarter step.
    const double quarter = 0.25 / 32768;
    const std::vector<double> samples(200000, quarter);
    std::vector<std::uint8_t> pcm;
    PcmQuantiser dithered(16, false, true);
    dithered.ToPcm(samples, &pcm);
    const std::vector<std::int32_t> values = PcmValues(pcm, 16);
    double mean = 0;
    for (std::int32_t v : values) {
        ASSERT_GE(v, -1);
        ASSERT_LE(v, 1);
        mean += v;
    }
    EXPECT_NEAR(mean / double(values.size()), 0.25, 0.005);

    PcmQuantiser rounded(16, false, false);
    rounded.ToPcm(samples, &pcm);
    for (std::int32_t v : PcmValues(pcm, 16)) ASSERT_EQ(v, 0);
}

TEST(TpdfDither, ErrorStaysWithinOneStepAndFullScaleSaturates) {
    std::vector<double> samples;
    for (int i = -20000; i <= 20000; ++i) samples.push_back(i / 20000.0 * 0.999);
    std::vector<std::uint8_t> pcm;
    PcmQuantiser quantiser(24, false, true);
    quantiser.ToPcm(samples, &pcm);
    const std::vector<std::int32_t> values = PcmValues(pcm, 24);
    for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_LE(std::fabs(values[i] - samples[i] * 8388608), 1.5) << i;
    EXPECT_EQ(quantiser.clippedSamples(), 0u);

    quantiser.ToPcm({1.0, -1.0, 1.5, -2.0}, &pcm);
    EXPECT_EQ(PcmValues(pcm, 24), (std::vector<std::int32_t>{8388607, -8388608, 8388607, -8388608}));
    EXPECT_EQ(quantiser.clippedSamples(), 2u);  // full scale itself is no over
}

TEST(TpdfDither, TheSameInputGivesTheSameOutput) {
    const std::vector<double> samples(10000, 0.1);
    std::vector<std::uint8_t> first, second;
    PcmQuantiser(16, false, true).ToPcm(samples, &first);
    PcmQuantiser(16, false, true).ToPcm(samples, &second);
    EXPECT_EQ(first, second);
}
