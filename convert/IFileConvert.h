// The interface through which the plug-in drives one output file: Create once,
// then DataProc and Write on each frame's bytes, then destruction, which
// completes the file.
#pragma once

#include "platform/PlatformTypes.h"
#include "support/Visibility.h"

namespace libQoraMacOS {

class QORA_EXPORT IFileConvert {
public:
    QORA_HIDDEN virtual ~IFileConvert() {}

    // Creates the file at the UTF-8 `path` ready to take the host's PCM.
    // Validates nothing itself: what the platform refuses makes it false.
    virtual bool Create(const char* path, double sampleRate, ULong32 channels, ULong32 bitsPerSample) = 0;

    // May rewrite the `size` bytes at `data` in place into the form Write hands on.
    virtual bool DataProc(void* data, ULong32 size) = 0;

    // Appends the interleaved frames at `data`. `written`, when not null,
    // receives the bytes written, or 0 on failure.
    virtual bool Write(void* data, ULong32 size, ULong32* written) = 0;
};

}  // namespace libQoraMacOS
