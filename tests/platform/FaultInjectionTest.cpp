// Every system call of the audio-file service failing in turn, with every
// kind of failure: no crash, a clean status, and nothing that a successful
// call had accepted is lost. Interrupted and short writes are retried.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/AudioToolbox.h"
#include "tests/platform/ServiceFixture.h"
#include "tests/support/Child.h"
#include "tests/support/ImaReference.h"
#include "tools/readers/CafReader.h"
#include "tools/readers/Sd2Reader.h"

namespace {

constexpr int kShortWrite = -1;  // a fault kind of its own: part of the bytes, no error
constexpr int kKill = -2;        // the process is killed just before the call

struct Injection {
    int failAt = 0;  // the call to fail, counted from 1; 0 for none
    int fault = 0;   // an errno value, or kShortWrite
    int calls = 0;
    bool injected = false;
};
Injection injection;
// What the directory's file system can do, as the calls' answers show: all
// of it (ext4, tmpfs); renaming only by replacing (NFS); refusing to replace
// but neither swapping nor linking (exFAT); only renaming by replacing (SMB
// without Unix extensions). Flags it lacks give EINVAL, links EPERM.
struct FileSystem {
    const char* what;
    bool noReplace, exchange, links;
};
constexpr FileSystem kFileSystems[] = {{"", true, true, true},
                                       {"without rename flags, ", false, false, true},
                                       {"without swaps or links, ", true, false, false},
                                       {"without rename flags or links, ", false, false, false}};
FileSystem fileSystem = kFileSystems[0];

// True when this call is the one to fail; sets errno for it.
bool Fail(bool isWrite) {
    if (++injection.calls != injection.failAt) return false;
    if (injection.fault == kKill) raise(SIGKILL);
    if (injection.fault == kShortWrite && !isWrite) return false;  // only writes can be short
    injection.injected = true;
    errno = injection.fault;
    return true;
}

void InstallInjector() {
    platform::SystemCalls& os = platform::Os();
    os.openat = [](int d, const char* n, int f, mode_t m) { return Fail(false) ? -1 : ::openat(d, n, f, m); };
    os.pwrite = [](int fd, const void* data, size_t size, off_t offset) -> ssize_t {
        if (!Fail(true)) return ::pwrite(fd, data, size, offset);
        if (injection.fault == kShortWrite) return ::pwrite(fd, data, size > 1 ? size / 2 : size, offset);
        return -1;
    };
    os.ftruncate = [](int fd, off_t size) { return Fail(false) ? -1 : ::ftruncate(fd, size); };
    os.renameat = [](int a, const char* f, int b, const char* t) { return Fail(false) ? -1 : ::renameat(a, f, b, t); };
    os.renameat2 = [](int a, const char* f, int b, const char* t, unsigned flags) {
        if (Fail(false)) return -1;
        const bool lacked = ((flags & RENAME_NOREPLACE) && !fileSystem.noReplace) ||
                            ((flags & RENAME_EXCHANGE) && !fileSystem.exchange);
        if (lacked) return errno = EINVAL, -1;
        return ::renameat2(a, f, b, t, flags);
    };
    os.linkat = [](int a, const char* f, int b, const char* t, int flags) {
        if (Fail(false)) return -1;
        return fileSystem.links ? ::linkat(a, f, b, t, flags) : (errno = EPERM, -1);
    };
    os.unlinkat = [](int d, const char* n, int f) { return Fail(false) ? -1 : ::unlinkat(d, n, f); };
    os.fstat = [](int fd, struct stat* status) { return Fail(false) ? -1 : ::fstat(fd, status); };
    os.fstatat = [](int d, const char* n, struct stat* status, int f) {
        return Fail(false) ? -1 : ::fstatat(d, n, status, f);
    };
    os.close = [](int fd) {
        const bool fail = Fail(false);
        const int result = ::close(fd);  // released either way, as on Linux
        return fail ? -1 : result;
    };
    os.lock = [](int fd, int command, struct flock* range) { return Fail(false) ? -1 : ::fcntl(fd, command, range); };
    os.flock = [](int fd, int operation) { return Fail(false) ? -1 : ::flock(fd, operation); };
}

// Failures that come together within one write: its first system call
// writes part of the bytes, its second finds the disk full, and then cutting
// the file back fails `cutFailures` times.
struct Combined {
    int writes = 0;
    int cutFailures = 0;
};
Combined combined;

void InstallCombinedFailure(int cutFailures) {
    combined = Combined{0, cutFailures};
    platform::SystemCalls& os = platform::Os();
    os.pwrite = [](int fd, const void* data, size_t size, off_t offset) -> ssize_t {
        switch (++combined.writes) {
            case 1: return ::pwrite(fd, data, size > 1 ? size / 2 : size, offset);
            case 2: return errno = ENOSPC, -1;
            default: return ::pwrite(fd, data, size, offset);
        }
    };
    os.ftruncate = [](int fd, off_t size) {
        if (combined.cutFailures == 0) return ::ftruncate(fd, size);
        --combined.cutFailures;
        return errno = EIO, -1;
    };
}

struct Outcome {
    bool created = false;
    std::vector<std::size_t> accepted;  // the chunks whose write succeeded
    bool disposed = false;
};

const std::vector<std::size_t> kChunkFrames = {100, 3000, 1, 64, 2500, 777};

std::vector<std::uint8_t> Chunk(std::size_t index) {
    std::vector<std::uint8_t> bytes(kChunkFrames[index] * 4);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t((i * 7 + index * 13) ^ (i >> 5));
    return bytes;
}

// The library's names for files in passing, and their sidecars.
bool IsHidden(const std::string& name) { return name.rfind(".qora-", 0) == 0 || name.rfind("._.qora-", 0) == 0; }

class FaultInjection : public WithServiceDirectory {
protected:
    // Creates `name` as the converters do (exclusively, and with `over`,
    // replacing a name taken); the client format must be taken.
    OSStatus Create(std::uint32_t type, const std::string& name, bool over, ExtAudioFileRef* handle) {
        const OSStatus status = CreateStereo16(parent, type, name, over, handle);
        EXPECT_NE(status, -1) << "the client format was refused";
        return status;
    }

