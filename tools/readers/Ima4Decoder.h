// IMA 4:1 ADPCM as CAF stores it, decoded from the published algorithm and
// independently of the encoder: each packet holds, per channel, a 2-byte
// header (predictor's top nine bits, step index) and 64 samples in 32 bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace readers {

constexpr unsigned kIma4FramesPerPacket = 64;
constexpr unsigned kIma4BytesPerChannel = 34;

class Ima4Decoder {
public:
    explicit Ima4Decoder(unsigned channels) : m_predictor(channels, 0), m_index(channels, 0) {}

    // One packet of `channels` * 34 bytes to 64 interleaved frames appended
    // to `out`. A header that agrees with the running state (same step
    // index, predictor within its 7 dropped bits) continues it, as common
    // decoders do; any other header restarts the channel.
    void DecodePacket(const std::uint8_t* packet, std::vector<std::int16_t>* out);

private:
    std::vector<std::int32_t> m_predictor, m_index;
};

}  // namespace readers
