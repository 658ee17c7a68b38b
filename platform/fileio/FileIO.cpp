#include "platform/fileio/FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "platform/fileio/HiddenNames.h"
#include "platform/fileio/LiveLock.h"
#include "platform/fileio/SystemCalls.h"

namespace platform {

namespace {

// Like fopen: what the user's umask allows.
constexpr mode_t kNewFileMode = 0666;
// Names drawn before giving up: each is 64 random bits, so a second draw
// is already a sign of something else (a sweeper holding the name).
constexpr int kNameDraws = 8;

bool IdentityOfDescriptor(int descriptor, FileIdentity* identity) {
    struct stat status;
    if (RetryOnInterrupt([&] { return Os().fstat(descriptor, &status); }) != 0) return false;
    *identity = IdentityOf(status);
    return true;
}

}  // namespace

OutputFile::~OutputFile() { Close(); }

int OutputFile::CreateHidden(int directory, const std::string& extension, std::string* name) {
    Close();
    int error = EEXIST;
    for (int draw = 0; draw < kNameDraws && (error == EEXIST || error == EAGAIN); ++draw) {
        *name = NewHiddenName(extension);
        error = Create(directory, *name);
    }
    return error;
}

int CreateHeldFile(int directory, const std::string& name, int* held, FileIdentity* identity) {
    // Made without a name, held, then linked in: no one ever sees it unheld.
    int descriptor = RetryOnInterrupt(
        [&] { return Os().openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, kNewFileMode); });
    if (descriptor >= 0 && HoldAsWriter(descriptor) != 0) {
        // No one else can reach it: a refused lock is the file system's oddity,
        // and the file is made at its name instead.
        Os().close(descriptor);
        descriptor = -1;
    }
    if (descriptor >= 0) {
        char path[40];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", descriptor);
        if (RetryOnInterrupt([&] {
                return Os().linkat(AT_FDCWD, path, directory, name.c_str(), AT_SYMLINK_FOLLOW);
            }) == 0) {
            if (!IdentityOfDescriptor(descriptor, identity)) {
                const int error = errno;
                Os().close(descriptor);
                RemoveFile(directory, name);
                return error;
            }
            *held = descriptor;
            return 0;
        }
        const int error = errno;
        Os().close(descriptor);
        if (error == EEXIST) return error;
    }
    // Where the file system makes no file without a name (EOPNOTSUPP), or
    // one cannot be linked in (no /proc, no links), or refuses for a reason
    // of its own, the file is made at its name, and that call's answer is
    // what counts.
    descriptor = RetryOnInterrupt([&] {
        return Os().openat(directory, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode);
    });
    if (descriptor < 0) return errno;
    // Held, then checked to be the file at the name: a sweep that took it
    // between the open and the lock removes it, and another name is drawn.
    struct stat atName;
    int error = HoldAsWriter(descriptor) != 0 ? EAGAIN : 0;
    if (error == 0 && !IdentityOfDescriptor(descriptor, identity)) error = errno;
    bool nameHoldsAnother = false;
    if (error == 0) {
        if (RetryOnInterrupt([&] { return Os().fstatat(directory, name.c_str(), &atName, AT_SYMLINK_NOFOLLOW); }) != 0) {
            error = errno == ENOENT ? EAGAIN : errno;
        } else if (IdentityOf(atName) != *identity) {
            error = EAGAIN;
            nameHoldsAnother = true;
        }
    }
    if (error != 0) {
        Os().close(descriptor);
        // A fresh name of 64 random bits: what stands there is ours, or gone.
        if (!nameHoldsAnother) RemoveFile(directory, name);
        return error;
    }
    *held = descriptor;
    return 0;
}

int OutputFile::Create(int directory, const std::string& name) {
    Close();
    int descriptor = -1;
    if (const int error = CreateHeldFile(directory, name, &descriptor, &m_identity)) return error;
    m_descriptor = descriptor;
    m_size = 0;
    m_endUnsure = false;
    return 0;
}

int OutputFile::WriteAt(std::uint64_t offset, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = RetryOnInterrupt([&] { return Os().pwrite(m_descriptor, data, size, off_t(offset)); });
        if (written < 0) return errno;
        if (written == 0) return EIO;  // no progress and no reason given
        data += written;
        size -= std::size_t(written);
        offset += std::uint64_t(written);
    }
    return 0;
}

int OutputFile::MendEnd() { return m_endUnsure ? TruncateTo(m_size) : 0; }

int OutputFile::Append(const void* data, std::size_t size) { return Append(nullptr, 0, data, size); }

int OutputFile::Append(const void* head, std::size_t headSize, const void* data, std::size_t size) {
    if (m_descriptor < 0) return EBADF;
    if (const int error = MendEnd()) return error;
    int error = WriteAt(m_size, static_cast<const unsigned char*>(head), headSize);
    if (error == 0) error = WriteAt(m_size + headSize, static_cast<const unsigned char*>(data), size);
    if (error != 0) {
        // A short write may have left part of the bytes.
        m_endUnsure = true;
        MendEnd();
        return error;
    }
    m_size += headSize + size;
    return 0;
}

int OutputFile::Overwrite(std::uint64_t offset, const void* data, std::size_t size) {
    if (m_descriptor < 0) return EBADF;
    if (offset > m_size || size > m_size - offset) return EINVAL;
    return WriteAt(offset, static_cast<const unsigned char*>(data), size);
}

int OutputFile::WriteFrom(std::uint64_t offset, const void* data, std::size_t size) {
    if (m_descriptor < 0) return EBADF;
    if (offset > m_size) return EINVAL;
    if (size <= m_size - offset) return WriteAt(offset, static_cast<const unsigned char*>(data), size);
    if (const int error = MendEnd()) return error;
    if (const int error = WriteAt(offset, static_cast<const unsigned char*>(data), size)) {
        m_endUnsure = true;
        MendEnd();
        return error;
    }
    m_size = offset + size;
    return 0;
}

int OutputFile::TruncateTo(std::uint64_t size) {
    if (m_descriptor < 0) return EBADF;
    if (RetryOnInterrupt([&] { return Os().ftruncate(m_descriptor, off_t(size)); }) != 0) return errno;
    m_size = size;
    m_endUnsure = false;
    return 0;
}

int OutputFile::Close() {
    if (m_descriptor < 0) return 0;
    const int mended = MendEnd();
    const int descriptor = m_descriptor;
    m_descriptor = -1;
    // Linux releases the descriptor even when close reports an error, so it
    // is never retried; an interrupted close has lost nothing, as every write
    // went through before it. Closing lets go of the writer's lock.
    if (Os().close(descriptor) == 0 || errno == EINTR) return mended;
    return mended != 0 ? mended : errno;
}

void RemoveFile(int directory, const std::string& name) {
    RetryOnInterrupt([&] { return Os().unlinkat(directory, name.c_str(), 0); });
}

}  // namespace platform
