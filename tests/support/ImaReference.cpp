#include "tests/support/ImaReference.h"

#include <cmath>
#include <cstdlib>

#include "platform/codec/Ima4Tables.h"

namespace test_support {

std::int32_t ReferenceExpand(std::int32_t& predictor, std::int32_t& index, unsigned nibble) {
    // vpdiff = (magnitude + 1/2) * step / 4, accumulated bit by bit as the
    // published algorithm does.
    const std::int32_t step = platform::ima4::kStepTable[index];
    std::int32_t vpdiff = step >> 3;
    for (unsigned bit = 4, part = 0; bit > 0; bit >>= 1, ++part) {
        if (nibble & bit) vpdiff += step >> part;
    }
    predictor += (nibble & 8) ? -vpdiff : vpdiff;
    if (predictor > 32767) predictor = 32767;
    if (predictor < -32768) predictor = -32768;
    static const int kAdjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
    index += kAdjust[nibble & 7];
    if (index < 0) index = 0;
    if (index > 88) index = 88;
    return predictor;
}

std::vector<std::int16_t> DecodeIma4(const std::uint8_t* data, std::size_t packets, unsigned channels,
                                     PacketStart start) {
    std::vector<std::int16_t> out(packets * 64 * channels);
    std::vector<std::int32_t> predictor(channels, 0), index(channels, 0);
    for (std::size_t p = 0; p < packets; ++p) {
        for (unsigned c = 0; c < channels; ++c) {
            const std::uint8_t* block = data + (p * channels + c) * 34;
            const std::int32_t header = std::int16_t(std::uint16_t((block[0] << 8) | block[1]));
            const std::int32_t headerPredictor = header & ~0x7F;  // sign-extended top nine bits
            const std::int32_t headerIndex = header & 0x7F;
            const bool carry = start == PacketStart::CarryOver && index[c] == headerIndex &&
                               std::abs(headerPredictor - predictor[c]) <= 0x7F;
            if (!carry) {
                predictor[c] = headerPredictor;
                index[c] = headerIndex;
            }
            for (unsigned i = 0; i < 64; ++i) {
                const unsigned nibble = (block[2 + i / 2] >> (4 * (i % 2))) & 0xF;
                out[(p * 64 + i) * channels + c] = std::int16_t(ReferenceExpand(predictor[c], index[c], nibble));
            }
        }
    }
    return out;
}

double SnrDb(const std::vector<std::int16_t>& source, const std::vector<std::int16_t>& decoded, std::size_t count) {
    double signal = 0, noise = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double s = source[i], d = decoded[i];
        signal += s * s;
        noise += (s - d) * (s - d);
    }
    if (noise == 0) return 200;
    return 10 * std::log10(signal / noise);
}

}  // namespace test_support
