// Files of the audio-file service: created exclusively inside a directory,
// written through to the operating system, and cut back after a failed write
// so that nothing accepted earlier is lost or followed by a fragment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/fileio/OpenFiles.h"

namespace platform {

// One file the service is writing. Errors are errno values; 0 is success.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates `name`, a hidden name of our own (TemporaryName), in
    // `directory`; never follows or replaces what stands there. The file
    // counts as open (OpenFiles.h) until it is closed, by whatever name it
    // is moved to.
    int Create(int directory, const std::string& name);

    // Appends all `size` bytes, retrying interrupted and short writes; on
    // failure the file is cut back to its size before the call.
    int Append(const void* data, std::size_t size);
    // Appends `headSize` bytes and then `size` more the same way, as one: on
    // failure the file is cut back to its size before the call.
    int Append(const void* head, std::size_t headSize, const void* data, std::size_t size);

    // Writes at `offset` within what is already in the file.
    int Overwrite(std::uint64_t offset, const void* data, std::size_t size);

    int TruncateTo(std::uint64_t size);
    int Close();

    std::uint64_t size() const { return m_size; }
    const FileIdentity& identity() const { return m_identity; }

private:
    int WriteAt(std::uint64_t offset, const unsigned char* data, std::size_t size);

    int m_descriptor = -1;
    FileIdentity m_identity;
    std::uint64_t m_size = 0;
};

// Removes `name` from `directory`, ignoring a name that is already gone.
void RemoveFile(int directory, const std::string& name);

}  // namespace platform
