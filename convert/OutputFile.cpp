#include "convert/OutputFile.h"

#include <cstring>
#include <memory>

#include "platform/AudioToolbox.h"
#include "platform/CoreFoundation.h"
#include "support/CScopedCFString.h"
#include "support/UrlCStrToFSRef.h"

namespace libQoraMacOS {

AudioStreamBasicDescription DescribeStream(double sampleRate, std::uint32_t formatID, std::uint32_t formatFlags,
                                           ULong32 channels, ULong32 bitsPerSample) {
    const std::uint32_t bytesPerFrame = std::uint32_t(bitsPerSample >> 3) * std::uint32_t(channels);
    AudioStreamBasicDescription description{};
    description.mSampleRate = sampleRate;
    description.mFormatID = formatID;
    description.mFormatFlags = formatFlags;
    description.mBytesPerPacket = bytesPerFrame;
    description.mFramesPerPacket = 1;
    description.mBytesPerFrame = bytesPerFrame;
    description.mChannelsPerFrame = channels;
    description.mBitsPerChannel = bitsPerSample;
    description.mReserved = 0;
    return description;
}

bool CreateOutputFile(CPackExtAudioFile& file, const char* path, std::uint32_t fileType,
                      const AudioStreamBasicDescription& fileFormat,
                      const AudioStreamBasicDescription& clientFormat) {
    FSRef parent;
    std::memset(&parent, 0, sizeof parent);

    const char* lastSlash = std::strrchr(path, '/');
    const char* name = lastSlash ? lastSlash + 1 : path;
    CScopedCFString nameString(CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8));

    if (lastSlash) {
        // The directory is the path up to, not including, its last "/":
        // "/out.caf" gives the empty string.
        const std::size_t slashAt = std::size_t(lastSlash - path);
        std::unique_ptr<char[]> directory(new char[slashAt + 1]);
        std::memcpy(directory.get(), path, slashAt);
        directory[slashAt] = '\0';
        // An unresolved directory is not an error here: the creation's
        // status decides, with the reference as the platform left it.
        UrlCStrToFSRef(&parent, directory.get(), kCFStringEncodingUTF8, kCFURLPOSIXPathStyle, 1);
    }

    // The platform creates only where nothing stands, and says the name is
    // taken only once everything else about the creation is right: only
    // then is the earlier file replaced, and only by the platform, which
    // puts the new file there once it is made and replaces only what it may
    // (a regular file or a link, never one open for writing). So a creation
    // that fails leaves the earlier file as it was.
    OSStatus status = file.CreateNew(&parent, nameString.Get(), fileType, &fileFormat, nullptr);
    if (status == dupFNErr) status = file.CreateReplacing(&parent, nameString.Get(), fileType, &fileFormat, nullptr);
    if (status != 0) return false;

    if (ExtAudioFileSetProperty(file.Get(), kExtAudioFileProperty_ClientDataFormat, sizeof clientFormat,
                                &clientFormat) == 0) {
        return true;
    }
    // A file that cannot take the host's data is not left behind. (The
    // converters make sure beforehand that the platform takes their client
    // format, so an earlier file is never lost here.)
    file.Dispose();
    AudioFileRemove(&parent, nameString.Get(), fileType);
    return false;
}  // the name string is released here, on every way out

bool WriteFrames(ExtAudioFileRef file, const AudioStreamBasicDescription& clientFormat, void* data, ULong32 size,
                 ULong32* written) {
    // Without whole bytes per frame there is no frame count to give.
    if (clientFormat.mBytesPerFrame == 0) {
        if (written) *written = 0;
        return false;
    }
    AudioBufferList buffers;
    buffers.mNumberBuffers = 1;
    buffers.mBuffers[0].mNumberChannels = clientFormat.mChannelsPerFrame;
    buffers.mBuffers[0].mDataByteSize = size;
    buffers.mBuffers[0].mData = data;

    const std::uint32_t frames = std::uint32_t(size) / clientFormat.mBytesPerFrame;
    const bool accepted = ExtAudioFileWrite(file, frames, &buffers) == 0;
    if (written) *written = accepted ? buffers.mBuffers[0].mDataByteSize : 0;
    return accepted;
}

}  // namespace libQoraMacOS
