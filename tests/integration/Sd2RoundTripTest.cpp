// SD2 files written through the plug-in, read back by our own reader on
// every build and by libsndfile where it is available.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/integration/HostPlugin.h"
#include "tools/readers/Sd2Reader.h"
#include "tests/support/TempDir.h"

#ifdef QORA_HAVE_SNDFILE
#include <sndfile.h>
#endif

using namespace test_support;
using namespace readers;

namespace {

// Emits the low bytesPerSample bytes of a sample, highest byte first. The cast to unsigned makes
// the right shift bring in zeros for negative samples: -2 in three bytes is shifted by 16, 8 and 0
// and gives FF FF FE.
std::vector<std::uint8_t> BigEndian(const std::vector<std::int32_t>& samples, unsigned bytesPerSample) {
    std::vector<std::uint8_t> bytes;
    for (std::int32_t sample : samples) {
        // The counter is signed so that it can reach -1 and end the loop after the lowest byte.
        for (int i = int(bytesPerSample) - 1; i >= 0; --i) bytes.push_back(std::uint8_t(std::uint32_t(sample) >> (8 * i)));
    }
    return bytes;
}

// Not a whole number of passes through ChunkSizes, which add up to 407 samples: 1237 mono samples
// are three passes and 16 samples more.
constexpr std::size_t kFrames = 1237;

// Chunks in samples, so byte-order units stay whole while frames of several
// channels are split over two calls.
std::vector<std::size_t> ChunkSizes(unsigned bytesPerSample) {
    std::vector<std::size_t> sizes;
    // For 16-bit stereo the first size is 2 bytes, half of a 4-byte frame; for 24-bit samples the
    // sizes are 3, 21, 192, 999 and 6.
    for (std::size_t samples : {1, 7, 64, 333, 2}) sizes.push_back(samples * bytesPerSample);
    return sizes;
}

// gtest builds a new fixture for each test and shape, so the fixed file names below do not collide
// between cases.
class Sd2RoundTrip : public testing::TestWithParam<Shape> {
protected:
    HostPlugin plugin;
    TempDir dir;
};

TEST_P(Sd2RoundTrip, ReadsBackExactly) {
    const Shape shape = GetParam();
    const unsigned bytes = shape.bits / 8;
    const std::vector<std::int32_t> samples = TestSamples(kFrames * shape.channels, bytes, shape.bits + shape.channels);
    const std::vector<std::uint8_t> pcm = HostPcm(samples, bytes);
    const std::string path = dir / "out.sd2";

    const WriteOutcome outcome =
        WriteWholeFile(plugin, QORA_FOURCC_SD2, path, shape.rate, shape.channels, shape.bits, pcm, ChunkSizes(bytes));
    ASSERT_TRUE(outcome.created);
    ASSERT_FALSE(outcome.writeFailed);
    EXPECT_EQ(outcome.bytesAccepted, pcm.size());

    // Whole-file equality also rules out a header or padding around the samples. Comparing inside
    // EXPECT_TRUE keeps a failure from printing thousands of bytes.
    EXPECT_TRUE(ReadFile(path) == BigEndian(samples, bytes)) << "the data fork holds the big-endian samples";

    const Sd2Sidecar sidecar = ParseSd2Sidecar(ReadFile(dir / "._out.sd2"));
    // Stops here on a bad sidecar, since the checks below rely on its parsed fields.
    ASSERT_TRUE(sidecar.valid) << sidecar.error;
    EXPECT_EQ(sidecar.fileType, 0x53643266u);  // 'Sd2f'
    EXPECT_EQ(sidecar.forkOffset, 0x52u);
    char rate[64];
    // The rate is expected as text with six decimals, 44100.000000 for 44100; %f needs a double,
    // hence the cast.
    std::snprintf(rate, sizeof rate, "%f", double(shape.rate));
    // The size is stored in bytes, not bits: a 24-bit shape expects "3".
    EXPECT_EQ(sidecar.strings.at(1000), std::make_pair(std::string("sample-size"), std::to_string(bytes)));
    EXPECT_EQ(sidecar.strings.at(1001), std::make_pair(std::string("sample-rate"), std::string(rate)));
    EXPECT_EQ(sidecar.strings.at(1002), std::make_pair(std::string("channels"), std::to_string(shape.channels)));

    // Has to stay after the checks, because the renames take both files out of the directory.
    if (const char* reference = std::getenv("QORA_REFERENCE_DIR")) {
        // Kept for comparing the bytes written on each processor.
        const std::string base = std::string(reference) + "/" + Describe(shape);
        std::rename(path.c_str(), (base + ".sd2").c_str());
        std::rename((dir / "._out.sd2").c_str(), (base + ".sd2.sidecar").c_str());
    }
}

#ifdef QORA_HAVE_SNDFILE
// libsndfile reads SD2 samples of one to three bytes.
TEST_P(Sd2RoundTrip, LibsndfileReadsEverySample) {
    const Shape shape = GetParam();
    const unsigned bytes = shape.bits / 8;
    if (bytes > 3) GTEST_SKIP() << "libsndfile reads no 4-byte SD2 samples";
    const std::vector<std::int32_t> samples = TestSamples(kFrames * shape.channels, bytes, shape.bits * 7 + shape.channels);
    const std::string path = dir / "out.sd2";
    ASSERT_TRUE(WriteWholeFile(plugin, QORA_FOURCC_SD2, path, shape.rate, shape.channels, shape.bits,
                               HostPcm(samples, bytes), ChunkSizes(bytes))
                    .created);

    // libsndfile wants the format field zero before it opens a file for reading, unless the file
    // is raw.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    // There is no handle after a failed open, so the error is asked for with a null one.
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    // The mask drops the subtype and byte-order bits, leaving the container type to compare.
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_SD2);
    EXPECT_EQ(info.samplerate, shape.rate);
    EXPECT_EQ(info.channels, int(shape.channels));
    EXPECT_EQ(info.frames, sf_count_t(kFrames));
    // With an exact-size buffer, surplus audio would go unnoticed. The extra room is a whole frame
    // because sf_read_int takes a multiple of the channel count.
    std::vector<int> read(samples.size() + shape.channels);  // room for a frame more than there is
    EXPECT_EQ(sf_read_int(file, read.data(), sf_count_t(read.size())), sf_count_t(samples.size()));
    sf_close(file);
    // Counted, so that a broken file gives one failure instead of one per sample. A 16-bit -2 is
    // expected as 0xFFFE0000.
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // libsndfile scales every width to the top of an int.
        if (read[i] != int(std::uint32_t(samples[i]) << (32 - 8 * bytes))) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0u);
}
#endif

