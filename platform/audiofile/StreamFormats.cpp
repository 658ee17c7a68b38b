/*
 * Judges stream descriptions by their fields alone, keeping no state. The storable test builds on
 * the sample size, whose answer of 0 for an uneven or empty frame makes the whole description
 * fail.
 */
#include "platform/audiofile/StreamFormats.h"

#include <cmath>

namespace platform {

std::uint32_t BytesPerSample(const AudioStreamBasicDescription& format) {
    // The zero test comes first to protect the remainder. A 6-byte frame of 2 channels gives 3,
    // while a 5-byte one gives 0.
    if (format.mChannelsPerFrame == 0 || format.mBytesPerFrame % format.mChannelsPerFrame != 0) return 0;
    return format.mBytesPerFrame / format.mChannelsPerFrame;
}

bool IsBigEndian(const AudioStreamBasicDescription& format) {
    return (format.mFormatFlags & kAudioFormatFlagIsBigEndian) != 0;
}

bool IsStorableLinearPCM(const AudioStreamBasicDescription& format) {
    constexpr std::uint32_t kSignedPacked = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    const std::uint32_t bytes = BytesPerSample(format);
    // Byte order is masked out of the flags, and any other extra flag refuses the description.
    // Valid bits may be fewer than the sample holds: 20 bits in 3 bytes pass, 25 do not.
    return std::isfinite(format.mSampleRate) && format.mSampleRate > 0 &&
           format.mFormatID == kAudioFormatLinearPCM &&
           (format.mFormatFlags & ~kAudioFormatFlagIsBigEndian) == kSignedPacked && format.mChannelsPerFrame > 0 &&
           bytes >= 1 && bytes <= 4 && format.mFramesPerPacket == 1 && format.mBytesPerPacket == format.mBytesPerFrame &&
           format.mBitsPerChannel >= 1 && format.mBitsPerChannel <= 8 * bytes;
}

bool SameStream(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b) {
    return a.mSampleRate == b.mSampleRate && a.mFormatID == b.mFormatID && a.mFormatFlags == b.mFormatFlags &&
           a.mBytesPerPacket == b.mBytesPerPacket && a.mFramesPerPacket == b.mFramesPerPacket &&
           a.mBytesPerFrame == b.mBytesPerFrame && a.mChannelsPerFrame == b.mChannelsPerFrame &&
           a.mBitsPerChannel == b.mBitsPerChannel;
}

}  // namespace platform
