// Creating where something already stands, through the plug-in: an earlier
// regular file is replaced only by a creation that succeeds, nothing else is
// ever removed, and a file the library is still writing is never touched.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/integration/HostPlugin.h"
#include "tests/support/CannotRun.h"
#include "tests/support/Child.h"
#include "tests/support/TempDir.h"
#include "tools/readers/CafReader.h"
#include "tools/readers/Sd2Reader.h"

using namespace test_support;

namespace {

using test_support::Entries;
using test_support::Snap;
using test_support::Snapshot;

const FourCC kBoth[] = {QORA_FOURCC_CAF, QORA_FOURCC_SD2};

const char* Name(FourCC code) { return code == QORA_FOURCC_CAF ? "CAF" : "SD2"; }

mode_t TypeAt(const std::string& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0 ? status.st_mode & S_IFMT : 0;
}

std::vector<std::uint8_t> Bytes(const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); }

class CreateOverExisting : public testing::Test {
protected:
    void* Create(FourCC code, const std::string& path, std::int32_t rate = 44100, std::uint32_t bits = 16) const {
        return plugin.Create(code, path, rate, 2, bits);
    }

    HostPlugin plugin;
    TempDir dir;
};

// Requests the platform refuses (no whole byte per sample, bits beyond the
// bytes, no rate) leave the earlier file and its sidecar as they were, and
// without an earlier file leave nothing at all.
TEST_F(CreateOverExisting, RefusedRequestsLeaveWhatStoodThere) {
    struct Request {
        std::int32_t rate;
        std::uint32_t bits;
    };
    for (FourCC code : kBoth) {
        for (const Request request : {Request{44100, 7}, Request{44100, 12}, Request{0, 16}}) {
            SCOPED_TRACE(testing::Message() << Name(code) << ", " << request.bits << " bits at " << request.rate);
            WriteFile(dir / "take", "the host's take");
            WriteFile(dir / "._take", "its sidecar");
            EXPECT_EQ(Create(code, dir / "take", request.rate, request.bits), nullptr);
            EXPECT_EQ(ReadFile(dir / "take"), Bytes("the host's take"));
            EXPECT_EQ(ReadFile(dir / "._take"), Bytes("its sidecar"));
            EXPECT_EQ(Entries(dir.path()).size(), 2u);

            std::remove((dir / "take").c_str());
            std::remove((dir / "._take").c_str());
            EXPECT_EQ(Create(code, dir / "take", request.rate, request.bits), nullptr);
            EXPECT_TRUE(Entries(dir.path()).empty()) << "no empty file and no sidecar";
        }
    }
}

