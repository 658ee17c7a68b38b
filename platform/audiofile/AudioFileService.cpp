// The audio-file service: creates a container file in a directory named by a
// directory reference, takes the client's PCM and completes the file when it
// is disposed.
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/AudioToolbox.h"
#include "platform/audiofile/Status.h"
#include "platform/containers/ContainerWriter.h"
#include "platform/corefoundation/CFObjects.h"
#include "platform/corefoundation/DirectoryReference.h"
#include "platform/fileio/Replacement.h"

// Puts a checked, status-returning interface over a ContainerWriter, which does the storing.
// Creation opens the directory, checks the name and hands back this object with its writer inside;
// later calls set the client format, append data and reach the writer through it, until disposal
// finishes the file and frees the object. The writer reports errno values, which become statuses
// here, as do the allocation failures caught around its calls. Held bytes belong to the object
// alone and change only after the write that goes with them has succeeded.
struct OpaqueExtAudioFile {
    // Not null in any object a caller receives, since CreateFile releases the object only once
    // this is set; the other functions use it unchecked.
    std::unique_ptr<platform::ContainerWriter> container;
    std::uint8_t held[kExtAudioFileMaxHeldBytes] = {};  // the writer's, never in the file
    std::uint32_t heldCount = 0;
};

namespace {

// One entry of the directory: never a path, nor the directory itself or its parent.
bool IsPlainName(const std::string& name) {
    // A slash would let the name lead to another directory than the one opened.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// What both creations share: `whenTaken` says whether what may be replaced
// at the names is.
OSStatus CreateFile(const FSRef* parent, CFStringRef name, std::uint32_t fileType,
                    const AudioStreamBasicDescription* format, platform::WhenTaken whenTaken, ExtAudioFileRef* out) {
    // Cleared before the other checks, so every later failure leaves the caller with null and not
    // a stale handle.
    if (!out) return platform::kStatusParameter;
    *out = nullptr;
    if (!parent || !name || !format) return platform::kStatusParameter;
    const platform::DirectoryHandle directory = platform::OpenDirectory(*parent);
    if (!directory) return platform::StatusFromErrno(directory.error());
    const std::string& fileName = platform::StringBytes(name);
    if (!IsPlainName(fileName)) return platform::kStatusParameter;

    // Made before any file, so that no failure after creation needs undoing.
    std::unique_ptr<OpaqueExtAudioFile> file(new (std::nothrow) OpaqueExtAudioFile);
    if (!file) return platform::kStatusNoMemory;
    OSStatus status = 0;
    try {
        file->container =
            platform::CreateContainer(directory.descriptor(), fileName, fileType, *format, whenTaken, &status);
    } catch (const std::bad_alloc&) {
        return platform::kStatusNoMemory;
    }
    // A null container means the creation failed and `status` says why; the unique_ptr frees the
    // object on this path.
    if (!file->container) return status;
    *out = file.release();
    return 0;
}

}  // namespace

OSStatus ExtAudioFileCreateNew(const FSRef* parent, CFStringRef name, std::uint32_t fileType,
                               const AudioStreamBasicDescription* format, const AudioChannelLayout*,
                               ExtAudioFileRef* out) {
    return CreateFile(parent, name, fileType, format, platform::WhenTaken::Refuse, out);
}

OSStatus ExtAudioFileCreateReplacing(const FSRef* parent, CFStringRef name, std::uint32_t fileType,
                                     const AudioStreamBasicDescription* format, const AudioChannelLayout*,
                                     ExtAudioFileRef* out) {
    return CreateFile(parent, name, fileType, format, platform::WhenTaken::Replace, out);
}

OSStatus AudioFileRemove(const FSRef* parent, CFStringRef name, std::uint32_t fileType) {
    if (!parent || !name) return platform::kStatusParameter;
    const platform::DirectoryHandle directory = platform::OpenDirectory(*parent);
    if (!directory) return platform::StatusFromErrno(directory.error());
    const std::string& fileName = platform::StringBytes(name);
    if (!IsPlainName(fileName)) return platform::kStatusParameter;
    try {
        std::vector<std::string> names;
        // Lists every name the type uses, so an SD2 sidecar goes along with its main file. An
        // unsupported type is turned away before anything is removed.
        if (!platform::ContainerFileNames(fileName, fileType, &names)) return platform::kStatusUnsupportedFileType;
        return platform::StatusFromErrno(platform::RemoveUnlessLive(directory.descriptor(), names));
    } catch (const std::bad_alloc&) {
        return platform::kStatusNoMemory;
    }
}

OSStatus ExtAudioFileSetProperty(ExtAudioFileRef file, std::uint32_t propertyID, std::uint32_t dataSize,
                                 const void* data) {
    if (!file || !data) return platform::kStatusParameter;
    if (propertyID != kExtAudioFileProperty_ClientDataFormat) return platform::kStatusBadProperty;
    if (dataSize != sizeof(AudioStreamBasicDescription)) return platform::kStatusParameter;
    AudioStreamBasicDescription client;
    // Copied out because `data` is untyped and need not be aligned for the structure.
    std::memcpy(&client, data, sizeof client);
    return file->container->SetClientFormat(client) ? 0 : platform::kStatusUnsupportedDataFormat;
}

OSStatus ExtAudioFileWrite(ExtAudioFileRef file, std::uint32_t frames, const AudioBufferList* data) {
    if (!file || !data || data->mNumberBuffers != 1) return platform::kStatusParameter;
    const std::uint32_t bytesPerFrame = file->container->ClientBytesPerFrame();
    if (bytesPerFrame == 0) return platform::kStatusInvalidFile;
    const AudioBuffer& buffer = data->mBuffers[0];
    // Multiplied in 64 bits: 0x40000000 frames of 4 bytes make 2^32, which would wrap to 0 in 32
    // bits and pass the size check below.
    const std::uint64_t frameBytes = std::uint64_t(frames) * bytesPerFrame;
    if (frameBytes > buffer.mDataByteSize) return platform::kStatusParameter;
    // A buffer holding the asked frames and less than one frame more carries
    // the start of the next frame: the host may split a frame over two calls.
    std::size_t size = std::size_t(frameBytes);
    // With 4-byte frames and 10 asked for, a 43-byte buffer is written whole, but a 44-byte one
    // gives only 40 bytes, as its extra frame was not asked for. The check above keeps the
    // subtraction from wrapping.
    if (buffer.mDataByteSize - frameBytes < bytesPerFrame) size = buffer.mDataByteSize;
    if (size > 0 && !buffer.mData) return platform::kStatusParameter;
    try {
        return platform::StatusFromErrno(file->container->Write(static_cast<const std::uint8_t*>(buffer.mData), size));
    } catch (const std::bad_alloc&) {
        return platform::kStatusNoMemory;
    }
}

OSStatus ExtAudioFileGetHeldBytes(ExtAudioFileRef file, std::uint8_t* bytes, std::uint32_t* count) {
    if (!file || !bytes || !count) return platform::kStatusParameter;
    // Copies only the bytes in use; the rest of the caller's buffer is left as it was.
    std::memcpy(bytes, file->held, file->heldCount);
    *count = file->heldCount;
    return 0;
}

OSStatus ExtAudioFileWriteHolding(ExtAudioFileRef file, const void* head, std::uint32_t headSize, const void* data,
                                  std::uint32_t size, const void* keep, std::uint32_t keepSize) {
    // Null pointers are accepted where their size is 0. The limit on `keepSize` keeps the copy
    // below within `held`.
    if (!file || (headSize > 0 && !head) || (size > 0 && !data) || (keepSize > 0 && !keep) ||
        keepSize > kExtAudioFileMaxHeldBytes) {
        return platform::kStatusParameter;
    }
    if (file->container->ClientBytesPerFrame() == 0) return platform::kStatusInvalidFile;
    // With nothing to append the writer is not called, yet the held bytes are still replaced.
    if (headSize > 0 || size > 0) {
        try {
            // For example, with 3-byte samples, 2 bytes held and 5 arriving, a caller can pass the
            // completed sample as a 3-byte head, the next 3 bytes as data and the last one to
            // keep. An error returns before the held bytes change, so the same call can be
            // repeated.
            const int error = file->container->WriteJoined(static_cast<const std::uint8_t*>(head), headSize,
                                                           static_cast<const std::uint8_t*>(data), size);
            if (error != 0) return platform::StatusFromErrno(error);
        } catch (const std::bad_alloc&) {
            return platform::kStatusNoMemory;
        }
    }
    if (keepSize > 0) std::memcpy(file->held, keep, keepSize);
    // A `keepSize` of 0 empties the store.
    file->heldCount = keepSize;
    return 0;
}

OSStatus ExtAudioFileDispose(ExtAudioFileRef file) {
    if (!file) return platform::kStatusParameter;
    int error;
    try {
        error = file->container->Finish();
    } catch (const std::bad_alloc&) {
        // Recorded instead of returned, so that the object is still freed below.
        error = ENOMEM;
    }
    // Freed whether or not finishing succeeded: after any call with a non-null handle, that handle
    // must not be used again, even if the status is an error.
    delete file;
    return platform::StatusFromErrno(error);
}