// gtest needs a unique name for each shape, made of letters, digits and underscores, and Describe
// supplies it.
INSTANTIATE_TEST_SUITE_P(Shapes, Sd2RoundTrip, testing::ValuesIn(AllShapes()),
                         [](const testing::TestParamInfo<Shape>& info) { return Describe(info.param); });

// The host's writes split at any byte, inside samples too: every call size
// from one byte to two frames and one byte, and irregular sequences.
std::vector<std::vector<std::size_t>> ByteSplits(std::size_t frameBytes) {
    std::vector<std::vector<std::size_t>> splits;
    // For 16-bit stereo, with frames of 4 bytes, this gives the sizes 1 to 9.
    for (std::size_t size = 1; size <= 2 * frameBytes + 1; ++size) splits.push_back({size});
    splits.push_back({1, 2, 3, 5, 8, 13, 21});
    // One pass is four frames and three bytes, so the next starts at another place in the frame.
    // With one-byte frames the sizes are 2, 1, 1, 0 and 3, which makes one call empty.
    splits.push_back({frameBytes + 1, 1, 1, frameBytes - 1, 2 * frameBytes + 1});
    splits.push_back({7, 1, 1, 1, 64, 5});
    return splits;
}

std::vector<Shape> SplitShapes() {
    std::vector<Shape> shapes;
    for (unsigned bits : {8u, 16u, 24u, 32u}) {
        for (unsigned channels : {1u, 2u, 6u}) shapes.push_back({bits, channels, 44100});
    }
    return shapes;
}

// Takes over the fixture's members but not its tests, which gtest ties to the suite they were
// declared for.
class Sd2SplitWrites : public Sd2RoundTrip {};

TEST_P(Sd2SplitWrites, LandExactly) {
    constexpr std::size_t kSplitFrames = 23;
    const Shape shape = GetParam();
    const unsigned bytes = shape.bits / 8;
    const std::vector<std::int32_t> samples = TestSamples(kSplitFrames * shape.channels, bytes, shape.bits + shape.channels);
    const std::vector<std::uint8_t> pcm = HostPcm(samples, bytes);
    const std::vector<std::uint8_t> expected = BigEndian(samples, bytes);
    const std::string path = dir / "split.sd2";
    // The splits share one path, so from the second on Create has to replace the pair that the
    // previous split left.
    for (const std::vector<std::size_t>& split : ByteSplits(bytes * shape.channels)) {
        SCOPED_TRACE(testing::Message() << "calls of " << split[0] << " bytes first, " << split.size() << " sizes");
        void* handle = plugin.Create(QORA_FOURCC_SD2, path, shape.rate, shape.channels, shape.bits);
        ASSERT_NE(handle, nullptr);
        for (std::size_t offset = 0, call = 0; offset < pcm.size(); ++call) {
            // The sizes repeat until the data runs out, and the last call is cut to what remains:
            // 92 bytes in calls of 5 end with one of 2. An empty call leaves the offset alone, but
            // the call count still moves on to the next size.
            const std::size_t size = std::min(split[call % split.size()], pcm.size() - offset);
            // The whole call must be reported as taken even when it ends inside a sample, since
            // the loop does not send those bytes again.
            ASSERT_EQ(plugin.Write(QORA_FOURCC_SD2, handle,
                                   std::vector<std::uint8_t>(pcm.begin() + long(offset), pcm.begin() + long(offset + size))),
                      int(size));
            offset += size;
        }
        plugin.Close(QORA_FOURCC_SD2, handle);

        const std::vector<std::uint8_t> written = ReadFile(path);
        // Must come before std::mismatch, which reads as many expected bytes as were written.
        ASSERT_EQ(written.size(), expected.size());
        // Equal files give an offset equal to the length; otherwise the failure shows where they
        // part.
        EXPECT_EQ(std::mismatch(written.begin(), written.end(), expected.begin()).first - written.begin(), long(written.size()))
            << "the first byte that differs";
        ASSERT_TRUE(ParseSd2Sidecar(ReadFile(dir / "._split.sd2")).valid);
#ifdef QORA_HAVE_SNDFILE
        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(info.frames, sf_count_t(kSplitFrames));
        std::vector<int> read(samples.size() + shape.channels);
        EXPECT_EQ(sf_read_int(file, read.data(), sf_count_t(read.size())), sf_count_t(samples.size()));
        // Closed before the next split writes to the same name.
        sf_close(file);
        std::size_t mismatches = 0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            if (read[i] != int(std::uint32_t(samples[i]) << (32 - 8 * bytes))) ++mismatches;
        }
        EXPECT_EQ(mismatches, 0u) << "samples libsndfile reads otherwise";
#endif
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, Sd2SplitWrites, testing::ValuesIn(SplitShapes()),
                         [](const testing::TestParamInfo<Shape>& info) { return Describe(info.param); });

}  // namespace
