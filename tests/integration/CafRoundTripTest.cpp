// CAF files written through the plug-in: read back by our own reader and
// decoders on every build, and by ffmpeg where it is installed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/integration/HostPlugin.h"
#include "tests/support/Sine.h"
#include "tools/readers/CafReader.h"
#include "tests/support/CannotRun.h"
#include "tests/support/FfmpegDecode.h"
#include "tests/support/ImaReference.h"
#include "tests/support/TempDir.h"

using namespace test_support;
using namespace readers;

namespace {

// A mix of tones at 60 % of the width's full scale.
std::vector<std::int32_t> Music(std::size_t frames, unsigned channels, unsigned bytesPerSample) {
    const double full = std::ldexp(1.0, int(8 * bytesPerSample) - 1) - 1;
    std::vector<std::int32_t> samples(frames * channels);
    for (std::size_t f = 0; f < frames; ++f) {
        for (unsigned c = 0; c < channels; ++c) {
            const double value = 0.35 * test_support::Sine(f * 0.0313 * (c + 1)) + 0.25 * test_support::Sine(f * 0.2071 + c);
            samples[f * channels + c] = std::int32_t(std::floor(full * value + 0.5));
        }
    }
    return samples;
}

// What the encoder takes from the host's samples: 16 bits, wider ones
// rounded to nearest and saturated.
std::vector<std::int16_t> As16Bit(const std::vector<std::int32_t>& samples, unsigned bytesPerSample) {
    std::vector<std::int16_t> out;
    for (std::int32_t sample : samples) {
        const double scaled = std::floor(std::ldexp(double(sample), 16 - int(8 * bytesPerSample)) + 0.5);
        out.push_back(std::int16_t(std::max(-32768.0, std::min(32767.0, scaled))));
    }
    return out;
}

std::vector<std::size_t> ChunkSizes(unsigned bytesPerSample) {
    std::vector<std::size_t> sizes;
    for (std::size_t samples : {3, 70, 1, 1000, 64}) sizes.push_back(samples * bytesPerSample);
    return sizes;
}

#ifdef QORA_FFMPEG
std::vector<std::int16_t> DecodeWithFfmpeg(const std::string& path) {
    return test_support::DecodeWithFfmpeg(QORA_FFMPEG, path);
}
#endif

class CafRoundTrip : public testing::TestWithParam<Shape> {
protected:
    HostPlugin plugin;
    TempDir dir;
};

constexpr std::size_t kFrames = 3001;

TEST_P(CafRoundTrip, DecodesToTheSourceAlikeEverywhere) {
    const Shape shape = GetParam();
    const unsigned bytes = shape.bits / 8;
    const std::vector<std::int32_t> source = Music(kFrames, shape.channels, bytes);
    const std::string path = dir / "out.caf";
    const WriteOutcome outcome = WriteWholeFile(plugin, QORA_FOURCC_CAF, path, shape.rate, shape.channels, shape.bits,
                                                HostPcm(source, bytes), ChunkSizes(bytes));
    ASSERT_TRUE(outcome.created);
    ASSERT_FALSE(outcome.writeFailed);

    const std::vector<std::uint8_t> file = ReadFile(path);
    const CafFile caf = ParseCaf(file);
    ASSERT_TRUE(caf.valid) << caf.error;
    EXPECT_EQ(caf.sampleRate, shape.rate);
    EXPECT_EQ(caf.channels, shape.channels);
    EXPECT_EQ(caf.validFrames, std::int64_t(kFrames));
    const std::size_t packets = (kFrames + 63) / 64;
    ASSERT_EQ(caf.packetBytes, packets * 34 * shape.channels);

    const std::vector<std::int16_t> restarted =
        DecodeIma4(file.data() + caf.packetsOffset, packets, shape.channels, PacketStart::Restart);
    const std::vector<std::int16_t> carried =
        DecodeIma4(file.data() + caf.packetsOffset, packets, shape.channels, PacketStart::CarryOver);
    EXPECT_TRUE(restarted == carried);
    const std::vector<std::int16_t> expected = As16Bit(source, bytes);
    EXPECT_GE(SnrDb(expected, restarted, expected.size()), 28);

#ifdef QORA_FFMPEG
    // ffmpeg decodes IMA 4:1 of one or two channels only.
    if (shape.channels <= 2) {
        const std::vector<std::int16_t> decoded = DecodeWithFfmpeg(path);
        ASSERT_EQ(decoded.size(), packets * 64 * shape.channels) << "ffmpeg gives whole packets";
        EXPECT_TRUE(decoded == restarted) << "ffmpeg decodes the same samples";
        const std::string probe = RunCommand(std::string(QORA_FFPROBE) + " -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 '" + path + "'");
        EXPECT_EQ(probe, "adpcm_ima_qt," + std::to_string(shape.rate) + "," + std::to_string(shape.channels) + "\n");
    }
#endif

    if (const char* reference = std::getenv("QORA_REFERENCE_DIR")) {
        std::rename(path.c_str(), (std::string(reference) + "/" + Describe(shape) + ".caf").c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, CafRoundTrip, testing::ValuesIn(AllShapes()),
                         [](const testing::TestParamInfo<Shape>& info) { return Describe(info.param); });

class CafThroughPlugin : public testing::Test {
protected:
    HostPlugin plugin;
    TempDir dir;
};

TEST_F(CafThroughPlugin, PacketTableHoldsTheExactFrameCount) {
    for (std::size_t frames : {std::size_t(0), std::size_t(1), std::size_t(63), std::size_t(64), std::size_t(65),
                               std::size_t(44100 * 20)}) {
        SCOPED_TRACE(frames);
        const std::string path = dir / ("out" + std::to_string(frames) + ".caf");
        const std::vector<std::int32_t> source = Music(frames, 2, 2);
        ASSERT_TRUE(WriteWholeFile(plugin, QORA_FOURCC_CAF, path, 44100, 2, 16, HostPcm(source, 2), {4096}).created);
        const std::vector<std::uint8_t> file = ReadFile(path);
        const CafFile caf = ParseCaf(file);
        ASSERT_TRUE(caf.valid) << caf.error;
        EXPECT_EQ(caf.validFrames, std::int64_t(frames));
        EXPECT_EQ(caf.packets, std::int64_t((frames + 63) / 64));
        EXPECT_EQ(caf.remainderFrames, std::int32_t(caf.packets * 64 - std::int64_t(frames)));
#ifdef QORA_FFMPEG
        EXPECT_EQ(DecodeWithFfmpeg(path).size(), std::size_t(caf.packets) * 64 * 2);
#endif
    }
}

// Every call size from one frame to a few packets, at several channel
// counts: decoders that restart at each header and decoders that carry
// their state over give the same samples, near the source, whatever the
// calls left the encoder to pick up.
TEST_F(CafThroughPlugin, EveryCallSizeDecodesAlikeEverywhere) {
    constexpr std::size_t kStreamFrames = 64 * 7 + 29;
    for (unsigned channels : {1u, 2u, 3u, 6u}) {
        const std::vector<std::int32_t> source = Music(kStreamFrames, channels, 2);
        const std::vector<std::int16_t> expected = As16Bit(source, 2);
        for (std::size_t frames = 1; frames <= 200; ++frames) {
            SCOPED_TRACE(testing::Message() << channels << " channels, calls of " << frames << " frames");
            const std::string path = dir / "calls.caf";
            const WriteOutcome outcome = WriteWholeFile(plugin, QORA_FOURCC_CAF, path, 44100, channels, 16,
                                                        HostPcm(source, 2), {frames * channels * 2});
            ASSERT_TRUE(outcome.created);
            ASSERT_FALSE(outcome.writeFailed);
            const std::vector<std::uint8_t> file = ReadFile(path);
            const CafFile caf = ParseCaf(file);
            ASSERT_TRUE(caf.valid) << caf.error;
            const std::size_t packets = (kStreamFrames + 63) / 64;
            ASSERT_EQ(caf.packetBytes, packets * 34 * channels);
            const std::vector<std::int16_t> restarted =
                DecodeIma4(file.data() + caf.packetsOffset, packets, channels, PacketStart::Restart);
            ASSERT_TRUE(restarted == DecodeIma4(file.data() + caf.packetsOffset, packets, channels, PacketStart::CarryOver));
            EXPECT_GE(SnrDb(expected, restarted, expected.size()), 28);
            std::remove(path.c_str());
        }
    }
}

// A host asking for more than 1024 channels gets a null handle, and an
// earlier file at the path stays; at 1024 it gets a file that completes.
TEST_F(CafThroughPlugin, ChannelCountsBeyondTheCapGetNoHandle) {
    const std::string path = dir / "old.caf";
    {
        std::FILE* old = std::fopen(path.c_str(), "wb");
        ASSERT_NE(old, nullptr);
        std::fputs("kept", old);
        std::fclose(old);
    }
    for (std::uint32_t channels : {1025u, 1u << 26, (1u << 26) + 1, 10000000u}) {
        SCOPED_TRACE(channels);
        EXPECT_EQ(plugin.Create(QORA_FOURCC_CAF, path, 48000, channels, 16), nullptr);
        const std::vector<std::uint8_t> kept = ReadFile(path);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), "kept");
    }
    void* handle = plugin.Create(QORA_FOURCC_CAF, path, 48000, 1024, 16);
    ASSERT_NE(handle, nullptr);
    const std::vector<std::uint8_t> pcm = HostPcm(Music(65, 1024, 2), 2);
    EXPECT_EQ(plugin.Write(QORA_FOURCC_CAF, handle, std::vector<std::uint8_t>(pcm.begin(), pcm.begin() + 2048)), 2048);
    EXPECT_EQ(plugin.Write(QORA_FOURCC_CAF, handle, std::vector<std::uint8_t>(pcm.begin() + 2048, pcm.end())),
              int(pcm.size() - 2048));
    plugin.Close(QORA_FOURCC_CAF, handle);
    const CafFile caf = ParseCaf(ReadFile(path));
    ASSERT_TRUE(caf.valid) << caf.error;
    EXPECT_EQ(caf.channels, 1024u);
    EXPECT_EQ(caf.validFrames, 65);
}

// A host that dies mid-stream leaves a file that still decodes: every frame
// it had written, the last packet padded with silence.
TEST_F(CafThroughPlugin, WriterKilledMidStreamLeavesADecodableFile) {
    const std::vector<std::int32_t> source = Music(64 * 100 + 17, 2, 2);
    const std::string path = dir / "cut.caf";
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        void* handle = plugin.Create(QORA_FOURCC_CAF, path, 44100, 2, 16);
        plugin.Write(QORA_FOURCC_CAF, handle, HostPcm(source, 2));
        raise(SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::vector<std::uint8_t> file = ReadFile(path);
    const CafFile caf = ParseCaf(file);
    ASSERT_TRUE(caf.valid) << caf.error;
    EXPECT_EQ(caf.dataSize, -1);
    ASSERT_EQ(caf.packetBytes, 101u * 68);
    const std::vector<std::int16_t> decoded = DecodeIma4(file.data() + caf.packetsOffset, 101, 2, PacketStart::Restart);
    EXPECT_GE(SnrDb(As16Bit(source, 2), decoded, source.size()), 28);
#ifdef QORA_FFMPEG
    EXPECT_TRUE(DecodeWithFfmpeg(path) == decoded);
#endif
}

// A disk that fills up, as a host meets it: calls of 1000 frames until one
// fails, then of one packet until one fails, then 10 frames, and close.
// Frames that fit in the padded last packet need no room: it is already
// there. The file holds exactly the calls that were accepted, as a file
// given only those calls does, and its packet table counts exactly their
// frames.
class CafOnAFullDisk : public testing::Test {
protected:
    struct Filled {
        std::vector<std::vector<std::uint8_t>> accepted;  // the calls that succeeded, in order
        std::size_t frames = 0;
    };

    // `limited` runs while the file is open: the limit holds from before its
    // creation until after it is closed.
    Filled FillAndClose(const std::string& path, unsigned channels, const std::vector<std::uint8_t>& pcm,
                        const std::function<void(bool limited)>& limit) {
        Filled filled;
        std::size_t offset = 0;
        limit(true);
        void* handle = plugin.Create(QORA_FOURCC_CAF, path, 44100, channels, 16);
        auto call = [&](std::size_t frames) {
            const std::size_t size = frames * channels * 2;
            std::vector<std::uint8_t> bytes(pcm.begin() + long(offset), pcm.begin() + long(offset + size));
            offset += size;
            const int written = plugin.Write(QORA_FOURCC_CAF, handle, bytes);
            if (written < 0) return false;
            EXPECT_EQ(std::size_t(written), size);
            filled.accepted.push_back(bytes);
            filled.frames += frames;
            return true;
        };
        if (handle) {
            while (offset + 1000 * channels * 2 <= pcm.size() && call(1000)) {}
            while (offset + 64 * channels * 2 <= pcm.size() && call(64)) {}
            const bool fitInTheLastPacket = filled.frames % 64 != 0 && filled.frames % 64 + 10 <= 64;
            const bool accepted = call(10);
            EXPECT_TRUE(accepted || !fitInTheLastPacket) << "frames that only fill the last packet need no room";
            plugin.Close(QORA_FOURCC_CAF, handle);
        }
        limit(false);
        EXPECT_NE(handle, nullptr);
        EXPECT_LT(offset, pcm.size()) << "the disk filled";
        return filled;
    }

    void ExpectComplete(const std::string& path, unsigned channels, const Filled& filled) {
        const std::vector<std::uint8_t> file = ReadFile(path);
        const CafFile caf = ParseCaf(file);
        ASSERT_TRUE(caf.valid) << caf.error;
        ASSERT_TRUE(caf.hasPacketTable) << "completed, though the disk is full";
        const std::size_t packets = (filled.frames + 63) / 64, packetBytes = 34 * channels;
        EXPECT_EQ(caf.validFrames, std::int64_t(filled.frames)) << "every frame reported written, and no more";
        EXPECT_EQ(caf.packets, std::int64_t(packets));
        EXPECT_EQ(caf.dataSize, std::int64_t(4 + packets * packetBytes));
        EXPECT_EQ(caf.packetsOffset + caf.packetBytes, file.size());

        // Byte for byte the file of the accepted calls alone.
        const std::string clean = dir / "clean.caf";
        void* handle = plugin.Create(QORA_FOURCC_CAF, clean, 44100, channels, 16);
        ASSERT_NE(handle, nullptr);
        for (const std::vector<std::uint8_t>& bytes : filled.accepted) plugin.Write(QORA_FOURCC_CAF, handle, bytes);
        plugin.Close(QORA_FOURCC_CAF, handle);
        EXPECT_TRUE(ReadFile(clean) == file) << "the file holds exactly the accepted calls";
        std::remove(clean.c_str());

        ASSERT_EQ(caf.packetBytes, packets * packetBytes);
        const std::vector<std::int16_t> restarted =
            DecodeIma4(file.data() + caf.packetsOffset, packets, channels, PacketStart::Restart);
        EXPECT_TRUE(restarted == DecodeIma4(file.data() + caf.packetsOffset, packets, channels, PacketStart::CarryOver));
#ifdef QORA_FFMPEG
        const std::vector<std::int16_t> decoded = DecodeWithFfmpeg(path);
        EXPECT_EQ(decoded.size(), packets * 64 * channels) << "ffmpeg gives whole packets";
        EXPECT_TRUE(decoded == restarted) << "ffmpeg decodes the same samples";
#endif
    }

    HostPlugin plugin;
    TempDir dir;
};

// The file-size limit at every byte of a packet, past 40 whole packets: the
// file ends there or just before, and completing it needs no room past it.
TEST_F(CafOnAFullDisk, FileSizeLimitAtEveryByteOfAPacket) {
    struct sigaction ignore {}, saved {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &saved), 0);
    struct rlimit unlimited {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    constexpr std::size_t kHeader = 104;
    for (unsigned channels : {1u, 2u}) {
        const std::size_t packetBytes = 34 * channels;
        const std::vector<std::uint8_t> pcm = HostPcm(Music(5000, channels, 2), 2);
        for (std::size_t position = 0; position <= packetBytes; ++position) {
            const std::size_t limitBytes = kHeader + 40 * packetBytes + position;
            SCOPED_TRACE(testing::Message() << channels << " channels, limit " << limitBytes);
            const std::string path = dir / ("limited" + std::to_string(channels) + "-" + std::to_string(position));
            const Filled filled = FillAndClose(path, channels, pcm, [&](bool limited) {
                struct rlimit limit = unlimited;
                if (limited) limit.rlim_cur = limitBytes;
                ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
            });
            EXPECT_GT(filled.frames, 39u * 64) << "the file reaches the limit";
            ExpectComplete(path, channels, filled);
            std::remove(path.c_str());
        }
    }
    sigaction(SIGXFSZ, &saved, nullptr);
}

// A file system that runs out of room: a tmpfs of a few pages, its end at as
// many places within a packet as whole pages reach.
TEST_F(CafOnAFullDisk, FileSystemFull) {
    // Detached at once, and gone when the plug-in lets go of the directory.
    struct SmallTmpfs {
        std::string path;
        bool mounted = false;
        SmallTmpfs(const std::string& where, long bytes) : path(where) {
            mounted = mkdir(path.c_str(), 0700) == 0 &&
                      mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) == 0;
        }
        ~SmallTmpfs() {
            if (mounted) umount2(path.c_str(), MNT_DETACH);
        }
    };
    const long page = sysconf(_SC_PAGESIZE);
    for (unsigned channels : {1u, 2u}) {
        const std::vector<std::uint8_t> pcm = HostPcm(Music(140000, channels, 2), 2);
        for (long pages = 1; pages <= 17; ++pages) {
            SCOPED_TRACE(testing::Message() << channels << " channels, " << pages << " pages");
            const SmallTmpfs disk(dir / ("small" + std::to_string(channels) + "-" + std::to_string(pages)), pages * page);
            if (!disk.mounted) {
                QORA_CANNOT_RUN("cannot mount a small tmpfs here (" << std::strerror(errno)
                                << "): it needs root with permission to mount");
            }
            const std::string path = disk.path + "/full.caf";
            const Filled filled = FillAndClose(path, channels, pcm, [](bool) {});
            EXPECT_GT(filled.frames * 34 * channels / 64, std::size_t(pages * page) - 104 - 2 * 34 * channels)
                << "the file fills the disk";
            ExpectComplete(path, channels, filled);
        }
    }
}

}  // namespace
