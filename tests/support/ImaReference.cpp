/*
 * Decodes IMA4 packets into interleaved samples and measures how far a decoding lies from its
 * source. DecodeIma4 keeps one predictor and one step index per channel across packets and hands
 * the nibbles to ReferenceExpand, which updates both in place.
 */
#include "tests/support/ImaReference.h"

#include <cmath>
#include <cstdlib>

namespace test_support {

// The published IMA ADPCM tables, typed in here rather than taken from the
// codec, so that a wrong entry there shows as a decoding error.
const std::int32_t kReferenceStepTable[89] = {
    /*  0 */ 7, 8, 9, 10, 11, 12, 13, 14,
    /*  8 */ 16, 17, 19, 21, 23, 25, 28, 31,
    /* 16 */ 34, 37, 41, 45, 50, 55, 60, 66,
    /* 24 */ 73, 80, 88, 97, 107, 118, 130, 143,
    /* 32 */ 157, 173, 190, 209, 230, 253, 279, 307,
    /* 40 */ 337, 371, 408, 449, 494, 544, 598, 658,
    /* 48 */ 724, 796, 876, 963, 1060, 1166, 1282, 1411,
    /* 56 */ 1552, 1707, 1878, 2066, 2272, 2499, 2749, 3024,
    /* 64 */ 3327, 3660, 4026, 4428, 4871, 5358, 5894, 6484,
    /* 72 */ 7132, 7845, 8630, 9493, 10442, 11487, 12635, 13899,
    /* 80 */ 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794,
    /* 88 */ 32767,
};
const std::int32_t kReferenceIndexAdjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// The index must lie in 0 to 88 on entry, as it is used for the table before the clamp below.
std::int32_t ReferenceExpand(std::int32_t& predictor, std::int32_t& index, unsigned nibble) {
    // vpdiff = (magnitude + 1/2) * step / 4, accumulated bit by bit as the
    // published algorithm does.
    const std::int32_t step = kReferenceStepTable[index];
    // Each shift truncates by itself, so the order of shifting and adding matters: step 7 with
    // magnitude 7 gives 0 + 7 + 3 + 1 = 11, where (2 * 7 + 1) * 7 / 8 would give 13.
    std::int32_t vpdiff = step >> 3;
    for (unsigned bit = 4, part = 0; bit > 0; bit >>= 1, ++part) {
        if (nibble & bit) vpdiff += step >> part;
    }
    predictor += (nibble & 8) ? -vpdiff : vpdiff;
    if (predictor > 32767) predictor = 32767;
    if (predictor < -32768) predictor = -32768;
    index += kReferenceIndexAdjust[nibble & 7];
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
            // A channel's block is 2 header bytes and 32 bytes of nibbles, and the channels'
            // blocks alternate: in stereo, packet 1 of channel 0 starts at (1 * 2 + 0) * 34 = 68.
            const std::uint8_t* block = data + (p * channels + c) * 34;
            const std::int32_t header = std::int16_t(std::uint16_t((block[0] << 8) | block[1]));
            // The header 0xFF85 gives predictor -128 and index 5.
            const std::int32_t headerPredictor = header & ~0x7F;  // sign-extended top nine bits
            const std::int32_t headerIndex = header & 0x7F;
            // The header lacks the predictor's low seven bits; carrying over keeps them from the
            // running state.
            const bool carry = start == PacketStart::CarryOver && index[c] == headerIndex &&
                               std::abs(headerPredictor - predictor[c]) <= 0x7F;
            if (!carry) {
                predictor[c] = headerPredictor;
                index[c] = headerIndex;
            }
            for (unsigned i = 0; i < 64; ++i) {
                // The low nibble comes first: 0x21 yields 1, then 2.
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
    // Equal signals would divide by zero, so 200 stands for a perfect match.
    if (noise == 0) return 200;
    return 10 * std::log10(signal / noise);
}

}  // namespace test_support
