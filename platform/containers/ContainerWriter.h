// One audio file being written, whatever its container. The service creates
// it, hands it the client's bytes, and finishes it when the file is disposed.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/PlatformTypes.h"
#include "platform/fileio/Replacement.h"

namespace platform {

class ContainerWriter {
public:
    virtual ~ContainerWriter() = default;

    // Takes the description of the bytes Write will receive; false, with the
    // former one kept, for a description this file cannot be written from.
    virtual bool SetClientFormat(const AudioStreamBasicDescription& client) = 0;

    // Bytes per frame of the client format; 0 while there is none.
    virtual std::uint32_t ClientBytesPerFrame() const = 0;

    // Appends `size` bytes in the client format: whole frames, and possibly
    // the start of the next one. Written through to the operating system;
    // after a failure (an errno value) the file is as it was before the call.
    virtual int Write(const std::uint8_t* bytes, std::size_t size) = 0;

    // Appends the `headSize` bytes at `head` and then the `size` at `bytes`
    // as one write, in the client format and split anywhere: after a failure
    // the file is as it was before the call. Only a container that stores
    // the client's bytes as they come can join them; the others take no head.
    virtual int WriteJoined(const std::uint8_t* /*head*/, std::size_t headSize, const std::uint8_t* bytes,
                            std::size_t size) {
        return headSize == 0 ? Write(bytes, size) : EINVAL;
    }

    // Completes the file with everything written; an errno value on failure.
    virtual int Finish() = 0;
};

// Creates the files of a new container of `fileType` named `name` in
// `directory`, holding audio described by `format`. Each file appears at its
// name only once made (fileio/Replacement.h). With WhenTaken::Refuse every
// name must be free; with Replace, regular files and symbolic links standing
// at them are replaced. Null, with `*status` set, nothing new left on disk and every
// name holding what it held, when the type or the format cannot be written
// or a file cannot be made or put in place. A name already taken is found
// only after everything else has been checked.
std::unique_ptr<ContainerWriter> CreateContainer(int directory, const std::string& name, std::uint32_t fileType,
                                                 const AudioStreamBasicDescription& format, WhenTaken whenTaken,
                                                 OSStatus* status);

// The names of the files a container of `fileType` named `name` consists of;
// false for a type the service does not write.
bool ContainerFileNames(const std::string& name, std::uint32_t fileType, std::vector<std::string>* names);

}  // namespace platform
