// The writes of an OutputFile: what goes past the end of the file goes in
// with what lies within it in one system call, and a write that fails
// part-way leaves the file no longer than it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/fileio/FileIO.h"
#include "platform/fileio/SystemCalls.h"
#include "tests/support/TempDir.h"

namespace {

int g_pwrites = 0;
bool g_fail = false;  // each pwrite writes half its bytes, the next finds the disk full

void InstallCountingWrites() {
    g_pwrites = 0;
    platform::Os().pwrite = [](int fd, const void* data, size_t size, off_t offset) -> ssize_t {
        if (g_fail && g_pwrites++ % 2 == 1) return errno = ENOSPC, -1;
        if (!g_fail) ++g_pwrites;
        return ::pwrite(fd, data, g_fail && size > 1 ? size / 2 : size, offset);
    };
}

std::vector<std::uint8_t> Contents(const std::string& path) {
    std::vector<std::uint8_t> bytes(1 << 12);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t got = fd < 0 ? 0 : ::read(fd, bytes.data(), bytes.size());
    if (fd >= 0) ::close(fd);
    bytes.resize(got < 0 ? 0 : std::size_t(got));
    return bytes;
}

class OutputFileWrites : public testing::Test {
protected:
    void SetUp() override {
        m_directory = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(m_directory, 0);
        ASSERT_EQ(file.Create(m_directory, "out"), 0);
        ASSERT_EQ(file.Append("0123456789", 10), 0);
        InstallCountingWrites();
    }
    void TearDown() override {
        platform::Os() = saved;
        file.Close();
        if (m_directory >= 0) ::close(m_directory);
    }

    const platform::SystemCalls saved = platform::Os();
    test_support::TempDir dir;
    platform::OutputFile file;

private:
    int m_directory = -1;
};

struct Placement {
    const char* what;
    std::uint64_t offset;
    std::string bytes;
    std::string after;  // the file once written
};

const Placement kPlacements[] = {
    {"within the file", 2, "abc", "01abc56789"},
    {"up to its end", 7, "abc", "0123456abc"},
    {"over its end and past it", 8, "abcdef", "01234567abcdef"},
    {"at its end", 10, "abc", "0123456789abc"},
};

TEST_F(OutputFileWrites, WriteFromGoesOverAndPastTheEndInOneSystemCall) {
    for (const Placement& p : kPlacements) {
        SCOPED_TRACE(p.what);
        ASSERT_EQ(file.TruncateTo(10), 0);
        ASSERT_EQ(file.Overwrite(0, "0123456789", 10), 0);
        g_pwrites = 0;
        ASSERT_EQ(file.WriteFrom(p.offset, p.bytes.data(), p.bytes.size()), 0);
        EXPECT_EQ(g_pwrites, 1);
        EXPECT_EQ(file.size(), p.after.size());
        const std::vector<std::uint8_t> contents = Contents(dir / "out");
        EXPECT_EQ(std::string(contents.begin(), contents.end()), p.after);
    }
    EXPECT_EQ(file.WriteFrom(file.size() + 1, "x", 1), EINVAL) << "a write must not leave a hole";
}

// Half the bytes go in, then the disk is full: the file keeps its size, and
// the next write goes on from there.
TEST_F(OutputFileWrites, FailedWriteFromLeavesTheFileNoLongerThanItWas) {
    for (const Placement& p : kPlacements) {
        SCOPED_TRACE(p.what);
        ASSERT_EQ(file.TruncateTo(10), 0);
        g_pwrites = 0;
        g_fail = true;
        EXPECT_EQ(file.WriteFrom(p.offset, p.bytes.data(), p.bytes.size()), ENOSPC);
        g_fail = false;
        EXPECT_EQ(file.size(), 10u);
        struct stat status;
        ASSERT_EQ(::stat((dir / "out").c_str(), &status), 0);
        EXPECT_EQ(status.st_size, 10);
        ASSERT_EQ(file.Append("!", 1), 0);
        EXPECT_EQ(Contents(dir / "out").size(), 11u);
    }
}

}  // namespace
