// The plug-in under load and under failing systems: many threads writing at
// once, writers killed after chosen frames and at random moments, and exhausted resources.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/HostPlugin.h"
#include "tests/support/Descriptors.h"
#include "tests/support/ImaReference.h"
#include "tests/support/TempDir.h"
#include "tools/readers/CafReader.h"
#include "tools/readers/Sd2Reader.h"

#ifdef QORA_HAVE_SNDFILE
#include <sndfile.h>
#endif

using namespace test_support;

namespace {

std::vector<std::uint8_t> Pcm16(std::size_t frames, unsigned channels, std::uint32_t seed) {
    std::vector<std::int32_t> samples(frames * channels);
    std::mt19937 random(seed);
    std::int32_t walk = 0;
    for (std::int32_t& sample : samples) {  // a random walk: audio-like, and different per seed
        walk = std::max(-30000, std::min(30000, walk + std::int32_t(random() % 2001) - 1000));
        sample = walk;
    }
    return HostPcm(samples, 2);
}

// The bytes of `path` are those of `reference` up to the length of `path`'s
// audio: the data file for SD2, the packets for CAF.
bool IsPrefixOf(const std::vector<std::uint8_t>& part, const std::vector<std::uint8_t>& whole, std::size_t offset,
                std::size_t partOffset, std::size_t length) {
    return partOffset + length <= part.size() && offset + length <= whole.size() &&
           std::equal(part.begin() + long(partOffset), part.begin() + long(partOffset + length), whole.begin() + long(offset));
}

class Robustness : public testing::Test {
protected:
    HostPlugin plugin;
    TempDir dir;
};

// Threads, each with its own handles, write both formats at once into one
// shared directory and into their own: every file is whole and correct.
TEST_F(Robustness, ManyThreadsWritingAtOnce) {
    constexpr int kThreads = 8, kFilesPerThread = 4;
    constexpr std::size_t kFrames = 20000;
    ASSERT_EQ(mkdir((dir / "shared").c_str(), 0700), 0);
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(mkdir((dir / ("own" + std::to_string(t))).c_str(), 0700), 0);
        threads.emplace_back([&, t] {
            for (int f = 0; f < kFilesPerThread; ++f) {
                const FourCC code = f % 2 ? QORA_FOURCC_SD2 : QORA_FOURCC_CAF;
                const std::string where = f < 2 ? "shared" : "own" + std::to_string(t);
                const std::string path = dir / (where + "/t" + std::to_string(t) + "f" + std::to_string(f));
                const WriteOutcome outcome = WriteWholeFile(plugin, code, path, 44100, 2, 16,
                                                            Pcm16(kFrames, 2, std::uint32_t(t * 10 + f)), {4096, 100, 7});
                failures[std::size_t(t)] += !outcome.created || outcome.writeFailed || outcome.bytesAccepted != kFrames * 4;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[std::size_t(t)], 0) << "thread " << t;
        for (int f = 0; f < kFilesPerThread; ++f) {
            const std::string where = f < 2 ? "shared" : "own" + std::to_string(t);
            const std::string path = dir / (where + "/t" + std::to_string(t) + "f" + std::to_string(f));
            const std::vector<std::uint8_t> bytes = ReadFile(path);
            if (f % 2) {
                EXPECT_EQ(bytes.size(), kFrames * 4) << path;
                EXPECT_TRUE(readers::ParseSd2Sidecar(ReadFile(dir / (where + "/._t" + std::to_string(t) + "f" + std::to_string(f)))).valid);
            } else {
                const readers::CafFile caf = readers::ParseCaf(bytes);
                EXPECT_TRUE(caf.valid) << path;
                EXPECT_EQ(caf.validFrames, std::int64_t(kFrames)) << path;
            }
        }
    }
}

// The writers killed below write 16-bit stereo in frames of this size.
constexpr std::size_t kKilledWriterFrame = 8192;

// Starts a child that writes `pcm` to `path` in frames of kKilledWriterFrame
// bytes and closes it; with `killAfter` set, the child kills itself once it
// has written that many frames, before the next write or the close.
pid_t StartWriter(const HostPlugin& plugin, FourCC code, const std::string& path, const std::vector<std::uint8_t>& pcm,
                  long killAfter) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child != 0) return child;
    void* handle = plugin.Create(code, path, 44100, 2, 16);
    if (!handle) _exit(3);
    long written = 0;
    for (std::size_t offset = 0; offset < pcm.size(); offset += kKilledWriterFrame, ++written) {
        if (written == killAfter) kill(getpid(), SIGKILL);
        const std::size_t size = std::min(kKilledWriterFrame, pcm.size() - offset);
        if (plugin.Write(code, handle, {pcm.begin() + long(offset), pcm.begin() + long(offset + size)}) != int(size)) _exit(4);
    }
    if (written == killAfter) kill(getpid(), SIGKILL);
    plugin.Close(code, handle);
    _exit(0);
}

