// A replacement takes the replaced file's mode, owner, extended attributes
// and ACL, as far as the process may set them, and says how many other names
// still hold the replaced file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/fileio/KeptAttributes.h"
#include "platform/fileio/SystemCalls.h"
#include "tests/support/Allocation.h"
#include "tests/support/CannotRun.h"
#include "tests/support/Child.h"
#include "tests/support/TempDir.h"

namespace {

using Bytes = std::vector<char>;

// A descriptor closed at the end of its scope.
struct Descriptor {
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
};

// An ACL as the kernel keeps it in system.posix_acl_access: version 2, then
// for each entry its tag, permissions and ID, little-endian, the entries in
// the order of their tags.
constexpr std::uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;
constexpr std::uint32_t kNoId = 0xFFFFFFFF;
struct AclEntry {
    std::uint16_t tag, permissions;
    std::uint32_t id;
};
Bytes Acl(const std::vector<AclEntry>& entries) {
    Bytes bytes;
    const auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(char(value >> (8 * i)));
    };
    put(2, 4);
    for (const AclEntry& entry : entries) {
        put(entry.tag, 2);
        put(entry.permissions, 2);
        put(entry.id, 4);
    }
    return bytes;
}
// rw- for the owner, r-- for user 1234 and the group, nothing for others:
// mode 0640 beside it.
const Bytes kReadableBy1234 = Acl({{kUserObj, 6, kNoId}, {kUser, 4, 1234}, {kGroupObj, 4, kNoId}, {kMask, 4, kNoId},
                                   {kOther, 0, kNoId}});

std::map<std::string, Bytes> Attributes(int fd) {
    std::map<std::string, Bytes> attributes;
    Bytes names(65536), value(65536);
    const ssize_t listed = flistxattr(fd, names.data(), names.size());
    for (ssize_t at = 0; at < listed; at += ssize_t(std::strlen(names.data() + at)) + 1) {
        const ssize_t size = fgetxattr(fd, names.data() + at, value.data(), value.size());
        if (size >= 0) attributes[names.data() + at] = Bytes(value.begin(), value.begin() + size);
    }
    return attributes;
}

struct stat StatusOf(int fd) {
    struct stat status {};
    fstat(fd, &status);
    return status;
}

uid_t Nobody() {
    const passwd* entry = getpwnam("nobody");
    return entry ? entry->pw_uid : 65534;
}
gid_t NoGroup() {
    const group* entry = getgrnam("nogroup");
    return entry ? entry->gr_gid : 65534;
}

// The earlier file and its replacement, made as the library makes one:
// mode 0644 from the default umask, owned by the process.
class KeptAttributes : public testing::Test {
protected:
    void SetUp() override {
        saved = platform::Os();
        test_support::WriteFile(dir / "take.caf", "earlier audio");
        earlier.fd = open((dir / "take.caf").c_str(), O_RDONLY);
        replacement.fd = open((dir / "working").c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(earlier.fd, 0);
        ASSERT_GE(replacement.fd, 0);
        ASSERT_EQ(fchmod(replacement.fd, 0644), 0);
    }
    void TearDown() override { platform::Os() = saved; }

    // Whether the test directory's file system holds user attributes and
    // ACLs; the test cannot run where it does not.
    bool HoldsAttributes() {
        const Bytes probe = {'x'};
        if (fsetxattr(replacement.fd, "user.probe", probe.data(), probe.size(), 0) != 0) return false;
        fremovexattr(replacement.fd, "user.probe");
        if (fsetxattr(replacement.fd, "system.posix_acl_access", kReadableBy1234.data(), kReadableBy1234.size(),
                      0) != 0) {
            return false;
        }
        fremovexattr(replacement.fd, "system.posix_acl_access");
        return fchmod(replacement.fd, 0644) == 0;
    }
    void Set(int fd, const char* name, const Bytes& value) {
        ASSERT_EQ(fsetxattr(fd, name, value.data(), value.size(), 0), 0) << name << ": " << std::strerror(errno);
    }

    test_support::TempDir dir;
    Descriptor earlier{-1}, replacement{-1};
    platform::SystemCalls saved;
};

TEST_F(KeptAttributes, EveryPermissionBitIsKeptWhereTheOwnerIs) {
    for (const mode_t mode : {0640, 0600, 0444, 0755, 01644, 02750, 04755, 06711}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(fchmod(earlier.fd, mode), 0);
        ASSERT_EQ(fchmod(replacement.fd, 0644), 0);
        ASSERT_EQ(platform::KeepAttributes(earlier.fd, replacement.fd), 0);
        EXPECT_EQ(StatusOf(replacement.fd).st_mode & 07777, mode);
    }
}

TEST_F(KeptAttributes, OwnerAndGroupAreKept) {
    if (geteuid() == 0) {
        ASSERT_EQ(fchown(earlier.fd, Nobody(), NoGroup()), 0);
    } else {
        // A process may give its own file only to a group of its own: the
        // last of its supplementary groups, when it has one.
        std::vector<gid_t> groups(NGROUPS_MAX);
        const int count = getgroups(int(groups.size()), groups.data());
        if (count > 0) {
            ASSERT_EQ(fchown(earlier.fd, uid_t(-1), groups[std::size_t(count) - 1]), 0);
        }
    }
    // Set-user-ID and set-group-ID, which a change of owner clears, too.
    ASSERT_EQ(fchmod(earlier.fd, 06750), 0);
    const struct stat before = StatusOf(earlier.fd);
    ASSERT_EQ(platform::KeepAttributes(earlier.fd, replacement.fd), 0);
    const struct stat after = StatusOf(replacement.fd);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode & 07777, 06750u);
}

