// Files of the audio-file service: created under a hidden name of their own,
// held as a writer's from before they can be seen (LiveLock.h), written
// through to the operating system, and cut back after a failed write so
// that nothing accepted earlier is lost or followed by a fragment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/fileio/FileIdentity.h"

namespace platform {

// One file the service is writing. Errors are errno values; 0 is success.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates a new file in `directory` under a new hidden name
    // (HiddenNames.h) ending in `extension`, given in `*name`, and holds it
    // as a writer's until it is closed, by whatever name it is moved to. The
    // file is made without a name and linked in once held where the file
    // system allows; elsewhere it is made at its name, held, and checked to
    // be still there. Never follows or replaces what stands anywhere.
    int CreateHidden(int directory, const std::string& extension, std::string* name);
    // The same under the hidden name `name`, which must be free: EEXIST
    // else, EAGAIN when a sweep held it meanwhile.
    int Create(int directory, const std::string& name);

    // Appends all `size` bytes, retrying interrupted and short writes; on
    // failure the file is cut back to its size before the call. Where that
    // cut fails too, the next append, and closing, make it first, and fail
    // while it cannot be made: nothing refused stays after what was accepted.
    int Append(const void* data, std::size_t size);
    // Appends `headSize` bytes and then `size` more the same way, as one: on
    // failure the file is cut back to its size before the call.
    int Append(const void* head, std::size_t headSize, const void* data, std::size_t size);

    // Writes at `offset` within what is already in the file.
    int Overwrite(std::uint64_t offset, const void* data, std::size_t size);
    // Writes at `offset`, at most the file's size, over what the file holds
    // there and on past its end where the bytes reach, in one system call
    // where it takes them all; on failure the file is cut back to its size
    // before the call, as by Append (what it held before its end may be
    // written over in part).
    int WriteFrom(std::uint64_t offset, const void* data, std::size_t size);

    int TruncateTo(std::uint64_t size);
    int Close();

    // The descriptor, for a caller that writes through it itself (qoraconv
    // hands it to libsndfile); -1 when closed.
    int descriptor() const { return m_descriptor; }

    std::uint64_t size() const { return m_size; }
    const FileIdentity& identity() const { return m_identity; }

private:
    int WriteAt(std::uint64_t offset, const unsigned char* data, std::size_t size);
    int MendEnd();

    int m_descriptor = -1;
    FileIdentity m_identity;
    std::uint64_t m_size = 0;
    bool m_endUnsure = false;  // a failed write's bytes may stand after m_size
};

// Creates the free hidden name `name` in `directory` as OutputFile::Create
// does, held as its writer's: 0 with the descriptor, open for reading and
// writing, in `*held` and the file's identity; else an errno value (EEXIST,
// EAGAIN when a sweep held it meanwhile) and nothing made. For a writer that
// writes through the descriptor itself (qoraconv hands it to libsndfile).
int CreateHeldFile(int directory, const std::string& name, int* held, FileIdentity* identity);

// Removes `name` from `directory`, ignoring a name that is already gone.
void RemoveFile(int directory, const std::string& name);

}  // namespace platform
