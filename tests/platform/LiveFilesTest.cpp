// Files being written, as another process sees them, from the same or
// another PID or time namespace: a writer's files are never swept while it
// makes them under hidden names, never replaced while it writes them at their
// own, and writers racing on one name leave nothing hidden behind.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/AudioToolbox.h"
#include "tests/platform/ServiceFixture.h"
#include "tests/support/CannotRun.h"
#include "tests/support/Child.h"
#include "tests/support/FfmpegDecode.h"
#include "tests/support/TempDir.h"
#include "tools/readers/CafReader.h"
#include "tools/readers/Sd2Reader.h"

namespace {

using test_support::Entries;
using test_support::ReadFile;
using test_support::Snap;
using test_support::Snapshot;

// One byte from one process to another, or the end of the pipe when the
// giver is gone: the only way these tests let one process wait for another.
class Signal {
public:
    Signal() {
        if (pipe2(m_ends, O_CLOEXEC) != 0) m_ends[0] = m_ends[1] = -1;
    }
    ~Signal() {
        CloseGiving();
        if (m_ends[0] >= 0) close(m_ends[0]);
    }
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    bool valid() const { return m_ends[0] >= 0; }
    void Give() {
        const char byte = 1;
        if (m_ends[1] >= 0 && write(m_ends[1], &byte, 1) != 1) std::perror("signal");
    }
    // Lets the awaiting side see the end once every other giver is gone.
    void CloseGiving() {
        if (m_ends[1] >= 0) close(m_ends[1]);
        m_ends[1] = -1;
    }
    // True for a byte given, false for the end of the pipe.
    bool Await() {
        char byte;
        ssize_t got;
        do got = read(m_ends[0], &byte, 1);
        while (got < 0 && errno == EINTR);
        return got == 1;
    }

private:
    int m_ends[2];
};

// Where a writer's process lives, as seen from the test's.
enum class Namespace {
    Same,
    Container,  // the first process of a PID namespace with its own /proc, as in a container
    Pid,        // a later process of a PID namespace that keeps the parent's /proc, under an id
                // that no process has outside it
    Time,       // a time namespace whose boot clock is a day ahead
};
constexpr Namespace kNamespaces[] = {Namespace::Same, Namespace::Container, Namespace::Pid, Namespace::Time};

const char* Describe(Namespace where) {
    switch (where) {
        case Namespace::Same: return "another process";
        case Namespace::Container: return "a process in a container (PID namespace and /proc of its own)";
        case Namespace::Pid: return "a process in another PID namespace";
        case Namespace::Time: return "a process in another time namespace";
    }
    return "";
}

// The status of a process that could not enter its namespace (valgrind's
// errors are 99).
constexpr int kCannotEnter = 97;

bool ShiftBootClock() {
    const int file = open("/proc/self/timens_offsets", O_WRONLY | O_CLOEXEC);
    if (file < 0) return false;
    const char offset[] = "7 86400 0\n";  // CLOCK_BOOTTIME, one day on
    const bool written = write(file, offset, sizeof offset - 1) == ssize_t(sizeof offset - 1);
    close(file);
    return written;
}

// A process id that no process has here.
pid_t UnusedProcessId() {
    for (pid_t id = 20000; id > 300; --id) {
        if (kill(id, 0) != 0 && errno == ESRCH) return id;
    }
    return 0;
}

// Makes the next process of this process's PID namespace take `id`.
bool NextProcessIdIs(pid_t id) {
    const int file = open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
    if (file < 0) return false;
    const std::string last = std::to_string(id - 1);
    const bool written = write(file, last.data(), last.size()) == ssize_t(last.size());
    close(file);
    return written;
}

// Runs `body` in a process in `where`, beside the test: a namespace applies
// to the children of the process that enters it, so a launcher enters it and
// runs `body` in its child. `resume` is given by the test alone: the writer's
// processes let go of its giving end, so that they see the test end.
class Writer {
public:
    Writer(Namespace where, Signal& resume, const std::function<int()>& body) {
        std::fflush(nullptr);
        m_launcher = fork();
        if (m_launcher != 0) return;
        resume.CloseGiving();
        // The container's /proc is mounted where only it sees it.
        if (where == Namespace::Container && (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0 ||
                                              mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0)) {
            _exit(kCannotEnter);
        }
        const pid_t unused = where == Namespace::Pid ? UnusedProcessId() : 0;
        if (where == Namespace::Pid && (unused == 0 || unshare(CLONE_NEWPID) != 0)) _exit(kCannotEnter);
        if (where == Namespace::Time && (unshare(CLONE_NEWTIME) != 0 || !ShiftBootClock())) _exit(kCannotEnter);
        const int status = test_support::InChild([&] {
            const bool ownPids = where == Namespace::Container || where == Namespace::Pid;
            if (ownPids && getpid() != 1) return kCannotEnter;  // not the first of a namespace of its own
            if (where == Namespace::Container &&
                mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
                return kCannotEnter;
            }
            if (where != Namespace::Pid) return body();
            // The namespace's first process starts the writer under the id chosen.
            if (!NextProcessIdIs(unused)) return kCannotEnter;
            const int writer = test_support::InChild([&] { return getpid() == unused ? body() : kCannotEnter; });
            return writer >= 0 && writer < 256 ? writer : 98;
        });
        _exit(status >= 0 && status < 256 ? status : 98);
    }
    ~Writer() { Wait(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // The body's status; INT_MIN when it could not be started or waited for.
    int Wait() {
        if (m_launcher > 0) {
            int status = 0;
            const bool ended = waitpid(m_launcher, &status, 0) == m_launcher && WIFEXITED(status);
            m_status = ended ? WEXITSTATUS(status) : INT_MIN;
            m_launcher = -1;
        }
        return m_status;
    }

private:
    pid_t m_launcher = -1;
    int m_status = INT_MIN;
};

// A writer held up where a test wants it: given `reached` there, it goes on
// once `resume` is given, or ended.
Signal* reached = nullptr;
Signal* resume = nullptr;
void HoldUpHere() {
    if (!reached) return;
    Signal* signal = reached;
    reached = nullptr;
    signal->Give();
    resume->Await();
}

// Holds up a create at its first move of a name: its files are made, under
// hidden names, and none is in place.
void HoldUpAtFirstMove() {
    platform::SystemCalls& os = platform::Os();
    os.renameat = [](int a, const char* from, int b, const char* to) {
        HoldUpHere();
        return ::renameat(a, from, b, to);
    };
    os.renameat2 = [](int a, const char* from, int b, const char* to, unsigned flags) {
        HoldUpHere();
        return ::renameat2(a, from, b, to, flags);
    };
}

struct Type {
    const char* what;
    std::uint32_t id;
};
constexpr Type kTypes[] = {{"SD2", kAudioFileSoundDesigner2Type}, {"CAF", kAudioFileCAFType}};

const std::uint32_t kChunkFrames[] = {1000, 777};

OSStatus WriteChunk(ExtAudioFileRef handle, std::size_t index) {
    std::vector<std::uint8_t> bytes(kChunkFrames[index] * 4);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t((i * 7 + index * 13) ^ (i >> 5));
    return WriteStereo16(handle, bytes);
}

// Creates `name`, writes the first `chunks` chunks and closes it: 0, or
// which step failed.
int WriteWhole(const FSRef& where, std::uint32_t type, const std::string& name, std::size_t chunks) {
    ExtAudioFileRef handle = nullptr;
    if (CreateStereo16(where, type, name, false, &handle) != 0) return 1;
    for (std::size_t i = 0; i < chunks; ++i) {
        if (WriteChunk(handle, i) != 0) return 2;
    }
    return ExtAudioFileDispose(handle) == 0 ? 0 : 3;
}

// The library's names for files in passing, and their sidecars.
std::vector<std::string> HiddenEntries(const std::string& directory) {
    std::vector<std::string> hidden;
    for (const std::string& name : Entries(directory)) {
        if (name.rfind(".qora-", 0) == 0 || name.rfind("._.qora-", 0) == 0) hidden.push_back(name);
    }
    return hidden;
}

class LiveFiles : public WithServiceDirectory {
protected:
    // A directory of its own for one case, so that nothing one case did
    // there (a sweep made once per directory, say) serves the next.
    std::string NewDirectory(const std::string& name, FSRef* where) {
        const std::string path = dir / name;
        EXPECT_EQ(mkdir(path.c_str(), 0700), 0) << path;
        EXPECT_TRUE(ResolveDirectory(path, where)) << path;
        return path;
    }

    // `name` in `directory` holds the same audio as `reference`, written
    // there by the same calls in one go.
    static void ExpectSameAudio(const std::string& directory, std::uint32_t type, const std::string& name,
                                const std::string& reference, std::size_t chunks) {
        const std::vector<std::uint8_t> written = ReadFile(directory + "/" + name);
        EXPECT_TRUE(written == ReadFile(directory + "/" + reference)) << name << " differs from " << reference;
        std::uint32_t frames = 0;
        for (std::size_t i = 0; i < chunks; ++i) frames += kChunkFrames[i];
        if (type == kAudioFileSoundDesigner2Type) {
            EXPECT_EQ(written.size(), frames * 4u);
            const readers::Sd2Sidecar sidecar = readers::ParseSd2Sidecar(ReadFile(directory + "/._" + name));
            ASSERT_TRUE(sidecar.valid) << sidecar.error;
            const readers::Sd2Shape shape = readers::ReadSd2Shape(sidecar);
            EXPECT_EQ(shape.sampleBytes, 2u);
            EXPECT_EQ(shape.channels, 2u);
            EXPECT_EQ(shape.sampleRate, 22050.0);
            return;
        }
        const readers::CafFile caf = readers::ParseCaf(written);
        ASSERT_TRUE(caf.valid) << caf.error;
        EXPECT_EQ(caf.validFrames, std::int64_t(frames));
#ifdef QORA_FFMPEG
        const std::vector<std::int16_t> decoded = test_support::DecodeWithFfmpeg(QORA_FFMPEG, directory + "/" + name);
        EXPECT_GE(decoded.size(), frames * 2u);  // whole packets: the last one's remainder decoded too
        EXPECT_TRUE(decoded == test_support::DecodeWithFfmpeg(QORA_FFMPEG, directory + "/" + reference));
#endif
    }
};

// A writer in another process, in the same or another PID or time namespace,
// held up in the middle of its create (its files made under hidden names,
// none yet in place), while the test creates another file in that directory,
// which sweeps it: the writer's hidden files stay, and once it goes on its
// create succeeds and its file comes out whole. Held up while it writes a
// file it created: a create replacing that file is refused and changes
// nothing, and every frame the writer gives is in its file.
TEST_F(LiveFiles, AWritersFilesStayItsOwnInEveryNamespace) {
    enum class Stage { Creating, Writing };
    int index = 0;
    for (const Namespace where : kNamespaces) {
        for (const Type& type : kTypes) {
            for (const Stage stage : {Stage::Creating, Stage::Writing}) {
                SCOPED_TRACE(testing::Message() << type.what << " written by " << Describe(where) << ", held up "
                                                << (stage == Stage::Creating ? "creating" : "writing"));
                FSRef here;
                const std::string path = NewDirectory("case" + std::to_string(index++), &here);
                Signal held, goOn;
                ASSERT_TRUE(held.valid() && goOn.valid());
                Writer writer(where, goOn, [&] {
                    reached = &held;
                    resume = &goOn;
                    if (stage == Stage::Creating) HoldUpAtFirstMove();
                    ExtAudioFileRef handle = nullptr;
                    if (CreateStereo16(here, type.id, "out", false, &handle) != 0) return 1;
                    platform::Os() = saved;
                    if (WriteChunk(handle, 0) != 0) return 2;
                    HoldUpHere();
                    if (WriteChunk(handle, 1) != 0) return 3;
                    return ExtAudioFileDispose(handle) == 0 ? 0 : 4;
                });
                held.CloseGiving();
                if (!held.Await()) {
                    const int status = writer.Wait();
                    if (status == kCannotEnter) QORA_CANNOT_RUN("the namespace cannot be entered (not root?)");
                    FAIL() << "the writer ended before it was held up, with status " << status;
                }

                if (stage == Stage::Creating) {
                    const std::vector<std::string> hidden = HiddenEntries(path);
                    EXPECT_FALSE(hidden.empty()) << "the writer's files are under hidden names";
                    EXPECT_EQ(WriteWhole(here, type.id, "other", 1), 0) << "another file created beside them";
                    const std::vector<std::string> after = HiddenEntries(path);
                    for (const std::string& name : hidden) {
                        const bool kept = std::find(after.begin(), after.end(), name) != after.end();
                        EXPECT_TRUE(kept) << name << " was swept";
                    }
                } else {
                    const Snapshot before = Snap(path);
                    ExtAudioFileRef second = nullptr;
                    EXPECT_NE(CreateStereo16(here, type.id, "out", true, &second), 0) << "a file being written is replaced";
                    EXPECT_EQ(second, nullptr);
                    if (second) ExtAudioFileDispose(second);
                    EXPECT_TRUE(Snap(path) == before) << "the refused create changed the directory";
                }
                goOn.Give();
                EXPECT_EQ(writer.Wait(), 0) << "the writer's create, writes or close failed";
                ASSERT_EQ(WriteWhole(here, type.id, "reference", 2), 0);
                ExpectSameAudio(path, type.id, "out", "reference", 2);
                EXPECT_TRUE(HiddenEntries(path).empty());
            }
        }
    }
}

// Processes of two threads each creating one name over and over, as fast as
// they can, each create replacing the last where it may: once all are gone,
// the name holds a whole file (SD2: a pair that opens) and nothing else is
// left in the directory, hidden or not.
TEST_F(LiveFiles, CreatesRacingOnOneNameLeaveNothingBehind) {
    constexpr int kProcesses = 4, kThreads = 2, kCreates = 200;
    for (const Type& type : kTypes) {
        SCOPED_TRACE(type.what);
        FSRef here;
        const std::string path = NewDirectory(std::string("race-") + type.what, &here);
        Signal start;  // its end starts them all at once
        ASSERT_TRUE(start.valid());
        std::vector<pid_t> processes;
        std::fflush(nullptr);
        for (int p = 0; p < kProcesses; ++p) {
            const pid_t process = fork();
            if (process != 0) {
                if (process > 0) processes.push_back(process);
                continue;
            }
            start.CloseGiving();
            start.Await();
            int created[kThreads] = {};
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([&, t] {
                    for (int i = 0; i < kCreates; ++i) {
                        ExtAudioFileRef handle = nullptr;
                        if (CreateStereo16(here, type.id, "shared", true, &handle) != 0) continue;
                        WriteChunk(handle, 1);
                        created[t] += ExtAudioFileDispose(handle) == 0;
                    }
                });
            }
            for (std::thread& thread : threads) thread.join();
            int total = 0;
            for (int count : created) total += count;
            _exit(std::min(total, 255));
        }
        ASSERT_EQ(processes.size(), std::size_t(kProcesses));
        start.CloseGiving();
        int created = 0;
        for (pid_t process : processes) {
            int status = 0;
            ASSERT_EQ(waitpid(process, &status, 0), process);
            ASSERT_TRUE(WIFEXITED(status));
            created += WEXITSTATUS(status);
        }
        std::printf("%s creates that succeeded: %d of %d\n", type.what, created, kProcesses * kThreads * kCreates);
        EXPECT_GT(created, kProcesses) << "the name was created again and again";
        const std::vector<std::string> expected =
            type.id == kAudioFileSoundDesigner2Type ? std::vector<std::string>{"._shared", "shared"}
                                                   : std::vector<std::string>{"shared"};
        EXPECT_EQ(HiddenEntries(path).size(), 0u) << "files left under hidden names";
        EXPECT_EQ(Entries(path), expected);
        const std::vector<std::uint8_t> data = ReadFile(path + "/shared");
        if (type.id == kAudioFileSoundDesigner2Type) {
            EXPECT_EQ(data.size(), kChunkFrames[1] * 4u);
            const readers::Sd2Sidecar sidecar = readers::ParseSd2Sidecar(ReadFile(path + "/._shared"));
            EXPECT_TRUE(sidecar.valid) << sidecar.error;
        } else {
            const readers::CafFile caf = readers::ParseCaf(data);
            ASSERT_TRUE(caf.valid) << caf.error;
            EXPECT_EQ(caf.validFrames, std::int64_t(kChunkFrames[1]));
        }
    }
}

}  // namespace

namespace {

// A file system that keeps no locks of either kind (some FUSE and SMB
// mounts): every lock call says so.
void WithoutLocks() {
    platform::SystemCalls& os = platform::Os();
    os.lock = [](int, int, struct flock*) { return errno = ENOLCK, -1; };
    os.flock = [](int, int) { return errno = ENOLCK, -1; };
}

}  // namespace

// Where nothing can tell a live file from a dead one, files are still
// written whole, the writer still takes its own hidden files away, and the
// sweep removes nothing it cannot prove dead: a killed writer's files stay.
TEST_F(LiveFiles, AFileSystemWithoutLocksKeepsWhatItCannotTell) {
    WithoutLocks();
    const std::string left = ".qora-0123456789abcdef.0";
    test_support::WriteFile(dir / left, "a killed writer's, or a live one's: no one can say");
    for (const Type& type : kTypes) {
        SCOPED_TRACE(type.what);
        EXPECT_EQ(WriteWhole(parent, type.id, std::string("out.") + type.what, 2), 0);
    }
    EXPECT_EQ(HiddenEntries(dir.path()), std::vector<std::string>{left}) << "only what no one can tell is left";
    EXPECT_TRUE(readers::ParseCaf(Read("out.CAF")).valid);
    EXPECT_TRUE(readers::ParseSd2Sidecar(Read("._out.SD2")).valid);
}
