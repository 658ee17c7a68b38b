#include "tools/qoraconv/writing/WorkingNames.h"

#include <dirent.h>
#include <limits.h>
#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <set>

#include "tools/qoraconv/files/PathNames.h"

namespace {

constexpr char kPrefix[] = ".qoraconv-";
constexpr char kSidecarPrefix[] = "._";

// The host's name as eight hex digits: another host's process ids say
// nothing here (a directory on a network file system).
std::string HostTag() {
    static const std::string tag = [] {
        char name[256] = {};
        gethostname(name, sizeof name - 1);
        std::uint32_t hash = 2166136261u;  // FNV-1a
        for (const char* c = name; *c; ++c) hash = (hash ^ std::uint8_t(*c)) * 16777619u;
        char text[9];
        std::snprintf(text, sizeof text, "%08x", unsigned(hash));
        return std::string(text);
    }();
    return tag;
}

// The process id a working name gives, when it is ours and of this host; 0 else.
pid_t ProcessOf(const std::string& name) {
    const std::string start = kPrefix + HostTag() + "-";
    if (name.compare(0, start.size(), start) != 0) return 0;
    char* end = nullptr;
    const long pid = std::strtol(name.c_str() + start.size(), &end, 10);
    return pid > 0 && *end == '-' ? pid_t(pid) : 0;
}

// The name of the data file whose SD2 resource fork `name` is; `name`
// itself when it is no fork's.
std::string DataFileName(const std::string& name) {
    const std::size_t prefix = sizeof kSidecarPrefix - 1;
    return name.compare(0, prefix, kSidecarPrefix) == 0 ? name.substr(prefix) : name;
}

bool ProcessGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// Whether a writer holds `file` (HoldWorkingFile). A file that cannot be
// opened or tried is taken as held; a file system without locks says
// nothing, and the process id decides alone.
bool HeldByAWriter(const std::string& file) {
    // Only a regular file is opened: a device may act on an open.
    struct stat status;
    if (lstat(file.c_str(), &status) != 0) return errno != ENOENT;
    if (!S_ISREG(status.st_mode)) return true;
    // Open for writing where it may be: a network file system takes an
    // exclusive lock only on a file open for writing.
    const int flags = O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
    int fd = open(file.c_str(), O_RDWR | flags);
    if (fd < 0 && errno == EACCES) fd = open(file.c_str(), O_RDONLY | flags);
    if (fd < 0) return errno != ENOENT;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno != ENOLCK && errno != EINVAL && errno != ENOSYS;
    close(fd);  // lets go of the lock, if it was taken
    return held;
}

}  // namespace

std::string WorkingNameBeside(const std::string& path) {
    static thread_local std::mt19937 random{std::random_device{}()};
    const std::string directory = DirectoryPart(path);
    for (;;) {
        char name[64];
        std::snprintf(name, sizeof name, "%s%s-%ld-%08x", kPrefix, HostTag().c_str(), long(getpid()),
                      unsigned(random()));
        // The extension cut where the name, with an SD2 fork's "._", would
        // outgrow what a directory holds: the output's own name may be as
        // long as any.
        std::string extension = Extension(path);
        extension.resize(std::min(extension.size(), std::size_t(NAME_MAX) - 2 - std::strlen(name)));
        const std::string working = JoinPath(directory, name + extension);
        struct stat status;
        if (lstat(working.c_str(), &status) != 0 && lstat(Sd2SidecarPath(working).c_str(), &status) != 0) {
            return working;
        }
    }
}

int HoldWorkingFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) flock(fd, LOCK_SH | LOCK_NB);  // where locks are refused, the process id alone speaks
    return fd;
}

bool IsWorkingName(const std::string& path) {
    return DataFileName(BaseName(path)).compare(0, sizeof kPrefix - 1, kPrefix) == 0;
}

void ClearLeftWorkingFiles(const std::string& directory) {
    static std::mutex mutex;
    static std::set<std::string> cleared;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!cleared.insert(directory).second) return;
    }
    DIR* listing = opendir(directory.c_str());
    if (!listing) return;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        const std::string owner = DataFileName(name);
        // The name alone first: the files of running processes are never
        // looked at.
        const pid_t pid = ProcessOf(owner);
        if (pid == 0 || !ProcessGone(pid)) continue;
        struct stat status;
        const std::string file = JoinPath(directory, name);
        if (lstat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        // A resource fork is its data file's: the writer holds that one, and
        // removes the data file first, so a fork without its data file is
        // left by a process that ended between the two removals.
        const std::string held = owner == name || lstat(JoinPath(directory, owner).c_str(), &status) != 0
                                     ? file
                                     : JoinPath(directory, owner);
        if (!HeldByAWriter(held)) unlink(file.c_str());
    }
    closedir(listing);
}