// What a killed writer of `pcm` left at dir/name opens: an SD2 data file is
// the start of the whole write's `whole`, with a sidecar that opens; a CAF
// file's packets are those of `whole` but for those no batch of the search
// had reached yet (at most the last batch: 64 Ki samples), which hold the same frames encoded
// by the cheap choices, nearly as close to the source. Returns the bytes of
// audio it holds: for a CAF file, the frames its packet table counts.
std::size_t ExpectCutFileOpens(FourCC code, const TempDir& dir, const std::string& name,
                               const std::vector<std::uint8_t>& whole, const std::vector<std::uint8_t>& pcm) {
    const std::vector<std::uint8_t> cut = ReadFile(dir / name);
    if (code == QORA_FOURCC_CAF) {
        const readers::CafFile wholeCaf = readers::ParseCaf(whole);
        const readers::CafFile caf = readers::ParseCaf(cut);
        if (cut.size() < 100) return 0;  // killed while the header was written
        EXPECT_TRUE(caf.valid) << caf.error;
        if (!caf.valid) return 0;
        const std::size_t packets = caf.packetBytes / 68;  // a trailing partial packet is not read
        constexpr std::size_t kBatchPackets = 65536 / 64 / 2;
        const std::size_t searched = packets - std::min<std::size_t>(packets, kBatchPackets);
        EXPECT_TRUE(IsPrefixOf(cut, whole, wholeCaf.packetsOffset, caf.packetsOffset, searched * 68));
        // Over the frames the packet table counts: those of the writes that returned.
        const std::size_t frames = caf.hasPacketTable ? std::size_t(caf.validFrames) : 0;
        EXPECT_LE(frames, packets * 64);
        if (frames > packets * 64) return 0;
        std::vector<std::int16_t> source(frames * 2);
        for (std::size_t i = 0; i < source.size(); ++i) {
            source[i] = std::int16_t(std::uint16_t(pcm[2 * i] | (pcm[2 * i + 1] << 8)));
        }
        const std::vector<std::int16_t> decoded = DecodeIma4(cut.data() + caf.packetsOffset, packets, 2, PacketStart::Restart);
        EXPECT_TRUE(decoded == DecodeIma4(cut.data() + caf.packetsOffset, packets, 2, PacketStart::CarryOver));
        if (frames > 0) {
            const std::vector<std::int16_t> completed =
                DecodeIma4(whole.data() + wholeCaf.packetsOffset, packets, 2, PacketStart::Restart);
            EXPECT_GE(SnrDb(source, decoded, source.size()), SnrDb(source, completed, source.size()) - 4);
        }
        return frames * 4;
    }
    EXPECT_TRUE(IsPrefixOf(cut, whole, 0, 0, cut.size()));
    // Killed between creating the data file and placing its sidecar, the
    // data file is still empty: no audio is lost.
    EXPECT_TRUE(readers::ParseSd2Sidecar(ReadFile(dir / ("._" + name))).valid || cut.empty());
#ifdef QORA_HAVE_SNDFILE
    if (!cut.empty()) {
        SF_INFO info{};
        SNDFILE* file = sf_open((dir / name).c_str(), SFM_READ, &info);
        EXPECT_NE(file, nullptr);
        if (file) {
            EXPECT_EQ(info.frames, sf_count_t(cut.size() / 4));
            sf_close(file);
        }
    }
#endif
    return cut.size();
}