    static OSStatus WriteChunk(ExtAudioFileRef handle, std::size_t index) {
        std::vector<std::uint8_t> bytes = Chunk(index);
        return WriteStereo16(handle, bytes);
    }

    // Creates `name`, writes the chunks listed, and disposes the file.
    Outcome Scenario(std::uint32_t type, const std::string& name, const std::vector<std::size_t>& chunks) {
        Outcome outcome;
        ExtAudioFileRef handle = nullptr;
        const OSStatus created = Create(type, name, false, &handle);
        if (created != 0) {
            EXPECT_EQ(handle, nullptr);
            return outcome;
        }
        outcome.created = true;
        for (std::size_t index : chunks) {
            if (WriteChunk(handle, index) == 0) outcome.accepted.push_back(index);
        }
        outcome.disposed = ExtAudioFileDispose(handle) == 0;
        return outcome;
    }

    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        if (DIR* listing = opendir(dir.path().c_str())) {
            while (const dirent* entry = readdir(listing)) {
                if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, "..")) names.push_back(entry->d_name);
            }
            closedir(listing);
        }
        return names;
    }

    void RemoveAll() {
        for (const std::string& name : Entries()) std::remove((dir / name).c_str());
    }

    // The file `name` next to a clean run that wrote only what was accepted.
    void ExpectOnlyAcceptedData(std::uint32_t type, const std::string& name, const Outcome& outcome) {
        const std::vector<std::uint8_t> written = Read(name);
        platform::Os() = saved;
        const Outcome clean = Scenario(type, "clean", outcome.accepted);
        ASSERT_TRUE(clean.disposed);
        const std::vector<std::uint8_t> expected = Read("clean");
        if (outcome.disposed) {
            EXPECT_TRUE(written == expected) << "the file holds exactly the accepted writes";
        } else if (type == kAudioFileCAFType) {
            // Completing failed: the packets written stand, the table may be
            // missing. The last of them may still be those a write left,
            // encoded by the cheap choices: they hold the same frames, about
            // as close to the source.
            const readers::CafFile caf = readers::ParseCaf(written), reference = readers::ParseCaf(expected);
            ASSERT_TRUE(caf.valid) << caf.error;
            ASSERT_LE(caf.packetsOffset + caf.packetBytes, written.size());
            ASSERT_EQ(caf.packetBytes, reference.packetBytes);
            const std::size_t packets = std::size_t(caf.packetBytes / 68);
            using test_support::DecodeIma4;
            using test_support::PacketStart;
            const std::vector<std::int16_t> decoded = DecodeIma4(&written[caf.packetsOffset], packets, 2, PacketStart::Restart);
            EXPECT_TRUE(decoded == DecodeIma4(&written[caf.packetsOffset], packets, 2, PacketStart::CarryOver));
            std::vector<std::int16_t> source;
            for (std::size_t index : outcome.accepted) {
                const std::vector<std::uint8_t> bytes = Chunk(index);
                for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
                    source.push_back(std::int16_t(std::uint16_t(bytes[i] | (bytes[i + 1] << 8))));
                }
            }
            const std::vector<std::int16_t> completed =
                DecodeIma4(&expected[reference.packetsOffset], packets, 2, PacketStart::Restart);
            EXPECT_GE(test_support::SnrDb(source, decoded, source.size()),
                      test_support::SnrDb(source, completed, source.size()) - 3);
        } else {
            ASSERT_LE(written.size(), expected.size());
            EXPECT_TRUE(std::equal(written.begin(), written.end(), expected.begin()));
        }
        if (type == kAudioFileSoundDesigner2Type) {
            EXPECT_TRUE(readers::ParseSd2Sidecar(Read("._" + name)).valid) << "the pair opens";
        }
    }
};