// A process that may not give a file away: the owner stays itself, the
// group is kept only when it is one of its own, and set-user-ID and
// set-group-ID go with an owner or group not kept.
TEST_F(KeptAttributes, AProcessThatMayNotGiveFilesAwayKeepsWhatItMay) {
    if (geteuid() != 0) QORA_CANNOT_RUN("only root can become another user to be refused");
    constexpr uid_t kOwner = 1234;
    constexpr gid_t kGroup = 1234;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    struct Case {
        bool inGroup;
        mode_t mode, expected;
    };
    for (const Case& c : {Case{false, 06755, 0755}, Case{true, 06755, 02755}, Case{false, 0640 | 0004, 0644}}) {
        SCOPED_TRACE(testing::Message() << "in its group " << c.inGroup << ", mode " << std::oct << c.mode);
        const std::string earlierPath = dir / "theirs.caf", newPath = dir / "ours";
        unlink(earlierPath.c_str());
        unlink(newPath.c_str());
        test_support::WriteFile(earlierPath, "earlier audio");
        ASSERT_EQ(chown(earlierPath.c_str(), kOwner, kGroup), 0);
        ASSERT_EQ(chmod(earlierPath.c_str(), c.mode), 0);
        const int status = test_support::InChild([&] {
            const gid_t groups[] = {kGroup};
            if (setgroups(c.inGroup ? 1 : 0, groups) != 0 || setgid(NoGroup()) != 0 || setuid(Nobody()) != 0) {
                return 10;
            }
            const Descriptor theirs(open(earlierPath.c_str(), O_RDONLY));
            const Descriptor ours(open(newPath.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644));
            if (theirs.fd < 0 || ours.fd < 0) return 11;
            return platform::KeepAttributes(theirs.fd, ours.fd) == 0 ? 0 : 12;
        });
        ASSERT_EQ(status, 0);
        struct stat made;
        ASSERT_EQ(stat(newPath.c_str(), &made), 0);
        EXPECT_EQ(made.st_uid, Nobody());
        EXPECT_EQ(made.st_gid, c.inGroup ? kGroup : NoGroup());
        EXPECT_EQ(made.st_mode & 07777, c.expected);
    }
}

TEST_F(KeptAttributes, ExtendedAttributesAndTheAclAreKept) {
    if (!HoldsAttributes()) QORA_CANNOT_RUN("the file system of " << dir.path() << " holds no user attributes or ACLs");
    Set(earlier.fd, "user.origin", {'f', 'i', 'e', 'l', 'd'});
    Set(earlier.fd, "user.empty", {});
    Bytes large(3000);
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = char(i * 7);
    Set(earlier.fd, "user.large", large);
    Set(earlier.fd, "system.posix_acl_access", kReadableBy1234);
    // Namespaces only root may set, where it runs as root.
    if (geteuid() == 0) Set(earlier.fd, "trusted.catalogue", {'4', '2'});
    const std::map<std::string, Bytes> before = Attributes(earlier.fd);
    ASSERT_EQ(platform::KeepAttributes(earlier.fd, replacement.fd), 0);
    EXPECT_EQ(Attributes(replacement.fd), before);
    EXPECT_EQ(StatusOf(replacement.fd).st_mode & 07777, 0640u);
}