// A writer killed after a chosen number of frames, from none to all of them
// without the close: the file opens and holds exactly the frames the host
// was told are written (whole packets: a frame is 32 of them).
TEST_F(Robustness, WritersKilledAfterChosenFrames) {
    constexpr long kFrames = 40;
    const std::vector<std::uint8_t> pcm = Pcm16(std::size_t(kFrames) * kKilledWriterFrame / 4, 2, 98);
    for (const FourCC code : {QORA_FOURCC_CAF, QORA_FOURCC_SD2}) {
        const std::string reference = dir / (code == QORA_FOURCC_CAF ? "whole-caf" : "whole-sd2");
        ASSERT_TRUE(WriteWholeFile(plugin, code, reference, 44100, 2, 16, pcm, {kKilledWriterFrame}).created);
        const std::vector<std::uint8_t> whole = ReadFile(reference);
        for (const long killAfter : {0L, 1L, 2L, 3L, kFrames / 2, kFrames - 1, kFrames}) {
            SCOPED_TRACE(testing::Message() << (code == QORA_FOURCC_CAF ? "CAF" : "SD2") << ", killed after "
                                            << killAfter << " of " << kFrames << " frames");
            const std::string name = (code == QORA_FOURCC_CAF ? "killed-caf" : "killed-sd2") + std::to_string(killAfter);
            const pid_t child = StartWriter(plugin, code, dir / name, pcm, killAfter);
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
            ASSERT_TRUE(test_support::Exists(dir / name));
            const std::size_t kept = ExpectCutFileOpens(code, dir, name, whole, pcm);
            EXPECT_EQ(kept, std::size_t(killAfter) * kKilledWriterFrame) << "every frame written is in the file";
        }
    }
}

// Writers killed at random moments of their whole run, between any two
// system calls: whatever they left opens, as above. Where the kills land
// depends on the machine's speed, so only what each file holds is checked.
TEST_F(Robustness, WritersKilledAtRandomMoments) {
    constexpr std::size_t kFrames = 44100 * 20;
    const std::vector<std::uint8_t> pcm = Pcm16(kFrames, 2, 99);
    for (const FourCC code : {QORA_FOURCC_CAF, QORA_FOURCC_SD2}) {
        const std::string reference = dir / "reference";
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(WriteWholeFile(plugin, code, reference, 44100, 2, 16, pcm, {kKilledWriterFrame}).created);
        // Kill moments spread over the time a whole write takes here.
        const long writeMicroseconds = long(std::chrono::duration_cast<std::chrono::microseconds>(
                                                std::chrono::steady_clock::now() - started).count()) + 1;
        const std::vector<std::uint8_t> whole = ReadFile(reference);
        std::mt19937 random(code);
        for (int point = 0; point < 25; ++point) {
            const std::string name = (code == QORA_FOURCC_CAF ? "cut-caf" : "cut-sd2") + std::to_string(point);
            const pid_t child = StartWriter(plugin, code, dir / name, pcm, -1);
            const long microseconds = long(random() % std::uint32_t(writeMicroseconds));
            const struct timespec delay = {microseconds / 1000000, (microseconds % 1000000) * 1000};
            nanosleep(&delay, nullptr);
            kill(child, SIGKILL);
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            if (!test_support::Exists(dir / name)) continue;  // killed before it was created
            SCOPED_TRACE(testing::Message() << "kill moment " << point);
            ExpectCutFileOpens(code, dir, name, whole, pcm);
        }
    }
}

