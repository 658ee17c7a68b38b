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
    // Turns the buffer's whole samples big-endian in place, counting from
    // where the stream's next whole sample starts: a call may begin with the
    // rest of a sample that the previous call began.
    bool DataProc(void* data, ULong32 size) override;
    // Hands on, after DataProc on the same bytes, the sample the previous
    // call began, completed, with the buffer's whole samples, in one write;
    // the bytes of a sample begun at the buffer's end are held with the file
    // for the next call. Each call reports all its bytes written. One that
    // fails leaves the file and the bytes held as they were, and turns the
    // buffer back as the host gave it, so that the host can write it again.
    bool Write(void* data, ULong32 size, ULong32* written) override;

private:
    // Nothing more: outside code allocates the class by this layout.
    AudioStreamBasicDescription m_clientFormat;  // big-endian PCM, after DataProc
    AudioStreamBasicDescription m_fileFormat;    // the same: the data passes through
    CPackExtAudioFile m_audioFile;
};

}  // namespace libQoraMacOS