// On every kind of file system.
TEST_F(FaultInjection, EverySystemCallFailingInTurn) {
    const std::vector<std::size_t> all = {0, 1, 2, 3, 4, 5};
    int injected = 0, survived = 0;
    const auto parts = [] {
        return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    };
    for (const FileSystem& kind : kFileSystems) {
        for (std::uint32_t type : {kAudioFileSoundDesigner2Type, kAudioFileCAFType}) {
            fileSystem = kind;
            injection = Injection{};
            InstallInjector();
            ASSERT_TRUE(Scenario(type, "count", all).disposed) << kind.what;
            const int calls = injection.calls;
            platform::Os() = saved;
            const std::vector<std::uint8_t> reference = Read("count");
            RemoveAll();

            for (int fault : {EIO, ENOSPC, EFBIG, EINTR, kShortWrite}) {
                for (int failAt = 1; failAt <= calls; ++failAt) {
                    const int partsBefore = parts();
                    SCOPED_TRACE(testing::Message() << kind.what << (type == kAudioFileCAFType ? "CAF" : "SD2")
                                                    << ", call " << failAt << ", fault " << fault);
                    injection = Injection{failAt, fault, 0, false};
                    InstallInjector();
                    const Outcome outcome = Scenario(type, "out", all);
                    platform::Os() = saved;
                    if (!injection.injected) {  // a call that makes no short write, or one made only once per directory
                        RemoveAll();
                        continue;
                    }
                    ++injected;
                    if (fault == EINTR || fault == kShortWrite) {
                        // Retried, not reported.
                        EXPECT_TRUE(outcome.created && outcome.disposed && outcome.accepted == all);
                        EXPECT_TRUE(Read("out") == reference);
                    } else if (!outcome.created) {
                        EXPECT_TRUE(Entries().empty()) << "a failed creation leaves nothing behind";
                    } else {
                        ExpectOnlyAcceptedData(type, "out", outcome);
                    }
                    for (const std::string& name : Entries()) EXPECT_FALSE(IsHidden(name)) << name << " left hidden";
                    if (parts() == partsBefore) {
                        ++survived;
                    }
                    RemoveAll();
                }
            }
        }
    }
    fileSystem = kFileSystems[0];
    std::printf("faults injected: %d, survived: %d\n", injected, survived);
    EXPECT_EQ(survived, injected);
    EXPECT_GE(injected, 100);
}

