// qoraconv's outputs go in place through MoveIntoPlace: a pair made under a
// working name, held by its writer, moved over an earlier pair. A kill
// before any one of its system calls leaves, once the directory is swept
// (as the next create or run there does), the earlier pair or the whole new
// one, and nothing under a hidden name; on every kind of file system.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fileio/FileIO.h"
#include "platform/fileio/HiddenNames.h"
#include "platform/fileio/Replacement.h"
#include "platform/fileio/Sweep.h"
#include "platform/fileio/SystemCalls.h"
#include "tests/support/CannotRun.h"
#include "tests/support/Child.h"
#include "tests/support/TempDir.h"

namespace {

int g_calls = 0, g_killAt = 0;
bool g_exchanges = true, g_links = true;

void Count() {
    if (++g_calls == g_killAt) raise(SIGKILL);
}

// Counts every call, kills before the chosen one, and lacks what the kind of
// file system lacks: RENAME_NOREPLACE and RENAME_EXCHANGE (NFS), links too
// (exFAT, SMB).
void InstallCounter() {
    platform::SystemCalls& os = platform::Os();
    os.openat = [](int d, const char* n, int f, mode_t m) { return Count(), ::openat(d, n, f, m); };
    os.pwrite = [](int fd, const void* b, size_t s, off_t o) { return Count(), ::pwrite(fd, b, s, o); };
    os.renameat = [](int a, const char* f, int b, const char* t) { return Count(), ::renameat(a, f, b, t); };
    os.renameat2 = [](int a, const char* f, int b, const char* t, unsigned flags) {
        Count();
        return g_exchanges ? ::renameat2(a, f, b, t, flags) : (errno = EINVAL, -1);
    };
    os.linkat = [](int a, const char* f, int b, const char* t, int flags) {
        Count();
        return g_links ? ::linkat(a, f, b, t, flags) : (errno = EPERM, -1);
    };
    os.unlinkat = [](int d, const char* n, int f) { return Count(), ::unlinkat(d, n, f); };
    os.fstatat = [](int d, const char* n, struct stat* s, int f) { return Count(), ::fstatat(d, n, s, f); };
}

std::string Contents(const std::string& path) {
    const std::vector<std::uint8_t> bytes = test_support::ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> HiddenLeft(const std::string& directory) {
    std::vector<std::string> hidden;
    if (DIR* listing = opendir(directory.c_str())) {
        std::string token;
        while (const dirent* entry = readdir(listing)) {
            if (platform::HiddenToken(entry->d_name, &token)) hidden.push_back(entry->d_name);
        }
        closedir(listing);
    }
    return hidden;
}

// In a child: makes the working pair, held, and moves it over "out"; the
// number of calls the move made, or the kill.
int MovePair(const std::string& directory, int killAt) {
    return test_support::InChild([&] {
        const int dir = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        platform::OutputFile data, sidecar;
        std::string working;
        if (data.CreateHidden(dir, ".sd2", &working) != 0 || data.Append("new data", 8) != 0) return 250;
        if (sidecar.Create(dir, platform::SidecarNameOf(working)) != 0 || sidecar.Append("new side", 8) != 0) return 251;
        sidecar.Close();  // as the plug-in lets go of it: the data file holds the pair
        g_calls = 0;
        g_killAt = killAt;
        InstallCounter();
        const int error = platform::MoveIntoPlace(
            dir, {{platform::SidecarNameOf(working), "._out"}, {working, "out"}}, platform::WhenTaken::Replace);
        return error != 0 ? 252 : std::min(g_calls, 249);
    });
}

struct Kind {
    const char* what;
    bool exchanges, links;
};

TEST(MoveIntoPlace, AKillAtAnySystemCallLeavesTheEarlierPairOrTheNewOnceSwept) {
    for (const Kind& kind : {Kind{"", true, true}, Kind{"without rename flags, ", false, true},
                             Kind{"without rename flags or links, ", false, false}}) {
        for (const bool earlier : {true, false}) {
            g_exchanges = kind.exchanges;
            g_links = kind.links;
            test_support::TempDir dir;
            const auto arrange = [&] {
                for (const std::string& name : HiddenLeft(dir.path())) unlink((dir / name).c_str());
                unlink((dir / "out").c_str());
                unlink((dir / "._out").c_str());
                if (earlier) {
                    test_support::WriteFile(dir / "out", "old data");
                    test_support::WriteFile(dir / "._out", "old side");
                }
            };
            arrange();
            // The sweep at its start lists the pair's own files, in an order
            // their random names give: the count differs a little between
            // runs, so the largest of a few is taken.
            int calls = 0;
            for (int run = 0; run < 4; ++run) {
                arrange();
                calls = std::max(calls, MovePair(dir.path(), 0));
            }
            ASSERT_GT(calls, 2) << kind.what;
            ASSERT_LT(calls, 249) << kind.what;
            for (int killAt = 1; killAt <= calls; ++killAt) {
                SCOPED_TRACE(testing::Message() << kind.what << (earlier ? "over an earlier pair" : "on free names")
                                                << ", killed before call " << killAt << " of " << calls);
                arrange();
                const int outcome = MovePair(dir.path(), killAt);
                ASSERT_TRUE(outcome == -SIGKILL || outcome < killAt) << outcome;  // killed, or done before
                // The next create or run in the directory sweeps it first.
                ASSERT_EQ(test_support::InChild([&] {
                              const int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                              platform::SweepDeadFiles(fd);
                              return 0;
                          }),
                          0);
                const bool dataStands = test_support::Exists(dir / "out");
                const bool sidecarStands = test_support::Exists(dir / "._out");
                const std::string pair = Contents(dir / "out") + "|" + Contents(dir / "._out");
                if (earlier || dataStands || sidecarStands) {
                    EXPECT_TRUE(dataStands && sidecarStands) << "both or neither";
                    EXPECT_TRUE(pair == "new data|new side" || (earlier && pair == "old data|old side")) << pair;
                }
                EXPECT_TRUE(HiddenLeft(dir.path()).empty()) << HiddenLeft(dir.path()).front();
            }
        }
    }
}

// What a writer killed after swapping out two earlier files that were hard
// links of one another leaves: two names of one dead file, and its record.
// The sweep holds the file once and clears all of it.
TEST(MoveIntoPlace, ASweepClearsTwoNamesOfOneDeadFile) {
    test_support::TempDir dir;
    const std::string base = platform::NewHiddenName();
    test_support::WriteFile(dir / (base + ".0"), "earlier, linked twice");
    ASSERT_EQ(link((dir / (base + ".0")).c_str(), (dir / (base + ".1")).c_str()), 0);
    test_support::WriteFile(dir / platform::CommitRecordName(base), "");
    const int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    platform::SweepDeadFiles(fd);
    close(fd);
    EXPECT_TRUE(HiddenLeft(dir.path()).empty());
}

// A commit record another user left (a sticky /tmp shared with a hostile
// user) is never acted on by a sweep of more rights: nothing is moved to a
// name at its word.
TEST(MoveIntoPlace, ASweepNeverCompletesAnotherUsersRecord) {
    if (geteuid() != 0) QORA_CANNOT_RUN("giving files to another user needs root");
    g_exchanges = g_links = true;
    test_support::TempDir dir;
    const auto arrange = [&] {
        for (const std::string& name : HiddenLeft(dir.path())) unlink((dir / name).c_str());
        test_support::WriteFile(dir / "out", "old data");
        test_support::WriteFile(dir / "._out", "old side");
    };
    int calls = 0;
    for (int run = 0; run < 4; ++run) {
        arrange();
        calls = std::max(calls, MovePair(dir.path(), 0));
    }
    int withRecord = 0;
    for (int killAt = 1; killAt <= calls; ++killAt) {
        SCOPED_TRACE(testing::Message() << "killed before call " << killAt << " of " << calls);
        arrange();
        const int outcome = MovePair(dir.path(), killAt);
        ASSERT_TRUE(outcome == -SIGKILL || outcome < killAt) << outcome;
        const std::vector<std::string> hidden = HiddenLeft(dir.path());
        for (const std::string& name : hidden) ASSERT_EQ(lchown((dir / name).c_str(), 65534, 65534), 0);
        if (std::any_of(hidden.begin(), hidden.end(), [](const std::string& name) { return platform::IsCommitRecordName(name); })) {
            ++withRecord;
        }
        const std::string before = Contents(dir / "out") + "|" + Contents(dir / "._out");
        ASSERT_EQ(test_support::InChild([&] {
                      const int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                      platform::SweepDeadFiles(fd);
                      return 0;
                  }),
                  0);
        EXPECT_EQ(Contents(dir / "out") + "|" + Contents(dir / "._out"), before) << "nothing moved at its word";
    }
    EXPECT_GT(withRecord, 0) << "some kills left a record";
}

}  // namespace