// Opening files until the process has no descriptors left: creation then
// fails cleanly, and works again once descriptors are free.
TEST_F(Robustness, CreationFailsCleanlyWithoutFileDescriptors) {
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const struct rlimit low = {64, saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<void*> handles;
    for (int i = 0; i < 100; ++i) {
        void* handle = plugin.Create(i % 2 ? QORA_FOURCC_SD2 : QORA_FOURCC_CAF, dir / ("f" + std::to_string(i)), 8000, 1, 16);
        if (!handle) break;
        handles.push_back(handle);
    }
    EXPECT_LT(handles.size(), 100u) << "the limit was reached";
    EXPECT_GT(handles.size(), 10u);
    const std::string refused = dir / ("f" + std::to_string(handles.size()));
    // valgrind refuses a descriptor beyond the limit only once the kernel has
    // made it, so there a refused exclusive creation has made its file; the
    // kernel itself refuses before making anything.
    const char* preload = std::getenv("LD_PRELOAD");
    if (!preload || !std::strstr(preload, "vgpreload")) {
        EXPECT_FALSE(test_support::Exists(refused)) << "nothing is left of the refused file";
    }
    for (std::size_t i = 0; i < handles.size(); ++i) plugin.Close(i % 2 ? QORA_FOURCC_SD2 : QORA_FOURCC_CAF, handles[i]);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    void* again = plugin.Create(QORA_FOURCC_SD2, dir / "again", 8000, 1, 16);
    EXPECT_NE(again, nullptr);
    plugin.Close(QORA_FOURCC_SD2, again);
}

// Lowers the process's descriptor limit for a scope, and restores it after.
class ScopedDescriptorLimit {
public:
    explicit ScopedDescriptorLimit(rlim_t limit) {
        m_saved = getrlimit(RLIMIT_NOFILE, &m_before) == 0;
        const struct rlimit low = {limit, m_before.rlim_max};
        m_set = m_saved && setrlimit(RLIMIT_NOFILE, &low) == 0;
    }
    ~ScopedDescriptorLimit() {
        if (m_saved) setrlimit(RLIMIT_NOFILE, &m_before);
    }
    ScopedDescriptorLimit(const ScopedDescriptorLimit&) = delete;
    ScopedDescriptorLimit& operator=(const ScopedDescriptorLimit&) = delete;
    bool set() const { return m_set; }

private:
    struct rlimit m_before {};
    bool m_saved = false;
    bool m_set = false;
};

// A host that runs for days writes into ever new directories: the plug-in
// keeps only a few of their descriptors, so even at a limit of 64 every file
// of 10,000 directories is made and completed.
TEST_F(Robustness, TenThousandDirectoriesUnderALowDescriptorLimit) {
    constexpr int kDirectories = 10000;
    constexpr int kHeldByThePlugin = 16;
    constexpr std::size_t kFrames = 100;
    const std::vector<std::uint8_t> pcm = Pcm16(kFrames, 2, 3);
    auto fileOf = [&](int d) {
        return dir / (std::to_string(d) + (d % 2 ? "/out.sd2" : "/out.caf"));
    };
    const int before = test_support::OpenDescriptors();
    int failures = 0;
    {
        ScopedDescriptorLimit limit(64);
        ASSERT_TRUE(limit.set());
        for (int d = 0; d < kDirectories; ++d) {
            if (mkdir((dir / std::to_string(d)).c_str(), 0700) != 0) {
                ++failures;
                continue;
            }
            const WriteOutcome outcome = WriteWholeFile(plugin, d % 2 ? QORA_FOURCC_SD2 : QORA_FOURCC_CAF, fileOf(d),
                                                        44100, 2, 16, pcm, {pcm.size()});
            if (!outcome.created || outcome.writeFailed || outcome.bytesAccepted != pcm.size()) {
                if (++failures <= 5) ADD_FAILURE() << "directory " << d << " of " << kDirectories;
            }
        }
    }
    EXPECT_EQ(failures, 0);
    EXPECT_LE(test_support::OpenDescriptors(), before + kHeldByThePlugin);

    int incomplete = 0;
    for (int d = 0; d < kDirectories; ++d) {
        const std::vector<std::uint8_t> bytes = ReadFile(fileOf(d));
        bool complete = false;
        if (d % 2) {
            const readers::Sd2Sidecar fork =
                readers::ParseSd2Sidecar(ReadFile(dir / (std::to_string(d) + "/._out.sd2")));
            complete = bytes.size() == pcm.size() && fork.valid;
        } else {
            const readers::CafFile caf = readers::ParseCaf(bytes, bytes.size());
            complete = caf.valid && caf.hasPacketTable && caf.dataSize >= 0 && caf.validFrames == std::int64_t(kFrames);
        }
        if (!complete && ++incomplete <= 5) ADD_FAILURE() << fileOf(d) << " is not complete";
    }
    EXPECT_EQ(incomplete, 0);
}

// The directory of an open file is removed: writes go on into the unlinked
// file, and completing it reports nothing worse than the file being gone.
TEST_F(Robustness, DirectoryRemovedWhileAFileIsOpen) {
    for (const FourCC code : {QORA_FOURCC_CAF, QORA_FOURCC_SD2}) {
        const std::string sub = dir / "doomed";
        ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
        void* handle = plugin.Create(code, sub + "/out", 44100, 2, 16);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(plugin.Write(code, handle, Pcm16(1000, 2, 1)), 4000);
        std::remove((sub + "/out").c_str());
        std::remove((sub + "/._out").c_str());
        ASSERT_EQ(rmdir(sub.c_str()), 0);
        EXPECT_EQ(plugin.Write(code, handle, Pcm16(1000, 2, 2)), 4000);
        plugin.Close(code, handle);
        EXPECT_EQ(plugin.Create(code, sub + "/again", 44100, 2, 16), nullptr) << "the directory is gone";
    }
}

}  // namespace

