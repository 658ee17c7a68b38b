#include "convert/CCafFileConvert.h"

#include <cstring>

#include "convert/ConverterLayout.h"
#include "convert/OutputFile.h"
#include "platform/AudioToolbox.h"

namespace libQoraMacOS {

namespace {
// The host's samples are little-endian on every processor: no big-endian flag.
constexpr std::uint32_t kHostPCMFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
}  // namespace

CCafFileConvert::CCafFileConvert() {
    QORA_CHECK_CONVERTER_LAYOUT(CCafFileConvert)
    std::memset(&m_clientFormat, 0, sizeof m_clientFormat);
    std::memset(&m_fileFormat, 0, sizeof m_fileFormat);
}

CCafFileConvert::~CCafFileConvert() = default;  // m_audioFile disposes, and so completes, the file

bool CCafFileConvert::Create(const char* path, double sampleRate, ULong32 channels, ULong32 bitsPerSample) {
    m_clientFormat = DescribeStream(sampleRate, kAudioFormatLinearPCM, kHostPCMFlags, channels, bitsPerSample);
    m_fileFormat = DescribeStream(sampleRate, kAudioFormatAppleIMA4, kHostPCMFlags, channels, bitsPerSample);

    // The platform completes the file description for IMA 4:1 ADPCM in place;
    // the file is created with the description as it leaves it.
    std::uint32_t size = sizeof m_fileFormat;
    if (AudioFormatGetProperty(kAudioFormatProperty_FormatInfo, 0, nullptr, &size, &m_fileFormat) != 0) {
        return false;
    }
    // The host's PCM must be usable as described before anything at the path
    // is touched: a description the platform has to complete is not the one
    // Write hands on.
    AudioStreamBasicDescription client = m_clientFormat;
    size = sizeof client;
    if (AudioFormatGetProperty(kAudioFormatProperty_FormatInfo, 0, nullptr, &size, &client) != 0 ||
        std::memcmp(&client, &m_clientFormat, sizeof client) != 0) {
        return false;
    }
    return CreateOutputFile(m_audioFile, path, kAudioFileCAFType, m_fileFormat, m_clientFormat);
}

bool CCafFileConvert::DataProc(void*, ULong32) {
    return true;  // the platform takes the host's bytes as they are
}

bool CCafFileConvert::Write(void* data, ULong32 size, ULong32* written) {
    return WriteFrames(m_audioFile.Get(), m_clientFormat, data, size, written);
}

}  // namespace libQoraMacOS
