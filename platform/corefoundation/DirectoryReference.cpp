#include "platform/corefoundation/DirectoryReference.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/fileio/FileIdentity.h"

namespace platform {

namespace {

// A reference carries a tag, so an all-zero one is never valid; the slot and
// its generation, so a slot given to another directory refuses the old
// references; and the device and inode, checked against the slot's.
constexpr std::uint32_t kReferenceTag = 0x51444952;  // "QDIR"

struct ReferenceFields {
    std::uint32_t tag;
    std::uint32_t slot;
    std::uint32_t generation;
    std::uint32_t padding;
    std::uint64_t device;
    std::uint64_t inode;
};
static_assert(sizeof(ReferenceFields) <= sizeof(FSRef), "a reference fits an FSRef");

FileIdentity IdentityIn(const ReferenceFields& fields) { return FileIdentity{fields.device, fields.inode}; }

struct Entry {
    FileIdentity identity;
    std::uint32_t generation = 0;
    std::string path;      // where the directory was last resolved from
    int descriptor = -1;   // -1 once released
    std::uint64_t lastUse = 0;
};

// The directory open at `path`, and its identity; -1 when there is none.
int OpenPath(const char* path, FileIdentity* identity) {
    const int descriptor = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return -1;
    struct stat status;
    if (fstat(descriptor, &status) != 0) {
        const int error = errno;
        close(descriptor);
        errno = error;
        return -1;
    }
    *identity = IdentityOf(status);
    return descriptor;
}

DirectoryHandle Refused(int error) { return DirectoryHandle(-1, error); }

// A copy the caller owns, so that the table may release its own at any time.
DirectoryHandle Duplicate(int descriptor) {
    const int copy = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    return copy >= 0 ? DirectoryHandle(copy, 0) : Refused(errno);
}

class DirectoryTable {
public:
    DirectoryTable() = default;
    DirectoryTable(const DirectoryTable&) = delete;
    DirectoryTable& operator=(const DirectoryTable&) = delete;

    // Fills `fields` for the directory open as `descriptor` and resolved from
    // `path`; takes over the descriptor or closes it.
    bool Insert(int descriptor, const FileIdentity& identity, const char* path, ReferenceFields* fields) {
        std::lock_guard<std::mutex> lock(m_mutex);
        try {
            std::uint32_t slot = Find(identity);
            if (slot == kNoSlot) {
                slot = FreeSlot();
                m_entries[slot].identity = identity;
            }
            Entry& entry = m_entries[slot];
            entry.path = path;
            if (entry.descriptor >= 0) {
                close(descriptor);
            } else {
                Hold(entry, descriptor);
            }
            entry.lastUse = ++m_clock;
            *fields = ReferenceFields{kReferenceTag, slot, entry.generation, 0, identity.device, identity.inode};
            return true;
        } catch (const std::bad_alloc&) {
            close(descriptor);
            return false;
        }
    }

    DirectoryHandle Open(const ReferenceFields& fields) {
        std::string path;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            Entry* entry = Lookup(fields);
            if (!entry) return Refused(ENOENT);
            entry->lastUse = ++m_clock;
            if (entry->descriptor >= 0) return Duplicate(entry->descriptor);
            try {
                path = entry->path;
            } catch (const std::bad_alloc&) {
                return Refused(ENOMEM);
            }
        }
        // The path is opened without the lock: the file system may be slow.
        FileIdentity identity;
        const int descriptor = OpenPath(path.c_str(), &identity);
        if (descriptor < 0) return Refused(errno);
        if (identity != IdentityIn(fields)) {
            close(descriptor);  // the path names another directory now
            return Refused(ENOENT);
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        Entry* entry = Lookup(fields);
        if (!entry) {
            close(descriptor);
            return Refused(ENOENT);
        }
        if (entry->descriptor >= 0) {
            close(descriptor);  // another thread resolved it meanwhile
        } else {
            Hold(*entry, descriptor);
        }
        return Duplicate(entry->descriptor);
    }

private:
    static constexpr std::uint32_t kNoSlot = ~std::uint32_t(0);

    std::uint32_t Find(const FileIdentity& identity) const {
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            if (m_entries[i].identity == identity) return std::uint32_t(i);
        }
        return kNoSlot;
    }

    Entry* Lookup(const ReferenceFields& fields) {
        if (fields.slot >= m_entries.size()) return nullptr;
        Entry& entry = m_entries[fields.slot];
        if (entry.generation != fields.generation || entry.identity != IdentityIn(fields)) {
            return nullptr;
        }
        return &entry;
    }

    // A new slot while the table is not full; otherwise the least recently
    // used one, whose references are refused from now on.
    std::uint32_t FreeSlot() {
        if (m_entries.size() < std::size_t(kKeptDirectories)) {
            m_entries.emplace_back();
            return std::uint32_t(m_entries.size() - 1);
        }
        std::uint32_t oldest = 0;
        for (std::size_t i = 1; i < m_entries.size(); ++i) {
            if (m_entries[i].lastUse < m_entries[oldest].lastUse) oldest = std::uint32_t(i);
        }
        Entry& entry = m_entries[oldest];
        Release(entry);
        ++entry.generation;
        return oldest;
    }

    // Gives `entry` the descriptor, first releasing the least recently used
    // one held when the table holds its most.
    void Hold(Entry& entry, int descriptor) {
        if (m_held >= kHeldDirectories) {
            Entry* oldest = nullptr;
            for (Entry& candidate : m_entries) {
                if (candidate.descriptor >= 0 && (!oldest || candidate.lastUse < oldest->lastUse)) oldest = &candidate;
            }
            if (oldest) Release(*oldest);
        }
        entry.descriptor = descriptor;
        ++m_held;
    }

    void Release(Entry& entry) {
        if (entry.descriptor < 0) return;
        close(entry.descriptor);
        entry.descriptor = -1;
        --m_held;
    }

    std::mutex m_mutex;
    std::vector<Entry> m_entries;
    int m_held = 0;
    std::uint64_t m_clock = 0;
};

// Made on first use, so loading the library runs no constructor, and never
// destroyed: a host may still create or close a file from a thread or from
// its own static destructors while the process exits. The kernel closes the
// descriptors the table holds when the process ends.
DirectoryTable& Table() {
    static DirectoryTable* const table = new DirectoryTable;
    return *table;
}

}  // namespace

DirectoryHandle::~DirectoryHandle() {
    if (m_descriptor >= 0) close(m_descriptor);
}

DirectoryHandle::DirectoryHandle(DirectoryHandle&& other) noexcept
    : m_descriptor(std::exchange(other.m_descriptor, -1)), m_error(other.m_error) {}

bool ResolveDirectory(const char* path, FSRef* ref) {
    FileIdentity identity;
    const int descriptor = OpenPath(path, &identity);
    if (descriptor < 0) return false;
    ReferenceFields fields;
    if (!Table().Insert(descriptor, identity, path, &fields)) return false;
    std::memset(ref, 0, sizeof *ref);
    std::memcpy(ref->hidden, &fields, sizeof fields);
    return true;
}

DirectoryHandle OpenDirectory(const FSRef& ref) {
    ReferenceFields fields;
    std::memcpy(&fields, ref.hidden, sizeof fields);
    if (fields.tag != kReferenceTag) return Refused(ENOENT);
    return Table().Open(fields);
}

}  // namespace platform
