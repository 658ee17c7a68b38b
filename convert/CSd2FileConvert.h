// Writes an SD2 file of big-endian linear PCM; the converter turns the host's
// little-endian samples around itself, in the host's buffer.
#pragma once

#include "convert/IFileConvert.h"
#include "platform/PlatformTypes.h"
#include "support/CPackExtAudioFile.h"
#include "support/Visibility.h"

namespace libQoraMacOS {

class QORA_EXPORT CSd2FileConvert : public IFileConvert {
public:
    CSd2FileConvert();
    ~CSd2FileConvert() override;

    bool Create(const char* path, double sampleRate, ULong32 channels, ULong32 bitsPerSample) override;
    bool DataProc(void* data, ULong32 size) override;
    bool Write(void* data, ULong32 size, ULong32* written) override;

private:
    AudioStreamBasicDescription m_clientFormat;  // big-endian PCM, after DataProc
    AudioStreamBasicDescription m_fileFormat;    // the same: the data passes through
    CPackExtAudioFile m_audioFile;
};

}  // namespace libQoraMacOS
