// The two records a host fills for the plug-in: zeroed first, so that the
// fields a host leaves alone hold nothing stray.
#pragma once

#include <cstdint>
#include <cstring>

#include "QoraMacOS.h"

inline EncodeParam MakeEncodeParam(FourCC code, std::int32_t rate, std::uint32_t channels, std::uint32_t bits) {
    EncodeParam params;
    std::memset(&params, 0, sizeof params);
    params.sampleRate = rate;
    params.channels = channels;
    params.bitsPerSample = bits;
    params.fourCC = code;
    return params;
}

inline MEDIA_FRAME MakeAudioFrame(void* data, std::uint32_t size) {
    MEDIA_FRAME frame;
    std::memset(&frame, 0, sizeof frame);
    frame.frameKind = QORA_FRAME_KIND_AUDIO;
    frame.data = data;
    frame.dataSize = size;
    return frame;
}
