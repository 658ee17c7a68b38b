// --start and --duration cut exactly the frames asked for, however the
// reads fall, and a start or length past the end gives what there is.
#include <gtest/gtest.h>

#include "tests/tools/processing/ProcessingFixtures.h"
#include "tools/qoraconv/processing/SourceFrames.h"
#include "tools/qoraconv/processing/Trim.h"

namespace {

// Two channels, frame i holding i and -i.
std::vector<std::int32_t> Counting(std::size_t frames) {
    std::vector<std::int32_t> samples;
    for (std::size_t i = 0; i < frames; ++i) {
        // Interleaved, left then right. The opposite signs expose swapped channels or a cut that
        // lands half a frame off; only frame 0 reads the same in both.
        samples.push_back(std::int32_t(i));
        samples.push_back(-std::int32_t(i));
    }
    return samples;
}

}  // namespace

TEST(Trim, GivesExactlyTheFramesAskedFor) {
    struct Case {
        std::uint64_t start;
        std::optional<std::uint64_t> count;
        std::uint64_t firstFrame, frames;
    };
    // Below 32768, so each frame number and its negative fit the 16-bit source unchanged.
    const std::size_t total = 10000;
    // The expected length is the smaller of the count and what remains after the start: 9999 with
    // count 5 leaves 10000 - 9999 = 1. With no frames expected, firstFrame is never compared.
    const Case cases[] = {
        {0, 1, 0, 1},
        {1, std::nullopt, 1, 9999},
        {4095, 2, 4095, 2},
        {4096, 4096, 4096, 4096},
        {9999, 5, 9999, 1},
        {10000, 5, 0, 0},
        {123456, std::nullopt, 0, 0},
        {500, 0, 0, 0},
        {0, 20000, 0, 10000},
        {0, std::nullopt, 0, 10000},
    };
    for (std::size_t chunk : {std::size_t(1), std::size_t(3), std::size_t(4096), std::size_t(65536)}) {
        for (const Case& c : cases) {
            // Source and progress are declared before the stage, so they outlive it.
            MemorySource source(Counting(total), 16, 2, 44100);
            SourceProgress progress;
            const std::unique_ptr<FrameStage> trimmed = Trim(ReadSourceFrames(source, &progress), c.start, c.count);
            const std::vector<double> samples = ReadAll(*trimmed, chunk);
            // Must stop here on a mismatch, since the loop below indexes up to 2 * frames.
            ASSERT_EQ(samples.size(), 2 * c.frames) << c.start << " chunk " << chunk;
            EXPECT_EQ(trimmed->expectedFrames, c.frames) << c.start;
            for (std::size_t i = 0; i < c.frames; ++i) {
                // Scaling by a power of two is exact in double, so 4095 / 32768 comes back as 4095
                // and needs no tolerance.
                ASSERT_EQ(samples[2 * i] * 32768, double(c.firstFrame + i)) << c.start << " frame " << i;
                ASSERT_EQ(samples[2 * i + 1] * 32768, -double(c.firstFrame + i)) << c.start << " frame " << i;
            }
        }
    }
}
