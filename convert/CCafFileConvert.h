// Writes a CAF file of IMA 4:1 ADPCM audio; the platform encodes the host's
// little-endian PCM as it writes.
#pragma once

#include "convert/IFileConvert.h"
#include "platform/PlatformTypes.h"
#include "support/CPackExtAudioFile.h"
#include "support/Visibility.h"

namespace libQoraMacOS {

class QORA_EXPORT CCafFileConvert : public IFileConvert {
public:
    CCafFileConvert();
    ~CCafFileConvert() override;

    bool Create(const char* path, double sampleRate, ULong32 channels, ULong32 bitsPerSample) override;
    bool DataProc(void* data, ULong32 size) override;
    bool Write(void* data, ULong32 size, ULong32* written) override;

private:
    AudioStreamBasicDescription m_clientFormat;  // the host's PCM, as Write hands it on
    AudioStreamBasicDescription m_fileFormat;    // the audio as stored
    CPackExtAudioFile m_audioFile;
};

}  // namespace libQoraMacOS
