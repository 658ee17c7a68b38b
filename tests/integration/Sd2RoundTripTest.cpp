// SD2 files written through the plug-in, read back by our own reader on
// every build and by libsndfile where it is available.
#include <gtest/gtest.h>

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

std::vector<std::uint8_t> BigEndian(const std::vector<std::int32_t>& samples, unsigned bytesPerSample) {
    std::vector<std::uint8_t> bytes;
    for (std::int32_t sample : samples) {
        for (int i = int(bytesPerSample) - 1; i >= 0; --i) bytes.push_back(std::uint8_t(std::uint32_t(sample) >> (8 * i)));
    }
    return bytes;
}

constexpr std::size_t kFrames = 1237;

// Chunks in samples, so byte-order units stay whole while frames of several
// channels are split over two calls.
std::vector<std::size_t> ChunkSizes(unsigned bytesPerSample) {
    std::vector<std::size_t> sizes;
    for (std::size_t samples : {1, 7, 64, 333, 2}) sizes.push_back(samples * bytesPerSample);
    return sizes;
}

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

    EXPECT_TRUE(ReadFile(path) == BigEndian(samples, bytes)) << "the data fork holds the big-endian samples";

    const Sd2Sidecar sidecar = ParseSd2Sidecar(ReadFile(dir / "._out.sd2"));
    ASSERT_TRUE(sidecar.valid) << sidecar.error;
    EXPECT_EQ(sidecar.fileType, 0x53643266u);  // 'Sd2f'
    EXPECT_EQ(sidecar.forkOffset, 0x52u);
    char rate[64];
    std::snprintf(rate, sizeof rate, "%f", double(shape.rate));
    EXPECT_EQ(sidecar.strings.at(1000), std::make_pair(std::string("sample-size"), std::to_string(bytes)));
    EXPECT_EQ(sidecar.strings.at(1001), std::make_pair(std::string("sample-rate"), std::string(rate)));
    EXPECT_EQ(sidecar.strings.at(1002), std::make_pair(std::string("channels"), std::to_string(shape.channels)));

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

    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_SD2);
    EXPECT_EQ(info.samplerate, shape.rate);
    EXPECT_EQ(info.channels, int(shape.channels));
    EXPECT_EQ(info.frames, sf_count_t(kFrames));
    std::vector<int> read(samples.size() + shape.channels);  // room for a frame more than there is
    EXPECT_EQ(sf_read_int(file, read.data(), sf_count_t(read.size())), sf_count_t(samples.size()));
    sf_close(file);
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // libsndfile scales every width to the top of an int.
        if (read[i] != int(std::uint32_t(samples[i]) << (32 - 8 * bytes))) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0u);
}
#endif

INSTANTIATE_TEST_SUITE_P(Shapes, Sd2RoundTrip, testing::ValuesIn(AllShapes()),
                         [](const testing::TestParamInfo<Shape>& info) { return Describe(info.param); });

}  // namespace
