#include "convert/CSd2FileConvert.h"

#include <cstring>

#include "convert/OutputFile.h"

namespace libQoraMacOS {

namespace {

constexpr std::uint32_t kBigEndianPCMFlags =
    kAudioFormatFlagIsBigEndian | kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;

// Reverses each whole `unit`-byte group from the start of the buffer; a
// trailing partial group is left as it is. The unit is fixed at compile time
// so that the swaps unroll.
template <std::size_t unit>
void ReverseEachUnit(unsigned char* bytes, std::size_t size) {
    const unsigned char* end = bytes + (size - size % unit);
    for (; bytes != end; bytes += unit) {
        for (std::size_t low = 0, high = unit - 1; low < high; ++low, --high) {
            const unsigned char held = bytes[low];
            bytes[low] = bytes[high];
            bytes[high] = held;
        }
    }
}

// The width in bytes of a sample stored in `bitsPerChannel` bits, or 0 when
// the samples need no reordering (a single byte, or wider than 4 bytes).
std::size_t SampleUnitBytes(std::uint32_t bitsPerChannel) {
    const std::uint32_t bytes = bitsPerChannel >> 3;
    return bytes >= 2 && bytes <= 4 ? bytes : 0;
}

}  // namespace

CSd2FileConvert::CSd2FileConvert() {
    std::memset(&m_clientFormat, 0, sizeof m_clientFormat);
    std::memset(&m_fileFormat, 0, sizeof m_fileFormat);
}

CSd2FileConvert::~CSd2FileConvert() = default;  // m_audioFile disposes, and so completes, the file

bool CSd2FileConvert::Create(const char* path, double sampleRate, ULong32 channels, ULong32 bitsPerSample) {
    m_clientFormat = DescribeStream(sampleRate, kAudioFormatLinearPCM, kBigEndianPCMFlags, channels, bitsPerSample);
    m_fileFormat = m_clientFormat;
    return CreateOutputFile(m_audioFile, path, kAudioFileSoundDesigner2Type, m_fileFormat, m_clientFormat);
}

// The host's samples are little-endian on every processor, so the swap is the
// same on both byte orders. 3-byte samples are reversed like 2- and 4-byte
// ones: both descriptions say big-endian whatever the width.
bool CSd2FileConvert::DataProc(void* data, ULong32 size) {
    if (!data || size == 0) return true;
    unsigned char* bytes = static_cast<unsigned char*>(data);
    switch (SampleUnitBytes(m_clientFormat.mBitsPerChannel)) {
        case 2:
            ReverseEachUnit<2>(bytes, size);
            break;
        case 3:
            ReverseEachUnit<3>(bytes, size);
            break;
        case 4:
            ReverseEachUnit<4>(bytes, size);
            break;
        default:
            break;  // single bytes, or wider than any sample here
    }
    return true;
}

bool CSd2FileConvert::Write(void* data, ULong32 size, ULong32* written) {
    return WriteFrames(m_audioFile.Get(), m_clientFormat, data, size, written);
}

}  // namespace libQoraMacOS
