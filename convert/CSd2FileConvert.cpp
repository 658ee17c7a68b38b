#include "convert/CSd2FileConvert.h"

#include <algorithm>
#include <cstring>
#include <new>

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

void ReverseWholeUnits(std::size_t unit, unsigned char* bytes, std::size_t size) {
    switch (unit) {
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
}

// The width in bytes of a sample stored in `bitsPerChannel` bits, or 0 when
// the samples need no reordering (a single byte, or wider than 4 bytes).
std::size_t SampleUnitBytes(std::uint32_t bitsPerChannel) {
    const std::uint32_t bytes = bitsPerChannel >> 3;
    return bytes >= 2 && bytes <= 4 ? bytes : 0;
}

// How many of a call's `size` first bytes belong to the sample of which
// `partialBytes` came earlier.
std::size_t CompletingBytes(std::size_t unit, std::size_t partialBytes, std::size_t size) {
    return partialBytes == 0 ? 0 : std::min(unit - partialBytes, size);
}

}  // namespace

CSd2FileConvert::CSd2FileConvert() : m_partialSample(), m_partialBytes(0), m_joined(nullptr), m_joinedCapacity(0) {
    std::memset(&m_clientFormat, 0, sizeof m_clientFormat);
    std::memset(&m_fileFormat, 0, sizeof m_fileFormat);
}

// m_audioFile disposes, and so completes, the file.
CSd2FileConvert::~CSd2FileConvert() { delete[] m_joined; }

bool CSd2FileConvert::Create(const char* path, double sampleRate, ULong32 channels, ULong32 bitsPerSample) {
    m_clientFormat = DescribeStream(sampleRate, kAudioFormatLinearPCM, kBigEndianPCMFlags, channels, bitsPerSample);
    m_fileFormat = m_clientFormat;
    return CreateOutputFile(m_audioFile, path, kAudioFileSoundDesigner2Type, m_fileFormat, m_clientFormat);
}

// The host's samples are little-endian on every processor, so the swap is the
// same on both byte orders. 3-byte samples are reversed like 2- and 4-byte
// ones: both descriptions say big-endian whatever the width. The bytes that
// complete a sample begun by the previous call stay as they came: Write joins
// them with the bytes it kept.
bool CSd2FileConvert::DataProc(void* data, ULong32 size) {
    if (!data || size == 0) return true;
    const std::size_t unit = SampleUnitBytes(m_clientFormat.mBitsPerChannel);
    const std::size_t completing = CompletingBytes(unit, m_partialBytes, size);
    ReverseWholeUnits(unit, static_cast<unsigned char*>(data) + completing, size - completing);
    return true;
}

bool CSd2FileConvert::Write(void* data, ULong32 size, ULong32* written) {
    const std::size_t unit = SampleUnitBytes(m_clientFormat.mBitsPerChannel);
    // Single bytes land in order however the host splits them; without data
    // or whole bytes per frame the platform gives the answer.
    if (unit == 0 || !data || m_clientFormat.mBytesPerFrame == 0) {
        return WriteFrames(m_audioFile.Get(), m_clientFormat, data, size, written);
    }
    if (written) *written = 0;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    const std::size_t completing = CompletingBytes(unit, m_partialBytes, size);
    if (m_partialBytes > 0 && m_partialBytes + completing < unit) {  // still not whole: nothing to hand on yet
        std::memcpy(m_partialSample + m_partialBytes, bytes, completing);
        m_partialBytes += std::uint32_t(completing);
        if (written) *written = size;
        return true;
    }
    const std::size_t trailing = (size - completing) % unit;
    const std::size_t whole = size - completing - trailing;
    const bool joined = m_partialBytes > 0;
    const unsigned char* out = bytes + completing;
    std::size_t outSize = whole;
    if (joined) {
        // The joined sample goes out in one call with the whole samples after
        // it, so that a call that fails leaves the file, and the bytes kept,
        // as they were.
        outSize = unit + whole;
        if (m_joinedCapacity < outSize) {
            unsigned char* larger = new (std::nothrow) unsigned char[outSize];
            if (!larger) return false;
            delete[] m_joined;
            m_joined = larger;
            m_joinedCapacity = outSize;
        }
        std::memcpy(m_joined, m_partialSample, m_partialBytes);
        std::memcpy(m_joined + m_partialBytes, bytes, completing);
        ReverseWholeUnits(unit, m_joined, unit);
        std::memcpy(m_joined + unit, out, whole);
        out = m_joined;
    }
    ULong32 handed = 0;
    // The platform is asked for every call that brings whole samples, and for
    // an empty one, which it answers as any other.
    if (outSize > 0 || size == 0) {
        if (!WriteFrames(m_audioFile.Get(), m_clientFormat, const_cast<unsigned char*>(out), ULong32(outSize), &handed)) {
            return false;
        }
    }
    // Of the bytes handed on, the joined sample's are counted as this call's
    // completing bytes.
    const std::size_t handedWhole = joined ? (handed > unit ? handed - unit : 0) : handed;
    std::memcpy(m_partialSample, bytes + completing + whole, trailing);
    m_partialBytes = std::uint32_t(trailing);
    if (written) *written = ULong32(completing + handedWhole + trailing);
    return true;
}

}  // namespace libQoraMacOS
