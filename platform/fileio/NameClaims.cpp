#include "platform/fileio/NameClaims.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <new>
#include <vector>

#include "platform/fileio/SystemCalls.h"

namespace platform {

namespace {

// A process works on few names at once, so a plain list serves. The mutex
// guards the list alone: no system call is made while it is held, so a slow
// file system holds up no other creation.
struct Registry {
    std::mutex mutex;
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
Registry& Claims() {
    static Registry* const registry = new Registry;
    return *registry;
}

}  // namespace

int ClaimNames(const FileIdentity& directory, const std::vector<std::string>& names) {
    Registry& registry = Claims();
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
    Registry& registry = Claims();
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (const std::string& name : names) {
        const auto entry = FindClaim(registry, directory, name);
        if (entry != registry.claimed.end()) registry.claimed.erase(entry);
    }
}

NameClaim::NameClaim(int directory, const std::vector<std::string>& names) : m_names(names) {
    struct stat status;
    if (RetryOnInterrupt([&] { return Os().fstat(directory, &status); }) != 0) {
        m_error = errno;
        return;
    }
    m_directory = IdentityOf(status);
    m_error = ClaimNames(m_directory, m_names);
}

NameClaim::~NameClaim() {
    if (m_error == 0) ReleaseNames(m_directory, m_names);
}

}  // namespace platform
