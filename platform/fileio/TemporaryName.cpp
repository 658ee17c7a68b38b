#include "platform/fileio/TemporaryName.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/fileio/SystemCalls.h"

namespace platform {

namespace {

constexpr char kPrefix[] = ".qora-";

// A number of at least one digit at `*at`, up to `limit`, moving past it;
// false when there is none or it is larger (found before it could wrap).
bool ReadNumber(const char** at, unsigned long long limit, unsigned long long* value) {
    const char* digits = *at;
    *value = 0;
    while (**at >= '0' && **at <= '9') {
        const unsigned digit = unsigned(**at - '0');
        if (*value > (limit - digit) / 10) return false;
        *value = *value * 10 + digit;
        ++*at;
    }
    return *at != digits;
}

// When the process `pid` started, in clock ticks since boot, as the kernel
// keeps it; 0 where that cannot be read (no /proc, or no such process). The
// id and this time together name one process: an id is used again, the two
// never. Read from the main thread's entry rather than the process's: an
// emulator running the process (qemu-user) answers the process's own
// /proc/self/stat and /proc/PID/stat itself, with a start other processes,
// reading the kernel's, never see.
std::uint64_t StartOf(pid_t pid) {
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%d/task/%d/stat", int(pid), int(pid));
    const int file = RetryOnInterrupt([&] { return ::open(path, O_RDONLY | O_CLOEXEC); });
    if (file < 0) return 0;
    char text[1024];
    const ssize_t size = RetryOnInterrupt([&] { return ::read(file, text, sizeof text - 1); });
    ::close(file);
    if (size <= 0) return 0;
    text[size] = '\0';
    // The command name, in parentheses, may hold anything: the fields are
    // counted from its last ")". The start time is the 22nd field, the 20th
    // after the name.
    const char* at = std::strrchr(text, ')');
    if (!at) return 0;
    for (int field = 0; field < 20 && at; ++field) at = std::strchr(at + 1, ' ');
    if (!at) return 0;
    ++at;
    unsigned long long start = 0;
    return ReadNumber(&at, 0xFFFFFFFFFFFFFFFEull / 10, &start) ? start : 0;
}

// This process's start, read once per process (a child made by fork reads
// its own). A lock rather than atomics: 64-bit atomics are a library call on
// 32-bit PowerPC.
std::uint64_t OwnStart() {
    static std::mutex mutex;
    static pid_t readFor = 0;
    static std::uint64_t start = 0;
    const pid_t self = getpid();
    std::lock_guard<std::mutex> lock(mutex);
    if (readFor != self) {
        start = StartOf(self);
        readFor = self;
    }
    return start;
}

// The process in a name TemporaryName makes: its id and start; an id of 0
// for any other name.
pid_t OwnerOf(const char* name, std::uint64_t* start) {
    if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0) return 0;
    const char* at = name + sizeof kPrefix - 1;
    unsigned long long pid = 0, started = 0;
    if (!ReadNumber(&at, 0x7FFFFFFF, &pid) || pid == 0 || *at++ != '-') return 0;
    if (!ReadNumber(&at, 0xFFFFFFFFFFFFFFFEull / 10, &started) || *at++ != '-') return 0;
    const char* count = at;  // of any size: only the process matters
    while (*at >= '0' && *at <= '9') ++at;
    if (at == count || *at != '\0') return 0;
    *start = started;
    return pid_t(pid);
}

// The counts of this process's names run on from a start of its own, so
// that where the process's start cannot be read, a process given the id of
// an earlier one (each run in a container may get the same) still makes no
// name that one left behind.
// Made once, at the first name; not at load, as the library runs nothing then.
std::atomic<std::uint32_t>& NextCount() {
    static std::atomic<std::uint32_t> next([] {
        std::uint32_t start = 0;
        if (getrandom(&start, sizeof start, GRND_NONBLOCK) == ssize_t(sizeof start)) return start;
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        return std::uint32_t(now.tv_sec) * 1000003u ^ std::uint32_t(now.tv_nsec);
    }());
    return next;
}

// Whether the process that made a name of `pid` and `start` still runs: one
// whose id is gone has ended, and so has one whose id another process now
// has. Where a start is not known (0) the id alone decides.
bool StillRunning(pid_t pid, std::uint64_t start) {
    if (kill(pid, 0) != 0 && errno == ESRCH) return false;
    if (start == 0) return true;
    const std::uint64_t now = pid == getpid() ? OwnStart() : StartOf(pid);
    return now == 0 || now == start;
}

// Directories already cleared by this process; bounded, as a host may write
// into any number of them over its life. A child made by fork starts afresh.
struct Cleared {
    std::mutex mutex;
    pid_t process = 0;
    std::vector<FileIdentity> directories;
};
Cleared& ClearedDirectories() {
    static Cleared* const cleared = new Cleared;  // never destroyed: see OpenFiles()
    return *cleared;
}
constexpr std::size_t kRememberedDirectories = 4096;

// True the first time it is asked for `directory`.
bool FirstVisit(const FileIdentity& directory) {
    Cleared& cleared = ClearedDirectories();
    std::lock_guard<std::mutex> lock(cleared.mutex);
    std::vector<FileIdentity>& seen = cleared.directories;
    if (cleared.process != getpid()) {
        cleared.process = getpid();
        seen.clear();
    }
    if (std::find(seen.begin(), seen.end(), directory) != seen.end()) return false;
    if (seen.size() >= kRememberedDirectories) seen.clear();
    seen.push_back(directory);
    return true;
}

}  // namespace

std::string TemporaryName() {
    // One counter for every user, so that no two names in flight coincide.
    return kPrefix + std::to_string(getpid()) + "-" + std::to_string(OwnStart()) + "-" + std::to_string(NextCount()++);
}

void ClearStaleTemporaries(int directory, const FileIdentity& identity) {
    try {
        if (!FirstVisit(identity)) return;
        const int listing = RetryOnInterrupt(
            [&] { return Os().openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
        if (listing < 0) return;
        DIR* entries = fdopendir(listing);
        if (!entries) {
            Os().close(listing);
            return;
        }
        // A name whose process has ended, or whose id another process now
        // has (as a process given the id of a killed one may, in a
        // container), is stale. Every name of this process is kept, whichever
        // copy of the library in it made it: another copy may be using it.
        std::vector<std::string> stale;
        while (const dirent* entry = readdir(entries)) {
            std::uint64_t start = 0;
            const pid_t owner = OwnerOf(entry->d_name, &start);
            if (owner != 0 && !StillRunning(owner, start)) stale.push_back(entry->d_name);
        }
        closedir(entries);
        // Only files: unlinkat without AT_REMOVEDIR leaves a directory alone.
        for (const std::string& name : stale) {
            RetryOnInterrupt([&] { return Os().unlinkat(directory, name.c_str(), 0); });
        }
    } catch (const std::bad_alloc&) {
        // Clearing is a courtesy: what is left now goes when another
        // process clears the directory.
    }
}

}  // namespace platform