// Paths that name no file the plug-in may create, or something that is no
// regular file, at the name or at the name of an SD2 file's sidecar: each
// gives no handle and leaves what stands there alone, and no file is made.
TEST_F(CreateOverExisting, WhatIsNoRegularFileIsNeverRemoved) {
    ASSERT_EQ(mkdir((dir / "._dir").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo((dir / "._fifo").c_str(), 0600), 0);
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = dir / "._socket";
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // A device node needs privileges, as in CI, where the tests run as root.
    const bool haveDevice = mknod((dir / "._null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    if (!haveDevice) std::printf("not privileged to make a device node: that case is left out\n");

    struct Case {
        std::vector<FourCC> codes;
        std::string path;
        std::string inspected;
        mode_t type;
    };
    const std::vector<FourCC> both(std::begin(kBoth), std::end(kBoth)), sd2 = {QORA_FOURCC_SD2};
    std::vector<Case> cases = {{both, dir / "._dir/", dir / "._dir", S_IFDIR},
                               {both, dir / "._dir", dir / "._dir", S_IFDIR},
                               {both, dir / "._fifo", dir / "._fifo", S_IFIFO},
                               {both, dir / "._socket", dir / "._socket", S_IFSOCK},
                               // The thing stands at the sidecar's name.
                               {sd2, dir / "dir", dir / "._dir", S_IFDIR},
                               {sd2, dir / "fifo", dir / "._fifo", S_IFIFO},
                               {sd2, dir / "socket", dir / "._socket", S_IFSOCK}};
    if (haveDevice) {
        cases.push_back({both, dir / "._null", dir / "._null", S_IFCHR});
        cases.push_back({sd2, dir / "null", dir / "._null", S_IFCHR});
    }
    const std::size_t entries = Entries(dir.path()).size();
    for (const Case& c : cases) {
        for (FourCC code : c.codes) {
            SCOPED_TRACE(testing::Message() << Name(code) << ": " << c.path);
            EXPECT_EQ(Create(code, c.path), nullptr);
            EXPECT_EQ(TypeAt(c.inspected), c.type);
            EXPECT_EQ(Entries(dir.path()).size(), entries) << "no file made, none left under another name";
        }
    }
    close(listener);
}

// A name without "/" names no directory: the creation fails, and a file of
// that name in the host's working directory stays.
TEST_F(CreateOverExisting, ARelativeNameLeavesTheWorkingDirectoryAlone) {
    const test_support::WorkingDirectory inDir(dir.path());
    ASSERT_TRUE(inDir.entered());
    for (FourCC code : kBoth) {
        WriteFile(dir / "take.caf", "the host's take");
        EXPECT_EQ(Create(code, "take.caf"), nullptr) << Name(code);
        EXPECT_EQ(ReadFile(dir / "take.caf"), Bytes("the host's take")) << Name(code);
    }
}

// An SD2 name whose sidecar name would not fit (255 bytes): refused before
// the earlier file of that name is touched.
TEST_F(CreateOverExisting, AnSd2NameWithoutRoomForItsSidecarKeepsTheEarlierFile) {
    const std::string name(254, 'n');
    WriteFile(dir / name, "the host's take");
    EXPECT_EQ(Create(QORA_FOURCC_SD2, dir / name), nullptr);
    EXPECT_EQ(ReadFile(dir / name), Bytes("the host's take"));
}

// A successful creation replaces an earlier regular file, and a symbolic
// link itself, never what it points to.
TEST_F(CreateOverExisting, ARegularFileOrALinkIsReplaced) {
    for (FourCC code : kBoth) {
        SCOPED_TRACE(Name(code));
        WriteFile(dir / "target", "kept");
        WriteFile(dir / "take", "an earlier take");
        ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
        ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
        for (const std::string name : {"take", "link", "dangling"}) {
            void* handle = Create(code, dir / name);
            ASSERT_NE(handle, nullptr) << name;
            EXPECT_EQ(plugin.Write(code, handle, HostPcm(TestSamples(512, 2, 3), 2)), 1024);
            plugin.Close(code, handle);
            EXPECT_EQ(TypeAt(dir / name), S_IFREG) << name;
            if (code == QORA_FOURCC_CAF) {
                EXPECT_TRUE(readers::ParseCaf(ReadFile(dir / name)).valid) << name;
            } else {
                EXPECT_EQ(ReadFile(dir / name).size(), 1024u) << name;
                EXPECT_TRUE(readers::ParseSd2Sidecar(ReadFile(dir / ("._" + name))).valid) << name;
            }
        }
        EXPECT_EQ(ReadFile(dir / "target"), Bytes("kept"));
        EXPECT_FALSE(Exists(dir / "nowhere"));
        for (const std::string& name : Entries(dir.path())) std::remove((dir / name).c_str());
    }
}

// In a directory open to all with the sticky bit set, a user may remove only
// their own files. Replacing their SD2 file whose sidecar another user owns
// fails, and leaves both files as they were; when both are theirs, the
// creation replaces the pair.
TEST_F(CreateOverExisting, AnSd2PairThatCannotBeRemovedWholeStaysWhole) {
    if (geteuid() != 0) QORA_CANNOT_RUN("not root: files of two users cannot be made");
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const uid_t user = nobody->pw_uid;
    const gid_t group = nobody->pw_gid;
    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
    const std::string shared = dir / "shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string data = shared + "/take.sd2", sidecar = shared + "/._take.sd2";

    // Creates the pair as `user` in a child process; true when it succeeded.
    const auto createAsUser = [&] {
        const pid_t child = fork();
        if (child == 0) {
            if (setgid(group) != 0 || setuid(user) != 0) _exit(2);
            void* handle = Create(QORA_FOURCC_SD2, data);
            if (handle) plugin.Close(QORA_FOURCC_SD2, handle);
            _exit(handle ? 0 : 1);
        }
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "the child could not become the user";
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };

    for (const uid_t sidecarOwner : {uid_t(0), user}) {
        SCOPED_TRACE(sidecarOwner == 0 ? "the sidecar is root's" : "both are the user's");
        WriteFile(data, "the user's take");
        WriteFile(sidecar, "its sidecar");
        ASSERT_EQ(chown(data.c_str(), user, group), 0);
        ASSERT_EQ(chown(sidecar.c_str(), sidecarOwner, sidecarOwner == 0 ? 0 : group), 0);
        if (sidecarOwner == 0) {
            EXPECT_FALSE(createAsUser());
            EXPECT_EQ(ReadFile(data), Bytes("the user's take"));
            EXPECT_EQ(ReadFile(sidecar), Bytes("its sidecar"));
            EXPECT_EQ(Entries(shared).size(), 2u) << "nothing left under another name";
        } else {
            EXPECT_TRUE(createAsUser());
            EXPECT_TRUE(readers::ParseSd2Sidecar(ReadFile(sidecar)).valid);
        }
        for (const std::string& name : Entries(shared)) std::remove((shared + "/" + name).c_str());
    }
}

// While a handle writes a file, creating at that file's path (the same path,
// or another wide path of the same UTF-8 name), through the same copy of the
// library or another copy of it in this process, fails and leaves it alone:
// every byte the first handle reported written is in the completed file.
// Once it is closed, the path can be replaced again.
TEST_F(CreateOverExisting, AFileBeingWrittenIsNeverReplaced) {
    TempDir copyDir;
    std::error_code copied;
    ASSERT_TRUE(std::filesystem::copy_file(QORA_PLUGIN_PATH, copyDir / "copy.so", copied)) << copied.message();
    const HostPlugin copy(copyDir / "copy.so");
    ASSERT_NE(&copy.Format(QORA_FOURCC_CAF), &plugin.Format(QORA_FOURCC_CAF)) << "the copy was not loaded apart";
    struct Creator {
        const char* what;
        const HostPlugin* plugin;
    };
    const Creator creators[] = {{"this copy", &plugin}, {"another copy of the library", &copy}};
    const std::wstring wideDir(dir.path().begin(), dir.path().end());
    struct Opening {
        const char* what;
        std::wstring first, second;
        std::string utf8;
        FourCC secondCode;  // 0: the first one's
    };
    // Values above the Unicode range both become U+FFFD.
    const std::wstring aboveFirst = wideDir + L"/" + wchar_t(0x110000), aboveSecond = wideDir + L"/" + wchar_t(0x7FFFFFFF);
    const std::wstring same = wideDir + L"/take";
    const std::vector<std::uint8_t> pcm = HostPcm(TestSamples(4000, 2, 9), 2);
    for (FourCC code : kBoth) {
        std::vector<Opening> openings = {Opening{"the same path", same, same, dir / "take", 0},
                                         Opening{"two names of one UTF-8 name", aboveFirst, aboveSecond,
                                                 dir / "\xEF\xBF\xBD", 0}};
        if (code == QORA_FOURCC_CAF) {
            openings.push_back(Opening{"an SD2 file whose sidecar it would be", wideDir + L"/._take.sd2",
                                       wideDir + L"/take.sd2", dir / "._take.sd2", QORA_FOURCC_SD2});
        }
        for (const Opening& opening : openings) {
            for (const Creator& creator : creators) {
                SCOPED_TRACE(testing::Message() << Name(code) << ", " << opening.what << ", created again by "
                                                << creator.what);
                const HostPlugin& second = *creator.plugin;
                const FourCC secondCode = opening.secondCode ? opening.secondCode : code;
                void* first = plugin.CreateWide(code, opening.first, 44100, 2, 16);
                ASSERT_NE(first, nullptr);
                const std::size_t half = 4 * 1001;  // not a whole packet of CAF frames
                int reported = plugin.Write(code, first, std::vector<std::uint8_t>(pcm.begin(), pcm.begin() + long(half)));
                void* refused = second.CreateWide(secondCode, opening.second, 44100, 2, 16);
                EXPECT_EQ(refused, nullptr);
                if (refused) second.Close(secondCode, refused);
                EXPECT_EQ(Entries(dir.path()).size(), code == QORA_FOURCC_SD2 ? 2u : 1u) << "nothing made beside it";
                reported += plugin.Write(code, first, std::vector<std::uint8_t>(pcm.begin() + long(half), pcm.end()));
                ASSERT_EQ(reported, int(pcm.size()));
                plugin.Close(code, first);

                const std::vector<std::uint8_t> written = ReadFile(opening.utf8);
                if (code == QORA_FOURCC_CAF) {
                    const readers::CafFile caf = readers::ParseCaf(written);
                    ASSERT_TRUE(caf.valid) << caf.error;
                    EXPECT_EQ(caf.validFrames, std::int64_t(pcm.size() / 4));
                    // The same calls into a file of its own give the same bytes.
                    void* reference = plugin.Create(code, dir / "reference", 44100, 2, 16);
                    plugin.Write(code, reference, std::vector<std::uint8_t>(pcm.begin(), pcm.begin() + long(half)));
                    plugin.Write(code, reference, std::vector<std::uint8_t>(pcm.begin() + long(half), pcm.end()));
                    plugin.Close(code, reference);
                    EXPECT_TRUE(written == ReadFile(dir / "reference"));
                } else {
                    ASSERT_EQ(written.size(), pcm.size());
                    for (std::size_t i = 0; i < pcm.size(); i += 2) {
                        ASSERT_EQ(written[i], pcm[i + 1]);
                        ASSERT_EQ(written[i + 1], pcm[i]);
                    }
                }

                void* again = second.CreateWide(secondCode, opening.second, 44100, 2, 16);
                EXPECT_NE(again, nullptr) << "a closed file is replaced as any other";
                if (again) second.Close(secondCode, again);
                for (const std::string& name : Entries(dir.path())) std::remove((dir / name).c_str());
            }
        }
    }
}

// An earlier take written by the plug-in: a CAF file, or an SD2 file and its
// sidecar.
void WriteEarlierTake(const HostPlugin& plugin, FourCC code, const std::string& path) {
    void* handle = plugin.Create(code, path, 48000, 2, 16);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(plugin.Write(code, handle, HostPcm(TestSamples(1000, 2, 5), 2)), 2000);
    plugin.Close(code, handle);
}

// A file-size limit below the new file's header (CAF) or sidecar (SD2): the
// creation fails, and the earlier files stand byte for byte, with nothing
// left beside them.
TEST_F(CreateOverExisting, AFileSizeLimitLeavesTheEarlierFileAsItWas) {
    for (FourCC code : kBoth) {
        WriteEarlierTake(plugin, code, dir / "old");
        const Snapshot before = Snap(dir.path());
        ASSERT_EQ(before.size(), code == QORA_FOURCC_CAF ? 1u : 2u);
        for (const rlim_t limit : {rlim_t(1), rlim_t(60), rlim_t(100)}) {
            SCOPED_TRACE(testing::Message() << Name(code) << ", limit " << limit << " bytes");
            const int created = InChild([&] {
                signal(SIGXFSZ, SIG_IGN);
                const rlimit bound{limit, limit};
                if (setrlimit(RLIMIT_FSIZE, &bound) != 0) return 2;
                void* handle = Create(code, dir / "old");
                if (handle) plugin.Close(code, handle);
                return handle ? 1 : 0;
            });
            EXPECT_EQ(created, 0) << "no handle";
            EXPECT_TRUE(Snap(dir.path()) == before) << "the earlier files as they were, nothing beside them";
        }
        for (const std::string& name : Entries(dir.path())) std::remove((dir / name).c_str());
    }
}

// A small file system of its own; the test runs as root where it must run.
class SmallDisk {
public:
    SmallDisk(const std::string& path, const char* size) : m_path(path) {
        m_mounted = mkdir(path.c_str(), 0700) == 0 &&
                    mount("tmpfs", path.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    }
    ~SmallDisk() {
        if (m_mounted) umount2(m_path.c_str(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

    // Writes a file that takes every byte left.
    void Fill() const {
        const int file = open((m_path + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(file, 0);
        const std::vector<char> block(4096, 'f');
        while (write(file, block.data(), block.size()) > 0) {}
        while (write(file, block.data(), 1) > 0) {}
        close(file);
    }

private:
    std::string m_path;
    bool m_mounted = false;
};

// On a full disk where removing the earlier file would free nothing (it has
// another name, or a player holds it open), the creation fails and the
// earlier files stand as they were.
TEST_F(CreateOverExisting, AFullDiskWhereRemovalFreesNothingLeavesTheEarlierFile) {
    SmallDisk disk(dir / "small", "64k");
    if (!disk.mounted()) {
        const char* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true") FAIL() << "no tmpfs could be mounted: " << std::strerror(errno);
        GTEST_SKIP() << "not privileged to mount a tmpfs: this case is left out";
    }
    enum class Hold { OtherName, OpenReader };
    for (FourCC code : kBoth) {
        for (const Hold hold : {Hold::OtherName, Hold::OpenReader}) {
            SCOPED_TRACE(testing::Message() << Name(code)
                                            << (hold == Hold::OtherName ? ", another name" : ", a reader"));
            WriteEarlierTake(plugin, code, disk / "old");
            const std::vector<std::string> files = Entries(disk / "");
            std::vector<int> readers;
            for (const std::string& name : files) {
                if (hold == Hold::OtherName) {
                    ASSERT_EQ(link((disk / name).c_str(), (disk / (name + ".kept")).c_str()), 0);
                } else {
                    readers.push_back(open((disk / name).c_str(), O_RDONLY));
                }
            }
            const Snapshot before = Snap(disk / "");
            disk.Fill();
            EXPECT_EQ(Create(code, disk / "old"), nullptr);
            std::remove((disk / "filler").c_str());
            EXPECT_TRUE(Snap(disk / "") == before) << "the earlier files as they were, nothing beside them";
            for (int reader : readers) close(reader);
            for (const std::string& name : Entries(disk / "")) std::remove((disk / name).c_str());
        }
    }
}

}  // namespace