namespace {

// A host's object of static storage that holds a converter and closes it in
// its destructor, after main has returned and while the process exits.
struct HeldUntilExit {
    const HostPlugin* plugin = nullptr;
    FourCC code = 0;
    void* handle = nullptr;
    ~HeldUntilExit() {
        if (handle) plugin->Close(code, handle);
    }
};

}  // namespace

// The object is made before the host's first call into the library, so the
// library's own process-wide state is set up after it and would be torn down
// before it: the file is still completed, without a fault. More frames than
// a batch holds, so that the search's threads were at work before the exit
// and are asked for again by the close.
TEST_F(Robustness, AConverterClosedWhileTheProcessExits) {
    constexpr std::size_t kFrames = 40000;
    const std::vector<std::uint8_t> pcm = Pcm16(kFrames, 2, 5);
    for (const FourCC code : {QORA_FOURCC_CAF, QORA_FOURCC_SD2}) {
        SCOPED_TRACE(code == QORA_FOURCC_CAF ? "CAF" : "SD2");
        const std::string path = dir / (code == QORA_FOURCC_CAF ? "exit.caf" : "exit.sd2");
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            static HeldUntilExit held;
            held.plugin = &plugin;
            held.code = code;
            held.handle = plugin.Create(code, path, 44100, 2, 16);
            if (!held.handle || plugin.Write(code, held.handle, pcm) != int(pcm.size())) _exit(3);
            std::exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        const std::vector<std::uint8_t> written = ReadFile(path);
        if (code == QORA_FOURCC_CAF) {
            const readers::CafFile caf = readers::ParseCaf(written);
            ASSERT_TRUE(caf.valid) << caf.error;
            EXPECT_EQ(caf.validFrames, std::int64_t(kFrames));
        } else {
            EXPECT_EQ(written.size(), pcm.size());
            EXPECT_TRUE(readers::ParseSd2Sidecar(ReadFile(dir / "._exit.sd2")).valid);
        }
    }
}
