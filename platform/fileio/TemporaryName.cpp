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
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/fileio/SystemCalls.h"

namespace platform {

namespace {

constexpr char kPrefix[] = ".qora-";

// A number of at least one digit at `*at`, up to `limit`, moving past it;
// false when there is none or it is larger.
bool ReadNumber(const char** at, unsigned long long limit, unsigned long long* value) {
    const char* digits = *at;
    *value = 0;
    while (**at >= '0' && **at <= '9' && *value <= limit) *value = *value * 10 + unsigned(*(*at)++ - '0');
    return *at != digits && *value <= limit;
}

// The process id in a name TemporaryName makes, and its count; 0 for any
// other name. A count past 32 bits was made by no process of ours: `count`
// is then beyond them.
pid_t OwnerOf(const char* name, std::uint64_t* count) {
    if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0) return 0;
    const char* at = name + sizeof kPrefix - 1;
    unsigned long long pid = 0, number = 0;
    if (!ReadNumber(&at, 0x7FFFFFFF, &pid) || pid == 0 || *at++ != '-') return 0;
    const char* digits = at;
    const bool fits = ReadNumber(&at, 0xFFFFFFFF, &number);
    while (*at >= '0' && *at <= '9') ++at;
    if (at == digits || *at != '\0') return 0;
    *count = fits ? number : std::uint64_t(1) << 32;
    return pid_t(pid);
}

// The counts of this process's names run on from a start of its own, so
// that a process given the id of an earlier one (each run in a container
// may get the same) neither makes a name that one left behind nor takes
// those for its own.
struct Counts {
    explicit Counts(std::uint32_t start) : first(start), next(start) {}
    const std::uint32_t first;
    std::atomic<std::uint32_t> next;
};

// Made once, at the first name; not at load, as the library runs nothing then.
Counts& NameCounts() {
    static Counts counts([] {
        std::uint32_t start = 0;
        if (getrandom(&start, sizeof start, GRND_NONBLOCK) == ssize_t(sizeof start)) return start;
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        return std::uint32_t(now.tv_sec) * 1000003u ^ std::uint32_t(now.tv_nsec);
    }());
    return counts;
}

// Whether this process has made the name of count `count`.
bool MadeHere(std::uint64_t count) {
    Counts& counts = NameCounts();
    const std::uint32_t made = counts.next.load() - counts.first;
    return count < (std::uint64_t(1) << 32) && std::uint32_t(std::uint32_t(count) - counts.first) < made;
}

bool IsRunning(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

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
    return kPrefix + std::to_string(getpid()) + "-" + std::to_string(NameCounts().next++);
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
        // A name of this process's id that it has not made is an earlier
        // process's of that id, which has ended. The counts are read after
        // the listing, so that every name of ours listed is among them.
        std::vector<std::pair<std::string, std::uint64_t>> ownId;
        std::vector<std::string> stale;
        const pid_t self = getpid();
        while (const dirent* entry = readdir(entries)) {
            std::uint64_t count = 0;
            const pid_t owner = OwnerOf(entry->d_name, &count);
            if (owner == self) {
                ownId.emplace_back(entry->d_name, count);
            } else if (owner != 0 && !IsRunning(owner)) {
                stale.push_back(entry->d_name);
            }
        }
        closedir(entries);
        for (const auto& name : ownId) {
            if (!MadeHere(name.second)) stale.push_back(name.first);
        }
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
