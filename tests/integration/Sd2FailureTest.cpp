// SD2 creation and writing that fail, through the plug-in: each gives a clean
// null or -1, leaves no half-made pair behind, and loses nothing accepted.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/integration/HostPlugin.h"
#include "tests/support/Allocation.h"
#include "tests/support/Child.h"
#include "tools/readers/Sd2Reader.h"
#include "tests/support/TempDir.h"

using namespace test_support;
using namespace readers;

namespace {

class Sd2Failure : public testing::Test {
protected:
    void* Create(const std::string& path) const { return plugin.Create(QORA_FOURCC_SD2, path, 44100, 2, 16); }

    HostPlugin plugin;
    TempDir dir;
};

TEST_F(Sd2Failure, PathsThatNameNoNewFileGiveNoHandle) {
    ASSERT_EQ(mkdir((dir / "taken").c_str(), 0700), 0);
    WriteFile(dir / "taken/content", "kept");
    for (const std::string& path : {dir / "missing/out.sd2", dir / "taken", dir.path() + "/", dir / "."}) {
        EXPECT_EQ(Create(path), nullptr) << path;
    }
    EXPECT_TRUE(Exists(dir / "taken/content")) << "a directory in the way is left alone";
    EXPECT_FALSE(Exists(dir / "._taken"));
    EXPECT_FALSE(Exists(dir / "missing"));
}

TEST_F(Sd2Failure, PathWithoutSlashNamesNoDirectory) {
    const test_support::WorkingDirectory inDir(dir.path());
    ASSERT_TRUE(inDir.entered());
    EXPECT_EQ(Create("out.sd2"), nullptr);
    EXPECT_FALSE(Exists(dir / "out.sd2"));
    EXPECT_FALSE(Exists(dir / "._out.sd2"));
}

// A name whose sidecar name is too long for the file system: the data file
// made first is removed again.
TEST_F(Sd2Failure, NoSidecarMeansNoDataFile) {
    const std::string name(254, 'n');
    EXPECT_EQ(Create(dir / name), nullptr);
    EXPECT_FALSE(Exists(dir / name));
}

TEST_F(Sd2Failure, EarlierFileAndStaleSidecarAreReplaced) {
    WriteFile(dir / "out.sd2", "an earlier file");
    WriteFile(dir / "._out.sd2", "a stale sidecar");
    void* handle = Create(dir / "out.sd2");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(plugin.Write(QORA_FOURCC_SD2, handle, {1, 2, 3, 4}), 4);
    plugin.Close(QORA_FOURCC_SD2, handle);
    EXPECT_EQ(ReadFile(dir / "out.sd2"), (std::vector<std::uint8_t>{2, 1, 4, 3}));
    EXPECT_TRUE(ParseSd2Sidecar(ReadFile(dir / "._out.sd2")).valid);
}

TEST_F(Sd2Failure, ReadOnlyDirectoryGivesNoHandle) {
    ASSERT_EQ(mkdir((dir / "readonly").c_str(), 0555), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const int result = InChild([&] {
        // Root writes anywhere: drop to an unprivileged user first.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 2;
        return Create(dir / "readonly/out.sd2") == nullptr ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(Exists(dir / "readonly/out.sd2"));
    EXPECT_FALSE(Exists(dir / "readonly/._out.sd2"));
}

// Under a file-size limit the write that crosses it fails, and the file keeps
// exactly the frames of the writes before it.
TEST_F(Sd2Failure, FileSizeLimitFailsTheWriteAndKeepsWhatWasAccepted) {
    constexpr rlim_t kLimit = 10000;
    constexpr std::size_t kChunk = 1024;  // 256 stereo 16-bit frames
    const std::vector<std::uint8_t> pcm = HostPcm(TestSamples(20000, 2, 5), 2);
    const std::string path = dir / "out.sd2";
    const int accepted = InChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {kLimit, kLimit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 255;
        const WriteOutcome outcome =
            WriteWholeFile(plugin, QORA_FOURCC_SD2, path, 44100, 2, 16, pcm, std::vector<std::size_t>{kChunk});
        if (!outcome.created || !outcome.writeFailed) return 254;
        return int(outcome.bytesAccepted / kChunk);
    });
    ASSERT_EQ(accepted, int(kLimit / kChunk));
    const std::vector<std::uint8_t> written = ReadFile(path);
    ASSERT_EQ(written.size(), std::size_t(accepted) * kChunk) << "no fragment of the failed write";
    for (std::size_t i = 0; i + 1 < written.size(); i += 2) {
        ASSERT_EQ(written[i], pcm[i + 1]);
        ASSERT_EQ(written[i + 1], pcm[i]);
    }
    EXPECT_TRUE(ParseSd2Sidecar(ReadFile(dir / "._out.sd2")).valid);
}

// A host whose write fails on a full disk frees room and writes the same
// buffer again: the plug-in gave the buffer back as the host wrote it, so the
// file holds the host's samples, big-endian, with nothing lost or doubled.
// Calls of whole frames, and calls that split samples.
TEST_F(Sd2Failure, ABufferWrittenAgainAfterRoomComesBackLandsRight) {
    constexpr rlim_t kLimit = 10000;
    const std::vector<std::uint8_t> pcm = HostPcm(TestSamples(2 * 6000, 2, 7), 2);
    for (std::size_t chunk : {std::size_t(1024), std::size_t(1023)}) {
        const std::string path = dir / ("out" + std::to_string(chunk) + ".sd2");
        const int result = InChild([&] {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit;
            if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return 255;
            const rlim_t room = limit.rlim_max;  // as far as an unprivileged process may raise it again
            if (room != RLIM_INFINITY && room < 4 * pcm.size()) return 255;
            limit.rlim_cur = kLimit;
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 255;
            void* handle = Create(path);
            if (!handle) return 254;
            int failures = 0;
            for (std::size_t offset = 0; offset < pcm.size();) {
                const std::size_t size = std::min(chunk, pcm.size() - offset);
                const std::vector<std::uint8_t> given(pcm.begin() + long(offset), pcm.begin() + long(offset + size));
                std::vector<std::uint8_t> buffer = given;
                int written = plugin.WriteBuffer(QORA_FOURCC_SD2, handle, buffer.data(), buffer.size());
                if (written < 0) {
                    ++failures;
                    if (buffer != given) return 10;  // not the host's buffer any more
                    limit.rlim_cur = room;  // room comes back
                    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 255;
                    written = plugin.WriteBuffer(QORA_FOURCC_SD2, handle, buffer.data(), buffer.size());
                }
                if (written != int(size)) return 11;
                offset += size;
            }
            plugin.Close(QORA_FOURCC_SD2, handle);
            return failures == 1 ? 0 : 12;
        });
        ASSERT_EQ(result, 0) << chunk << "-byte calls";
        const std::vector<std::uint8_t> written = ReadFile(path);
        ASSERT_EQ(written.size(), pcm.size()) << chunk << "-byte calls";
        for (std::size_t i = 0; i + 1 < written.size(); i += 2) {
            ASSERT_EQ(written[i], pcm[i + 1]) << "byte " << i << ", " << chunk << "-byte calls";
            ASSERT_EQ(written[i + 1], pcm[i]) << "byte " << i + 1 << ", " << chunk << "-byte calls";
        }
    }
}

// However large the host's calls, a call that completes a sample split over
// two calls takes no memory that grows with its size.
TEST_F(Sd2Failure, CompletingASplitSampleTakesNoMemoryOfTheCallsSize) {
    void* handle = plugin.Create(QORA_FOURCC_SD2, dir / "out.sd2", 44100, 2, 24);
    ASSERT_NE(handle, nullptr);
    std::vector<std::uint8_t> pcm = HostPcm(TestSamples(2 * 100000, 3, 3), 3);
    std::vector<std::uint8_t> expected;
    for (std::size_t at = 0; at < pcm.size(); at += 3) {
        expected.insert(expected.end(), {pcm[at + 2], pcm[at + 1], pcm[at]});
    }
    std::size_t largest = 0;
    for (std::size_t offset = 0, size = 1; offset < pcm.size(); offset += size, size = size * 8 + 1) {
        size = std::min(size, pcm.size() - offset);  // 1, 9, 73 ... bytes: every call splits a sample
        const LargestAllocation measure;
        ASSERT_EQ(plugin.WriteBuffer(QORA_FOURCC_SD2, handle, pcm.data() + offset, size), int(size));
        largest = std::max(largest, measure.size());
    }
    plugin.Close(QORA_FOURCC_SD2, handle);
    EXPECT_LT(largest, std::size_t(4096)) << "a call's memory grows with its size";
    EXPECT_TRUE(ReadFile(dir / "out.sd2") == expected) << "the samples, big-endian";
}

}  // namespace
