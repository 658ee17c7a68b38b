// SD2 creation and writing that fail, through the plug-in: each gives a clean
// null or -1, leaves no half-made pair behind, and loses nothing accepted.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/integration/HostPlugin.h"
#include "tools/readers/Sd2Reader.h"
#include "tests/support/TempDir.h"

using namespace test_support;
using namespace readers;

namespace {

class Sd2Failure : public testing::Test {
protected:
    void* Create(const std::string& path) const { return plugin.Create(QORA_FOURCC_SD2, path, 44100, 2, 16); }

    // Runs `body` in a child process, so limits and identities stay there;
    // the child's exit status is the result.
    static int InChild(const std::function<int()>& body) {
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) _exit(body());
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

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

}  // namespace
