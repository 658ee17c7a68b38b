#include "platform/fileio/TemporaryName.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/fileio/FileIdentity.h"
#include "platform/fileio/SystemCalls.h"

namespace platform {

namespace {

constexpr char kPrefix[] = ".qora-";

// The process id in a name TemporaryName makes; 0 for any other name.
pid_t OwnerOf(const char* name) {
    if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0) return 0;
    const char* at = name + sizeof kPrefix - 1;
    long long pid = 0;
    const char* digits = at;
    while (*at >= '0' && *at <= '9' && pid < 0x7FFFFFFF) pid = pid * 10 + (*at++ - '0');
    if (at == digits || *at++ != '-' || pid <= 0 || pid > 0x7FFFFFFF) return 0;
    const char* count = at;
    while (*at >= '0' && *at <= '9') ++at;
    return at != count && *at == '\0' ? pid_t(pid) : 0;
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
    static std::atomic<unsigned> counter{0};
    return kPrefix + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

void ClearStaleTemporaries(int directory) {
    struct stat status;
    if (RetryOnInterrupt([&] { return Os().fstat(directory, &status); }) != 0) return;
    try {
        if (!FirstVisit(IdentityOf(status))) return;
        const int listing = RetryOnInterrupt(
            [&] { return Os().openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
        if (listing < 0) return;
        DIR* entries = fdopendir(listing);
        if (!entries) {
            Os().close(listing);
            return;
        }
        std::vector<std::string> stale;
        const pid_t self = getpid();
        while (const dirent* entry = readdir(entries)) {
            const pid_t owner = OwnerOf(entry->d_name);
            if (owner != 0 && owner != self && !IsRunning(owner)) stale.push_back(entry->d_name);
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
