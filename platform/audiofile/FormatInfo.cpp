// The format-information query: completes a stream description of a format
// the service knows, or refuses it and leaves it untouched.
#include <cmath>
#include <cstring>

#include "platform/AudioToolbox.h"
#include "platform/audiofile/Status.h"
#include "platform/audiofile/StreamFormats.h"
#include "platform/codec/Ima4Codec.h"

namespace {

// Needs only the channel count from the caller and overwrites every size field. The channel limit
// is tested first, which keeps the packet size within 32 bits.
bool CompleteIma4(AudioStreamBasicDescription& format) {
    if (format.mChannelsPerFrame == 0 || format.mChannelsPerFrame > platform::kMaxIma4Channels) return false;
    format.mFormatFlags = 0;
    format.mBytesPerPacket = platform::ima4::kBytesPerChannelPacket * format.mChannelsPerFrame;
    format.mFramesPerPacket = platform::ima4::kFramesPerPacket;
    // Compressed frames have no whole size of their own, so the packet fields alone describe the
    // layout.
    format.mBytesPerFrame = 0;
    format.mBitsPerChannel = 0;
    return true;
}

// Fills in the sizes from the bits per channel where they are not given,
// then asks for a description the service can store.
bool CompleteLinearPcm(AudioStreamBasicDescription& format) {
    // Besides refusing empty descriptions, this guards the arithmetic below: no division by zero
    // channels, and no wrap when the bits are rounded up.
    if (format.mChannelsPerFrame == 0 || format.mBitsPerChannel == 0 || format.mBitsPerChannel > 32) return false;
    if (format.mBytesPerFrame == 0) {
        // Bits round up to whole bytes: 20 or 24 bits take 3 bytes, so a stereo frame takes 6.
        format.mBytesPerFrame = ((format.mBitsPerChannel + 7) / 8) * format.mChannelsPerFrame;
        // Dividing back exposes a product that wrapped: 0x40000001 channels of 4 bytes wrap to 4,
        // and 4 divided by the channels is 0, not 4.
        if (format.mBytesPerFrame / format.mChannelsPerFrame != (format.mBitsPerChannel + 7) / 8) return false;
    }
    format.mBytesPerPacket = format.mBytesPerFrame;
    format.mFramesPerPacket = 1;
    // The format flags are never filled in, so the caller must already have set them to signed and
    // packed.
    return platform::IsStorableLinearPCM(format);
}

}  // namespace

OSStatus AudioFormatGetProperty(std::uint32_t propertyID, std::uint32_t, const void*, std::uint32_t* ioDataSize,
                                void* outData) {
    if (propertyID != kAudioFormatProperty_FormatInfo) return platform::kStatusBadProperty;
    if (!ioDataSize || *ioDataSize != sizeof(AudioStreamBasicDescription) || !outData) {
        return platform::kStatusParameter;
    }
    AudioStreamBasicDescription format;
    // All the work is done on a copy, written back only on success, so a refused description stays
    // as the caller gave it.
    std::memcpy(&format, outData, sizeof format);
    if (!std::isfinite(format.mSampleRate) || format.mSampleRate <= 0) return platform::kStatusUnsupportedDataFormat;
    bool completed;
    switch (format.mFormatID) {
        case kAudioFormatAppleIMA4:
            completed = CompleteIma4(format);
            break;
        case kAudioFormatLinearPCM:
            completed = CompleteLinearPcm(format);
            break;
        default:
            completed = false;
    }
    if (!completed) return platform::kStatusUnsupportedDataFormat;
    std::memcpy(outData, &format, sizeof format);
    return 0;
}
