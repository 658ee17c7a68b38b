#include "platform/fileio/FileIO.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/fileio/SystemCalls.h"

namespace platform {

namespace {

// Like fopen: what the user's umask allows.
constexpr mode_t kNewFileMode = 0666;

}  // namespace

OutputFile::~OutputFile() { Close(); }

int OutputFile::Create(int directory, const std::string& name) {
    Close();
    const int descriptor =
        OpenRecorded(directory, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode, &m_identity);
    if (descriptor < 0) return errno;
    m_descriptor = descriptor;
    m_size = 0;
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

int OutputFile::Append(const void* data, std::size_t size) { return Append(nullptr, 0, data, size); }

int OutputFile::Append(const void* head, std::size_t headSize, const void* data, std::size_t size) {
    if (m_descriptor < 0) return EBADF;
    int error = WriteAt(m_size, static_cast<const unsigned char*>(head), headSize);
    if (error == 0) error = WriteAt(m_size + headSize, static_cast<const unsigned char*>(data), size);
    if (error != 0) {
        TruncateTo(m_size);  // a short write may have left part of the bytes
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

int OutputFile::TruncateTo(std::uint64_t size) {
    if (m_descriptor < 0) return EBADF;
    if (RetryOnInterrupt([&] { return Os().ftruncate(m_descriptor, off_t(size)); }) != 0) return errno;
    m_size = size;
    return 0;
}

int OutputFile::Close() {
    if (m_descriptor < 0) return 0;
    const int descriptor = m_descriptor;
    m_descriptor = -1;
    ForgetOpen(m_identity);
    // Linux releases the descriptor even when close reports an error, so it
    // is never retried; an interrupted close has lost nothing, as every write
    // went through before it.
    if (Os().close(descriptor) == 0 || errno == EINTR) return 0;
    return errno;
}

void RemoveFile(int directory, const std::string& name) {
    RetryOnInterrupt([&] { return Os().unlinkat(directory, name.c_str(), 0); });
}

}  // namespace platform
