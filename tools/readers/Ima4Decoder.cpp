/*
 * Decodes IMA ADPCM packets to 16-bit samples, one block per channel, and appends them interleaved
 * to the output. Each four-bit code moves a channel's predictor by a fraction of the current step
 * and then moves the step index. Predictor and index carry over from packet to packet, so packets
 * of a stream must be decoded in order.
 */
#include "tools/readers/Ima4Decoder.h"

#include <algorithm>
#include <cstdlib>

namespace readers {

namespace {

const std::int32_t kSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
const std::int32_t kIndexChange[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// Updates both references in place. From predictor 0 and index 0 (step 7), nibble 7 adds 0 + 7 + 3
// + 1 = 11 and moves the index to 8, so the next step is 16. The clamps keep the sample in 16 bits
// and the index inside kSteps.
std::int32_t Expand(std::int32_t& predictor, std::int32_t& index, unsigned nibble) {
    const std::int32_t step = kSteps[index];
    std::int32_t difference = step >> 3;
    if (nibble & 4) difference += step;
    if (nibble & 2) difference += step >> 1;
    if (nibble & 1) difference += step >> 2;
    predictor += (nibble & 8) ? -difference : difference;
    predictor = predictor > 32767 ? 32767 : predictor < -32768 ? -32768 : predictor;
    index += kIndexChange[nibble & 7];
    index = index < 0 ? 0 : index > 88 ? 88 : index;
    return predictor;
}

}  // namespace

// `packet` must hold a full block for each channel; the length is not checked here.
void Ima4Decoder::DecodePacket(const std::uint8_t* packet, std::vector<std::int16_t>* out) {
    const std::size_t channels = m_predictor.size();
    const std::size_t first = out->size();
    out->resize(first + kIma4FramesPerPacket * channels);
    for (std::size_t c = 0; c < channels; ++c) {
        const std::uint8_t* block = packet + c * kIma4BytesPerChannel;
        const std::int32_t header = std::int16_t(std::uint16_t((block[0] << 8) | block[1]));
        const std::int32_t predictor = header & ~0x7F;
        const std::int32_t index = std::min<std::int32_t>(header & 0x7F, 88);
        // The header keeps only the predictor's upper nine bits. While the carried state agrees
        // with it, the exact value is kept: header 0x1285 gives 4736 and index 5, so a carried
        // 4800 at index 5 stays. Otherwise decoding restarts from the header.
        if (m_index[c] != index || std::abs(predictor - m_predictor[c]) > 0x7F) {
            m_predictor[c] = predictor;
            m_index[c] = index;
        }
        for (unsigned i = 0; i < kIma4FramesPerPacket; ++i) {
            // The low nibble of each byte comes first.
            const unsigned nibble = (block[2 + i / 2] >> (4 * (i % 2))) & 0xF;
            (*out)[first + i * channels + c] = std::int16_t(Expand(m_predictor[c], m_index[c], nibble));
        }
    }
}

}  // namespace readers
