/*
 * Turns packed PCM into 16-bit samples. The byte width and then the byte order are chosen once per
 * call, and the loop made for that pair reads, sign-extends and narrows each sample in turn,
 * keeping no state between calls.
 */
#include "platform/codec/SampleConversion.h"

namespace platform {

namespace {

// The sample as a signed value of its own width; the width and byte order
// are fixed at compile time so that the loop below has no branch on them.
template <unsigned bytes, bool bigEndian>
std::int32_t ReadSample(const std::uint8_t* in) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < bytes; ++i) value = (value << 8) | in[bigEndian ? i : bytes - 1 - i];
    constexpr unsigned unused = 32 - 8 * bytes;
    // For 3 bytes, 0x800000 moves up to 0x80000000, and the signed shift back gives -8388608.
    return std::int32_t(value << unused) >> unused;  // sign-extend
}

template <unsigned bytes>
std::int16_t ToInt16(std::int32_t sample) {
    if (bytes == 1) return std::int16_t(sample * 256);
    if (bytes == 2) return std::int16_t(sample);
    // The 1 only keeps the shift counts below valid for narrow widths, which have already
    // returned.
    constexpr unsigned shift = bytes > 2 ? 8 * (bytes - 2) : 1;
    // In 64 bits, because adding half to a 32-bit sample near its maximum would overflow.
    const std::int64_t rounded = (std::int64_t(sample) + (std::int64_t(1) << (shift - 1))) >> shift;
    // Only the top needs a limit: 24-bit 8388607 rounds to 32768, while -8388608 gives -32768.
    return std::int16_t(rounded > 32767 ? 32767 : rounded);
}

template <unsigned bytes, bool bigEndian>
void Convert(const std::uint8_t* in, std::size_t count, std::int16_t* out) {
    for (std::size_t i = 0; i < count; ++i, in += bytes) out[i] = ToInt16<bytes>(ReadSample<bytes, bigEndian>(in));
}

template <unsigned bytes>
void ConvertWidth(const std::uint8_t* in, std::size_t count, bool bigEndian, std::int16_t* out) {
    if (bigEndian) {
        Convert<bytes, true>(in, count, out);
    } else {
        Convert<bytes, false>(in, count, out);
    }
}

}  // namespace

void ConvertToInt16(const std::uint8_t* bytes, std::size_t count, PcmLayout layout, std::int16_t* out) {
    switch (layout.bytesPerSample) {
        case 1:
            return ConvertWidth<1>(bytes, count, layout.bigEndian, out);
        case 2:
            return ConvertWidth<2>(bytes, count, layout.bigEndian, out);
        case 3:
            return ConvertWidth<3>(bytes, count, layout.bigEndian, out);
        default:
            return ConvertWidth<4>(bytes, count, layout.bigEndian, out);
    }
}

}  // namespace platform
