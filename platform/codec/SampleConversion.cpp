#include "platform/codec/SampleConversion.h"

namespace platform {

namespace {

// The sample as a signed value of its own width.
std::int32_t ReadSample(const std::uint8_t* bytes, PcmLayout layout) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < layout.bytesPerSample; ++i) {
        const unsigned byte = layout.bigEndian ? i : layout.bytesPerSample - 1 - i;
        value = (value << 8) | bytes[byte];
    }
    const unsigned unused = 32 - 8 * layout.bytesPerSample;
    return std::int32_t(value << unused) >> unused;  // sign-extend
}

std::int16_t ToInt16(std::int32_t sample, unsigned bytesPerSample) {
    switch (bytesPerSample) {
        case 1:
            return std::int16_t(sample * 256);
        case 2:
            return std::int16_t(sample);
        default: {
            const unsigned shift = 8 * (bytesPerSample - 2);
            const std::int64_t rounded = (std::int64_t(sample) + (std::int64_t(1) << (shift - 1))) >> shift;
            return std::int16_t(rounded > 32767 ? 32767 : rounded);
        }
    }
}

}  // namespace

void ConvertToInt16(const std::uint8_t* bytes, std::size_t count, PcmLayout layout, std::int16_t* out) {
    for (std::size_t i = 0; i < count; ++i, bytes += layout.bytesPerSample) {
        out[i] = ToInt16(ReadSample(bytes, layout), layout.bytesPerSample);
    }
}

}  // namespace platform
