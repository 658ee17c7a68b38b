#include "platform/fileio/OpenFiles.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <new>
#include <vector>

#include "platform/fileio/SystemCalls.h"

namespace platform {

namespace {

// A process has few files open and few names being worked on at once, so
// plain lists serve. The mutex guards the lists alone: no system call is
// made while it is held, so a slow file system holds up no other creation.
struct Registry {
    std::mutex mutex;
    std::vector<FileIdentity> open;
    struct Name {
        FileIdentity directory;
        std::string name;
    };
    std::vector<Name> claimed;
};

// Where `name` in `directory` stands among the claimed names; end() when
// it is not claimed.
std::vector<Registry::Name>::iterator FindClaim(Registry& registry, const FileIdentity& directory,
                                                const std::string& name) {
    return std::find_if(registry.claimed.begin(), registry.claimed.end(), [&](const Registry::Name& claimed) {
        return claimed.directory == directory && claimed.name == name;
    });
}

// Made on first use, so loading the library runs no constructor, and never
// destroyed: a host may still close a file from a thread or from its own
// static destructors while the process exits.
Registry& OpenFiles() {
    static Registry* const registry = new Registry;
    return *registry;
}

}  // namespace

int OpenRecorded(int directory, const std::string& name, int flags, mode_t mode, FileIdentity* identity) {
    const int descriptor = RetryOnInterrupt([&] { return Os().openat(directory, name.c_str(), flags, mode); });
    if (descriptor < 0) return -1;
    struct stat status;
    int error = 0;
    if (RetryOnInterrupt([&] { return Os().fstat(descriptor, &status); }) != 0) {
        error = errno;
    } else {
        *identity = IdentityOf(status);
        Registry& registry = OpenFiles();
        std::lock_guard<std::mutex> lock(registry.mutex);
        try {
            registry.open.push_back(*identity);
        } catch (const std::bad_alloc&) {
            error = ENOMEM;
        }
    }
    if (error != 0) {
        // The name is ours alone: no one else has the file.
        Os().close(descriptor);
        Os().unlinkat(directory, name.c_str(), 0);
        errno = error;
        return -1;
    }
    return descriptor;
}

void ForgetOpen(const FileIdentity& identity) {
    Registry& registry = OpenFiles();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const auto entry = std::find(registry.open.begin(), registry.open.end(), identity);
    if (entry != registry.open.end()) registry.open.erase(entry);
}

bool IsRecordedOpen(const FileIdentity& identity) {
    Registry& registry = OpenFiles();
    std::lock_guard<std::mutex> lock(registry.mutex);
    return std::find(registry.open.begin(), registry.open.end(), identity) != registry.open.end();
}

int ClaimNames(const FileIdentity& directory, const std::vector<std::string>& names) {
    Registry& registry = OpenFiles();
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (const std::string& name : names) {
        if (FindClaim(registry, directory, name) != registry.claimed.end()) return EBUSY;
    }
    const std::size_t before = registry.claimed.size();
    try {
        for (const std::string& name : names) registry.claimed.push_back(Registry::Name{directory, name});
    } catch (const std::bad_alloc&) {
        registry.claimed.erase(registry.claimed.begin() + long(before), registry.claimed.end());
        return ENOMEM;
    }
    return 0;
}

void ReleaseNames(const FileIdentity& directory, const std::vector<std::string>& names) {
    Registry& registry = OpenFiles();
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (const std::string& name : names) {
        const auto entry = FindClaim(registry, directory, name);
        if (entry != registry.claimed.end()) registry.claimed.erase(entry);
    }
}

}  // namespace platform
