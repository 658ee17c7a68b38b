#include "convert/OutputFile.h"

#include <cstdio>
#include <cstring>
#include <memory>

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

    OSStatus status;
    {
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

        // The platform refuses to create over an existing file.
        std::remove(path);

        status = file.CreateNew(&parent, nameString.Get(), fileType, &fileFormat, nullptr);
    }  // the name string is released here, whatever the status
    if (status != 0) return false;

    return ExtAudioFileSetProperty(file.Get(), kExtAudioFileProperty_ClientDataFormat, sizeof clientFormat,
                                   &clientFormat) == 0;
}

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
