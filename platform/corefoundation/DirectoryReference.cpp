#include "platform/corefoundation/DirectoryReference.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace platform {

namespace {

// A reference carries a tag, so an all-zero one is never valid, and the
// device and inode, so a slot is checked against the directory it names.
constexpr std::uint32_t kReferenceTag = 0x51444952;  // "QDIR"

struct ReferenceFields {
    std::uint32_t tag;
    std::uint32_t slot;
    std::uint64_t device;
    std::uint64_t inode;
};
static_assert(sizeof(ReferenceFields) <= sizeof(FSRef), "a reference fits an FSRef");

struct Entry {
    std::uint64_t device;
    std::uint64_t inode;
    int descriptor;
};

// Few directories are ever resolved in one process, so a plain list serves.
class DirectoryTable {
public:
    DirectoryTable() = default;
    DirectoryTable(const DirectoryTable&) = delete;
    DirectoryTable& operator=(const DirectoryTable&) = delete;
    ~DirectoryTable() {
        for (const Entry& entry : m_entries) close(entry.descriptor);
    }

    // The slot of the directory open as `descriptor`; takes over the
    // descriptor, or closes it when the directory already has a slot.
    bool Insert(int descriptor, std::uint64_t device, std::uint64_t inode, std::uint32_t* slot) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            if (m_entries[i].device == device && m_entries[i].inode == inode) {
                close(descriptor);
                *slot = std::uint32_t(i);
                return true;
            }
        }
        try {
            m_entries.push_back(Entry{device, inode, descriptor});
        } catch (const std::bad_alloc&) {
            close(descriptor);
            return false;
        }
        *slot = std::uint32_t(m_entries.size() - 1);
        return true;
    }

    int Descriptor(std::uint32_t slot, std::uint64_t device, std::uint64_t inode) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (slot >= m_entries.size()) return -1;
        const Entry& entry = m_entries[slot];
        return entry.device == device && entry.inode == inode ? entry.descriptor : -1;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

// Made on first use, so loading the library runs no constructor; it closes
// its descriptors when the library is unloaded or the process ends.
DirectoryTable& Table() {
    static DirectoryTable table;
    return table;
}

}  // namespace

bool ResolveDirectory(const char* path, FSRef* ref) {
    const int descriptor = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return false;
    struct stat status;
    if (fstat(descriptor, &status) != 0) {
        close(descriptor);
        return false;
    }
    ReferenceFields fields{kReferenceTag, 0, std::uint64_t(status.st_dev), std::uint64_t(status.st_ino)};
    if (!Table().Insert(descriptor, fields.device, fields.inode, &fields.slot)) return false;
    std::memset(ref, 0, sizeof *ref);
    std::memcpy(ref->hidden, &fields, sizeof fields);
    return true;
}

int DirectoryDescriptor(const FSRef& ref) {
    ReferenceFields fields;
    std::memcpy(&fields, ref.hidden, sizeof fields);
    if (fields.tag != kReferenceTag) return -1;
    return Table().Descriptor(fields.slot, fields.device, fields.inode);
}

}  // namespace platform
