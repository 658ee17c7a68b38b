// The audio-file service. This platform writes no audio-file format yet, so
// every operation answers with a non-zero status and creates nothing.
#include "platform/AudioToolbox.h"

namespace {
constexpr OSStatus kFormatNotAvailable = OSStatus(PlatformCode("typ?"));
}  // namespace

OSStatus ExtAudioFileCreateNew(const FSRef*, CFStringRef, std::uint32_t, const AudioStreamBasicDescription*,
                               const AudioChannelLayout*, ExtAudioFileRef* out) {
    if (out) *out = nullptr;
    return kFormatNotAvailable;
}

OSStatus ExtAudioFileSetProperty(ExtAudioFileRef, std::uint32_t, std::uint32_t, const void*) {
    return kFormatNotAvailable;
}

OSStatus ExtAudioFileWrite(ExtAudioFileRef, std::uint32_t, const AudioBufferList*) { return kFormatNotAvailable; }

OSStatus ExtAudioFileDispose(ExtAudioFileRef) { return kFormatNotAvailable; }

OSStatus AudioFormatGetProperty(std::uint32_t, std::uint32_t, const void*, std::uint32_t*, void*) {
    return kFormatNotAvailable;
}
