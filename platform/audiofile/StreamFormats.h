// Which stream descriptions the service can store and take.
#pragma once

#include "platform/PlatformTypes.h"

namespace platform {

// The most channels an IMA 4:1 stream may have, on every build alike. A CAF
// file's writer holds a packet or more of every channel (under 1 MB at this
// count), and no size computed from the channels can wrap in 32 bits.
constexpr std::uint32_t kMaxIma4Channels = 1024;

// Interleaved, packed, signed integer linear PCM of 1 to 4 bytes per sample,
// at a finite positive rate, in either byte order.
bool IsStorableLinearPCM(const AudioStreamBasicDescription& format);

// Bytes of one sample of a linear PCM description (0 for none).
std::uint32_t BytesPerSample(const AudioStreamBasicDescription& format);

bool IsBigEndian(const AudioStreamBasicDescription& format);

// All fields equal but the reserved one.
bool SameStream(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b);

}  // namespace platform
