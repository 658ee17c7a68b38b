// Writes an SD2 file of big-endian linear PCM; the converter turns the host's
// little-endian samples around itself, in the host's buffer.
#pragma once

#include <cstddef>
#include <cstdint>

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
    // Completes the sample the previous call began and hands it on with the
    // buffer's whole samples, in one write; the bytes of a sample begun at the
    // buffer's end are kept for the next call. Each call reports all its bytes
    // written; one that fails leaves the file and the bytes kept as they were.
    bool Write(void* data, ULong32 size, ULong32* written) override;

private:
    AudioStreamBasicDescription m_clientFormat;  // big-endian PCM, after DataProc
    AudioStreamBasicDescription m_fileFormat;    // the same: the data passes through
    // The host's first bytes of a sample not yet complete, as they came
    // (little-endian); dropped when the file is completed without the rest.
    std::uint8_t m_partialSample[4];
    std::uint32_t m_partialBytes;
    // A completed sample and the whole ones after it, for one write; grown
    // as needed and reused.
    unsigned char* m_joined;
    std::size_t m_joinedCapacity;
    CPackExtAudioFile m_audioFile;
};

}  // namespace libQoraMacOS