// A creation killed before any one of its system calls, over free names, an
// earlier file, an earlier SD2 pair or a stale sidecar: each name holds its
// earlier file or a whole new one, never an empty CAF file, and no SD2 data
// file stands without a sidecar. The kill may leave an SD2 pair half in
// place (the new sidecar beside the earlier data, or alone), but only until
// the next creation in the directory, of any name, by another process: that
// completes or clears it, so that the pair is the earlier one or the whole
// new one, and nothing is left under a hidden name.
TEST_F(FaultInjection, AKillAtAnySystemCallOfACreateLeavesTheEarlierFilesOrTheNew) {
    const std::vector<std::uint8_t> earlierData = {'t', 'a', 'k', 'e'}, earlierSidecar = {'s', 'i', 'd', 'e'};
    struct Situation {
        const char* what;
        std::uint32_t type;
        bool data, sidecar;  // which earlier files stand
    };
    const Situation situations[] = {{"CAF, free name", kAudioFileCAFType, false, false},
                                    {"CAF over an earlier file", kAudioFileCAFType, true, false},
                                    {"SD2, free names", kAudioFileSoundDesigner2Type, false, false},
                                    {"SD2 over an earlier pair", kAudioFileSoundDesigner2Type, true, true},
                                    {"SD2 over a stale sidecar", kAudioFileSoundDesigner2Type, false, true}};
    for (const FileSystem& kind : kFileSystems) {
        for (const Situation& situation : situations) {
            fileSystem = kind;
            const bool sd2 = situation.type == kAudioFileSoundDesigner2Type;
            const auto arrange = [&] {
                RemoveAll();
                if (situation.data) test_support::WriteFile(dir / "out", "take");
                if (situation.sidecar) test_support::WriteFile(dir / "._out", "side");
            };
            // The calls a creation makes, or none: it is killed before the
            // one counted `killAt`.
            const auto create = [&](int killAt) {
                injection = Injection{killAt, kKill, 0, false};
                InstallInjector();
                ExtAudioFileRef handle = nullptr;
                if (Create(situation.type, "out", true, &handle) != 0) return 0;
                const int calls = std::min(injection.calls, 255);
                platform::Os() = saved;
                ExtAudioFileDispose(handle);
                return calls;
            };
            // A creation by another process, replacing what stands.
            const auto createAgain = [&](const char* name) {
                return test_support::InChild([&] {
                    ExtAudioFileRef handle = nullptr;
                    if (Create(situation.type, name, true, &handle) != 0) return 1;
                    return ExtAudioFileDispose(handle) == 0 ? 0 : 2;
                });
            };
            arrange();
            const int calls = test_support::InChild([&] { return create(0); });
            ASSERT_GE(calls, 3) << kind.what << situation.what;
            ASSERT_LT(calls, 255) << kind.what << situation.what;
            for (int killAt = 1; killAt <= calls; ++killAt) {
                SCOPED_TRACE(testing::Message() << kind.what << situation.what << ", killed before call " << killAt
                                                << " of " << calls);
                arrange();
                EXPECT_EQ(test_support::InChild([&] { return create(killAt); }), -SIGKILL);

                const bool dataStands = test_support::Exists(dir / "out");
                const bool sidecarStands = test_support::Exists(dir / "._out");
                const std::vector<std::uint8_t> data = Read("out"), sidecar = Read("._out");
                const bool newSidecar = sidecarStands && readers::ParseSd2Sidecar(sidecar).valid;
                EXPECT_TRUE(dataStands || !situation.data) << "the name is never empty";
                EXPECT_TRUE(sidecarStands || !situation.sidecar) << "the sidecar's name is never empty";
                const bool newData = dataStands && data != earlierData;
                if (!sd2) {
                    EXPECT_TRUE(!newData || readers::ParseCaf(data).valid) << "a new CAF file has its whole header";
                } else {
                    EXPECT_TRUE(!newData || (data.empty() && newSidecar)) << "a new data file has its new sidecar";
                    EXPECT_TRUE(!dataStands || sidecarStands) << "no data file without a sidecar";
                    EXPECT_TRUE(!sidecarStands || sidecar == earlierSidecar || newSidecar);
                }

                // Another name created beside them, as the next take is.
                ASSERT_EQ(createAgain("other"), 0);
                {
                    const bool dataStands = test_support::Exists(dir / "out");
                    const bool sidecarStands = test_support::Exists(dir / "._out");
                    const std::vector<std::uint8_t> data = Read("out"), sidecar = Read("._out");
                    const bool earlier = (situation.data ? data == earlierData : !dataStands) &&
                                         (!sd2 || (situation.sidecar ? sidecar == earlierSidecar : !sidecarStands));
                    const bool wholeNew = sd2 ? dataStands && data.empty() && readers::ParseSd2Sidecar(sidecar).valid
                                              : readers::ParseCaf(data).valid;
                    const auto size = [](bool stands, const std::vector<std::uint8_t>& bytes) {
                        return stands ? std::to_string(bytes.size()) + " bytes" : std::string("none");
                    };
                    EXPECT_TRUE(earlier || wholeNew)
                        << "after the next create: data " << size(dataStands, data) << ", sidecar "
                        << size(sidecarStands, sidecar) << ": neither the earlier files nor the whole new ones";
                    for (const std::string& name : Entries()) EXPECT_FALSE(IsHidden(name)) << name << " left hidden";
                }

                ASSERT_EQ(createAgain("out"), 0);
                for (const std::string& name : Entries()) EXPECT_FALSE(IsHidden(name)) << name << " left hidden";
                EXPECT_TRUE(sd2 ? readers::ParseSd2Sidecar(Read("._out")).valid : readers::ParseCaf(Read("out")).valid)
                    << "the later creation's files stand";
            }
        }
    }
    fileSystem = kFileSystems[0];
}

