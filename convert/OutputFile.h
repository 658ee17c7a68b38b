// What both converters do alike: describe linear PCM, create the output file
// from a path, and hand frames to the platform.
#pragma once

#include "platform/PlatformTypes.h"
#include "support/CPackExtAudioFile.h"

namespace libQoraMacOS {

// A one-frame-per-packet description; bytes per frame are the whole bytes of
// one sample times the channels, so 12 bits count as one byte.
AudioStreamBasicDescription DescribeStream(double sampleRate, std::uint32_t formatID, std::uint32_t formatFlags,
                                           ULong32 channels, ULong32 bitsPerSample);

// Splits `path` at its last "/", resolves the directory part, creates the
// file of `fileType` in `file` and sets the client format. An earlier file at
// `path` is replaced only by a new one made whole, and stays as it was
// whenever the creation fails. True when the file takes data in
// `clientFormat`; a false result leaves no file of its own.
bool CreateOutputFile(CPackExtAudioFile& file, const char* path, std::uint32_t fileType,
                      const AudioStreamBasicDescription& fileFormat,
                      const AudioStreamBasicDescription& clientFormat);

// Hands `size` bytes of whole frames, in place, to the platform as one buffer.
bool WriteFrames(ExtAudioFileRef file, const AudioStreamBasicDescription& clientFormat, void* data, ULong32 size,
                 ULong32* written);

}  // namespace libQoraMacOS