// A file the process may not read (another user's, of mode 0200) it knows
// only by an O_PATH descriptor.
TEST_F(KeptAttributes, AFileOnlyLookedAtKeepsItsModeAndOwner) {
    if (geteuid() == 0) {
        ASSERT_EQ(fchown(earlier.fd, Nobody(), NoGroup()), 0);
    }
    ASSERT_EQ(fchmod(earlier.fd, 0200), 0);
    const Descriptor lookedAt(open((dir / "take.caf").c_str(), O_PATH));
    ASSERT_GE(lookedAt.fd, 0);
    ASSERT_EQ(platform::KeepAttributes(lookedAt.fd, replacement.fd), 0);
    const struct stat made = StatusOf(replacement.fd);
    EXPECT_EQ(made.st_mode & 07777, 0200u);
    EXPECT_EQ(made.st_uid, StatusOf(earlier.fd).st_uid);
}

TEST_F(KeptAttributes, AnAclTheEarlierFileLacksIsNotTakenFromTheDirectory) {
    if (!HoldsAttributes()) QORA_CANNOT_RUN("the file system of " << dir.path() << " holds no user attributes or ACLs");
    // What a directory's default ACL gives every new file in it.
    Set(replacement.fd, "system.posix_acl_access", kReadableBy1234);
    ASSERT_EQ(fchmod(earlier.fd, 0600), 0);
    ASSERT_EQ(platform::KeepAttributes(earlier.fd, replacement.fd), 0);
    EXPECT_EQ(Attributes(replacement.fd).count("system.posix_acl_access"), 0u);
    EXPECT_EQ(StatusOf(replacement.fd).st_mode & 07777, 0600u);
}

TEST_F(KeptAttributes, AFailureOfMemoryIsReported) {
    if (!HoldsAttributes()) QORA_CANNOT_RUN("the file system of " << dir.path() << " holds no user attributes or ACLs");
    Set(earlier.fd, "user.origin", {'f', 'i', 'e', 'l', 'd'});
    int result = 0;
    {
        const test_support::FailNextAllocation failing;
        result = platform::KeepAttributes(earlier.fd, replacement.fd);
    }
    EXPECT_EQ(result, ENOMEM);
}

// One call of the table refused with one errno value; each refusal of the
// file system or of privileges leaves that part out, every other failure is
// the result.
enum class Call { Fchown, Fchmod, Flistxattr, Fgetxattr, Fsetxattr };
struct Refusal {
    const char* what;
    Call call;
    int error;
    bool once;  // the call succeeds when made again
    int expected;
};
void PrintTo(const Refusal& r, std::ostream* out) { *out << r.what; }
Refusal refusal;
int Refused(Call call, const char* name = nullptr) {
    // Attributes other than user.refused are still kept, and checked to be.
    if (call != refusal.call || refusal.error == 0) return 0;
    if (name && refusal.call != Call::Flistxattr && std::strcmp(name, "user.refused") != 0) return 0;
    const int error = refusal.error;
    if (refusal.once) refusal.error = 0;
    return errno = error;
}

class KeptAttributesRefused : public KeptAttributes, public testing::WithParamInterface<Refusal> {
protected:
    void Install() {
        refusal = GetParam();
        platform::SystemCalls& os = platform::Os();
        os.fchown = [](int fd, uid_t u, gid_t g) { return Refused(Call::Fchown) ? -1 : fchown(fd, u, g); };
        os.fchmod = [](int fd, mode_t mode) { return Refused(Call::Fchmod) ? -1 : fchmod(fd, mode); };
        os.flistxattr = [](int fd, char* names, size_t size) -> ssize_t {
            return Refused(Call::Flistxattr) ? -1 : flistxattr(fd, names, size);
        };
        os.fgetxattr = [](int fd, const char* name, void* value, size_t size) -> ssize_t {
            // A value that grew since its size was asked is refused with
            // ERANGE when read.
            const bool sizeAsked = size == 0;
            if (refusal.error == ERANGE && sizeAsked) return fgetxattr(fd, name, value, size);
            return Refused(Call::Fgetxattr, name) ? -1 : fgetxattr(fd, name, value, size);
        };
        os.fsetxattr = [](int fd, const char* name, const void* value, size_t size, int flags) {
            return Refused(Call::Fsetxattr, name) ? -1 : fsetxattr(fd, name, value, size, flags);
        };
    }
};