// One SD2 write failing three ways at once: part of its bytes written, then
// a full disk, then the cut back to the accepted bytes failing too. The write
// reports the failure; the next one first cuts the refused bytes off, or
// fails as long as it cannot; and once the calls work again, the file closed
// holds exactly the writes that were accepted.
TEST_F(FaultInjection, AShortWriteAFullDiskAndAFailedCutInOneSd2Write) {
    struct Case {
        const char* what;
        int cutFailures;  // the failed write's own cut, and then each later write's
        int refusedAfter;  // writes refused after the failed one while the cut keeps failing
    };
    const Case cases[] = {{"the cut works at the next write", 1, 0}, {"the cut fails at the next write too", 2, 1}};
    for (const Case& scenario : cases) {
        SCOPED_TRACE(scenario.what);
        RemoveAll();
        ExtAudioFileRef handle = nullptr;
        ASSERT_EQ(Create(kAudioFileSoundDesigner2Type, "out", false, &handle), 0);
        Outcome outcome;
        outcome.created = true;
        ASSERT_EQ(WriteChunk(handle, 0), 0);
        outcome.accepted.push_back(0);
        InstallCombinedFailure(scenario.cutFailures);
        EXPECT_NE(WriteChunk(handle, 1), 0) << "the failed write reports success";
        EXPECT_EQ(combined.writes, 2) << "the write was not cut short and then refused";
        for (int i = 0; i < scenario.refusedAfter; ++i) {
            EXPECT_NE(WriteChunk(handle, 2), 0) << "a write goes on after bytes it could not cut off";
        }
        EXPECT_EQ(combined.cutFailures, 0) << "the cut was not tried as often as it fails";
        platform::Os() = saved;
        ASSERT_EQ(WriteChunk(handle, 3), 0);
        outcome.accepted.push_back(3);
        outcome.disposed = ExtAudioFileDispose(handle) == 0;
        EXPECT_TRUE(outcome.disposed);
        ExpectOnlyAcceptedData(kAudioFileSoundDesigner2Type, "out", outcome);
    }
}

}  // namespace
