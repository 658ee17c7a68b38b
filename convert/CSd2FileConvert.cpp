#include "convert/CSd2FileConvert.h"

#include <algorithm>
#include <cstring>

#include "convert/ConverterLayout.h"
#include "convert/OutputFile.h"
#include "platform/AudioToolbox.h"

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
// `heldBytes` came earlier.
std::size_t CompletingBytes(std::size_t unit, std::size_t heldBytes, std::size_t size) {
    return heldBytes == 0 ? 0 : std::min(unit - heldBytes, size);
}

// The first bytes of a sample an earlier call began, as the host gave them
// (little-endian), held with the file.
struct HeldSample {
    std::uint8_t bytes[kExtAudioFileMaxHeldBytes];
    std::uint32_t count;
};

HeldSample Held(ExtAudioFileRef file) {
    HeldSample held{};
    if (file && ExtAudioFileGetHeldBytes(file, held.bytes, &held.count) != 0) held.count = 0;
    return held;
}

// Hands on a call of `size` bytes (2 to 4 per sample) that DataProc has
// turned around past its first `completing` bytes, which complete the held
// sample. True when the platform took them all.
bool WriteSamples(ExtAudioFileRef file, const AudioStreamBasicDescription& clientFormat, std::size_t unit,
                  const HeldSample& held, unsigned char* bytes, std::size_t size, std::size_t completing,
                  ULong32* written) {
    std::uint8_t sample[kExtAudioFileMaxHeldBytes];
    std::memcpy(sample, held.bytes, held.count);
    std::memcpy(sample + held.count, bytes, completing);
    if (held.count > 0 && held.count + completing < unit) {
        // Still not whole: nothing goes to the file yet.
        if (completing > 0 &&
            ExtAudioFileWriteHolding(file, nullptr, 0, nullptr, 0, sample, ULong32(held.count + completing)) != 0) {
            return false;
        }
        if (written) *written = ULong32(size);
        return true;
    }
    const std::size_t trailing = (size - completing) % unit;
    const std::size_t whole = size - completing - trailing;
    // Nothing held before or after: the frames go on where they lie.
    if (held.count == 0 && trailing == 0) return WriteFrames(file, clientFormat, bytes, ULong32(size), written);

    // The completed sample and the whole ones after it go out in one write
    // that also holds the start of the next, so that a call that fails
    // leaves the file and the bytes held as they were. Nothing is copied but
    // the one sample.
    const std::size_t joined = held.count > 0 ? unit : 0;
    ReverseWholeUnits(unit, sample, joined);
    if (ExtAudioFileWriteHolding(file, sample, ULong32(joined), bytes + completing, ULong32(whole),
                                 bytes + completing + whole, ULong32(trailing)) != 0) {
        return false;
    }
    if (written) *written = ULong32(size);
    return true;
}

}  // namespace

CSd2FileConvert::CSd2FileConvert() {
    QORA_CHECK_CONVERTER_LAYOUT(CSd2FileConvert)
    std::memset(&m_clientFormat, 0, sizeof m_clientFormat);
    std::memset(&m_fileFormat, 0, sizeof m_fileFormat);
}

// m_audioFile disposes, and so completes, the file; a sample begun and never
// completed is not audio, and goes with it.
CSd2FileConvert::~CSd2FileConvert() = default;

bool CSd2FileConvert::Create(const char* path, double sampleRate, ULong32 channels, ULong32 bitsPerSample) {
    m_clientFormat = DescribeStream(sampleRate, kAudioFormatLinearPCM, kBigEndianPCMFlags, channels, bitsPerSample);
    m_fileFormat = m_clientFormat;
    return CreateOutputFile(m_audioFile, path, kAudioFileSoundDesigner2Type, m_fileFormat, m_clientFormat);
}

// The host's samples are little-endian on every processor, so the swap is the
// same on both byte orders. 3-byte samples are reversed like 2- and 4-byte
// ones: both descriptions say big-endian whatever the width. The bytes that
// complete a sample begun by the previous call stay as they came: Write joins
// them with the bytes held.
bool CSd2FileConvert::DataProc(void* data, ULong32 size) {
    if (!data || size == 0) return true;
    const std::size_t unit = SampleUnitBytes(m_clientFormat.mBitsPerChannel);
    if (unit == 0) return true;
    const std::size_t completing = CompletingBytes(unit, Held(m_audioFile.Get()).count, size);
    ReverseWholeUnits(unit, static_cast<unsigned char*>(data) + completing, size - completing);
    return true;
}

bool CSd2FileConvert::Write(void* data, ULong32 size, ULong32* written) {
    if (written) *written = 0;
    const std::size_t unit = SampleUnitBytes(m_clientFormat.mBitsPerChannel);
    unsigned char* const bytes = static_cast<unsigned char*>(data);
    // Single bytes land in order however the host splits them; without data
    // or whole bytes per frame the platform gives the answer.
    if (unit == 0 || !bytes) return WriteFrames(m_audioFile.Get(), m_clientFormat, data, size, written);

    const HeldSample held = Held(m_audioFile.Get());
    const std::size_t completing = CompletingBytes(unit, held.count, size);
    const bool accepted =
        m_clientFormat.mBytesPerFrame == 0
            ? WriteFrames(m_audioFile.Get(), m_clientFormat, data, size, written)
            : WriteSamples(m_audioFile.Get(), m_clientFormat, unit, held, bytes, size, completing, written);
    // What DataProc turned around is turned back: the host's buffer is as
    // the host gave it, and the same buffer written again lands right.
    if (!accepted) ReverseWholeUnits(unit, bytes + completing, size - completing);
    return accepted;
}

}  // namespace libQoraMacOS