TEST_P(KeptAttributesRefused, OnlyRealFailuresFail) {
    if (!HoldsAttributes()) QORA_CANNOT_RUN("the file system of " << dir.path() << " holds no user attributes or ACLs");
    const bool root = geteuid() == 0;
    if (GetParam().call == Call::Fchown && !root) {
        QORA_CANNOT_RUN("only root can have the file of another owner, which is the one given away");
    }
    if (root) {
        ASSERT_EQ(fchown(earlier.fd, Nobody(), NoGroup()), 0);
    }
    ASSERT_EQ(fchmod(earlier.fd, 0640), 0);
    Set(earlier.fd, "user.kept", {'k'});
    Set(earlier.fd, "user.refused", {'r'});
    Install();
    const int result = platform::KeepAttributes(earlier.fd, replacement.fd);
    platform::Os() = saved;
    ASSERT_EQ(result, GetParam().expected) << std::strerror(result);
    if (result != 0) return;  // the new file is discarded
    const std::map<std::string, Bytes> kept = Attributes(replacement.fd);
    const struct stat made = StatusOf(replacement.fd);
    const Refusal& r = GetParam();
    if (r.call == Call::Fchown) {
        EXPECT_EQ(made.st_uid, geteuid());
    } else {
        EXPECT_EQ(made.st_uid, StatusOf(earlier.fd).st_uid);
    }
    EXPECT_EQ(made.st_mode & 07777, r.call == Call::Fchmod ? 0644u : 0640u);
    const bool noneListed = r.call == Call::Flistxattr;
    EXPECT_EQ(kept.count("user.kept"), noneListed ? 0u : 1u);
    const bool refusedLeftOut = noneListed || (!r.once && (r.call == Call::Fgetxattr || r.call == Call::Fsetxattr));
    EXPECT_EQ(kept.count("user.refused"), refusedLeftOut ? 0u : 1u);
    if (!refusedLeftOut) {
        EXPECT_EQ(kept.at("user.refused"), Bytes{'r'});
    }
}

const Refusal kRefusals[] = {
    {"OwnerRefused", Call::Fchown, EPERM, false, 0},
    {"OwnerUnnamed", Call::Fchown, EINVAL, false, 0},
    {"OwnerFailed", Call::Fchown, EIO, false, EIO},
    {"ModeNotHeld", Call::Fchmod, EPERM, false, 0},
    {"ModeFailed", Call::Fchmod, EIO, false, EIO},
    {"NoAttributesAtAll", Call::Flistxattr, EOPNOTSUPP, false, 0},
    {"ListFailed", Call::Flistxattr, EIO, false, EIO},
    {"GoneSinceListed", Call::Fgetxattr, ENODATA, false, 0},
    {"NotReadable", Call::Fgetxattr, EACCES, false, 0},
    {"GrewSinceAsked", Call::Fgetxattr, ERANGE, true, 0},
    {"ReadFailed", Call::Fgetxattr, EIO, false, EIO},
    {"InterruptedSet", Call::Fsetxattr, EINTR, true, 0},
    {"NamespaceNotHeld", Call::Fsetxattr, EOPNOTSUPP, false, 0},
    {"NotPermitted", Call::Fsetxattr, EPERM, false, 0},
    {"NotAllowed", Call::Fsetxattr, EACCES, false, 0},
    {"DoesNotFit", Call::Fsetxattr, ENOSPC, false, ENOSPC},
    {"TooLargeForTheFileSystem", Call::Fsetxattr, E2BIG, false, E2BIG},
    {"SetFailed", Call::Fsetxattr, EIO, false, EIO},
};
INSTANTIATE_TEST_SUITE_P(Each, KeptAttributesRefused, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.what); });

TEST(OtherLinks, CountsTheNamesBesideTheOneReplaced) {
    const test_support::TempDir dir;
    test_support::WriteFile(dir / "take.caf", "earlier audio");
    const Descriptor file(open((dir / "take.caf").c_str(), O_RDONLY));
    ASSERT_GE(file.fd, 0);
    std::uint64_t count = 99;
    ASSERT_EQ(platform::OtherLinks(file.fd, &count), 0);
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(link((dir / "take.caf").c_str(), (dir / "backup.caf").c_str()), 0);
    ASSERT_EQ(link((dir / "take.caf").c_str(), (dir / "album.caf").c_str()), 0);
    ASSERT_EQ(platform::OtherLinks(file.fd, &count), 0);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(platform::OtherLinks(-1, &count), EBADF);
}

}  // namespace
