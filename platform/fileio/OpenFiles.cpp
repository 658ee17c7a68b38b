#include "platform/fileio/OpenFiles.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <new>

#include "platform/fileio/SystemCalls.h"
#include "platform/fileio/TemporaryName.h"

namespace platform {

namespace {

// A process has few files open at once, so a plain list serves.
struct Registry {
    std::mutex mutex;
    std::vector<FileIdentity> open;
};

// Made on first use, so loading the library runs no constructor, and never
// destroyed: a host may still close a file from a thread or from its own
// static destructors while the process exits.
Registry& OpenFiles() {
    static Registry* const registry = new Registry;
    return *registry;
}

bool IsOpen(const Registry& registry, const FileIdentity& identity) {
    return std::find(registry.open.begin(), registry.open.end(), identity) != registry.open.end();
}

// Why what stands at `name` may not be removed: 0 when it may, or when
// nothing stands there.
int RefusalFor(const Registry& registry, int directory, const std::string& name) {
    struct stat status;
    if (RetryOnInterrupt([&] { return Os().fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW); }) != 0) {
        return errno == ENOENT ? 0 : errno;
    }
    if (S_ISLNK(status.st_mode)) return 0;
    if (S_ISDIR(status.st_mode)) return EISDIR;
    if (!S_ISREG(status.st_mode)) return EEXIST;
    return IsOpen(registry, IdentityOf(status)) ? EBUSY : 0;
}

}  // namespace

int OpenRecorded(int directory, const std::string& name, int flags, mode_t mode, FileIdentity* identity) {
    Registry& registry = OpenFiles();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const int descriptor = RetryOnInterrupt([&] { return Os().openat(directory, name.c_str(), flags, mode); });
    if (descriptor < 0) return -1;
    struct stat status;
    int error = 0;
    if (RetryOnInterrupt([&] { return Os().fstat(descriptor, &status); }) != 0) {
        error = errno;
    } else {
        try {
            registry.open.push_back(IdentityOf(status));
        } catch (const std::bad_alloc&) {
            error = ENOMEM;
        }
    }
    if (error != 0) {
        // The file was made a moment ago, under the lock: no one else has it.
        Os().close(descriptor);
        Os().unlinkat(directory, name.c_str(), 0);
        errno = error;
        return -1;
    }
    *identity = registry.open.back();
    return descriptor;
}

void ForgetOpen(const FileIdentity& identity) {
    Registry& registry = OpenFiles();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const auto entry = std::find(registry.open.begin(), registry.open.end(), identity);
    if (entry != registry.open.end()) registry.open.erase(entry);
}

int RemoveUnlessOpen(int directory, const std::vector<std::string>& names) {
    Registry& registry = OpenFiles();
    // Held throughout, so that no file of this process can be made and
    // opened under one of the names between the check and the removal.
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (const std::string& name : names) {
        if (const int refusal = RefusalFor(registry, directory, name)) return refusal;
    }
    // Each name is first moved aside within the directory: a rename is
    // allowed or refused as an unlink is (write access, a sticky directory,
    // a read-only file system), but can be undone. So either every name is
    // freed, or the first refusal puts back those moved before it and the
    // files stand as they did. The temporary names are made beforehand, as
    // making one may run out of memory.
    std::vector<std::string> temporaries;
    temporaries.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) temporaries.push_back(TemporaryName());
    const auto rename = [directory](const std::string& from, const std::string& to) {
        return RetryOnInterrupt([&] { return Os().renameat(directory, from.c_str(), directory, to.c_str()); });
    };
    std::vector<bool> moved(names.size(), false);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (rename(names[i], temporaries[i]) == 0) {
            moved[i] = true;
        } else if (errno != ENOENT) {  // ENOENT: nothing stands there
            const int error = errno;
            while (i-- > 0) {
                if (moved[i]) rename(temporaries[i], names[i]);
            }
            return error;
        }
    }
    // Every name is free now. A file that cannot be unlinked stays under
    // its hidden name, taking space but keeping the names free.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (moved[i]) RetryOnInterrupt([&] { return Os().unlinkat(directory, temporaries[i].c_str(), 0); });
    }
    return 0;
}

}  // namespace platform
