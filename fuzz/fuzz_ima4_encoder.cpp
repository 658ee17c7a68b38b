// The IMA 4:1 ADPCM encoder on any PCM, any number of packets per call:
// decoders that restart at each packet and decoders that carry their state
// over give the same samples, silence stays silence, and the search starts
// each packet where both kinds agree.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/codec/Ima4Chains.h"
#include "platform/codec/Ima4Codec.h"
#include "platform/codec/Ima4Quantizer.h"
#include "tests/support/ImaReference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const unsigned channels = 1 + data[0] % 8;
    const std::size_t packetsPerCall = 1 + data[0] / 8;
    const std::size_t samples = (size - 1) / 2;
    const std::size_t packets = samples / (64 * channels);
    if (packets == 0) return 0;
    std::vector<std::int16_t> pcm(packets * 64 * channels);
    std::memcpy(pcm.data(), data + 1, pcm.size() * 2);

    platform::ima4::Encoder encoder(channels);
    std::vector<std::uint8_t> encoded(packets * encoder.PacketBytes());
    for (std::size_t p = 0; p < packets; p += packetsPerCall) {
        const std::size_t count = packets - p < packetsPerCall ? packets - p : packetsPerCall;
        encoder.EncodePackets(&pcm[p * 64 * channels], count, &encoded[p * encoder.PacketBytes()]);
    }
    for (std::size_t p = 0; p < packets * channels; ++p) {
        if ((encoded[p * 34 + 1] & 0x7F) > 88) std::abort();  // a step index beyond the table
    }
    const auto restarted = test_support::DecodeIma4(encoded.data(), packets, channels, test_support::PacketStart::Restart);
    const auto carried = test_support::DecodeIma4(encoded.data(), packets, channels, test_support::PacketStart::CarryOver);
    if (restarted != carried) std::abort();

    bool silent = true;
    for (std::int16_t sample : pcm) silent &= sample == 0;
    if (silent) {
        for (std::int16_t sample : restarted) {
            if (sample != 0) std::abort();
        }
    }
    // Searched with what decoders held before each chain unknown, or
    // taken from the input: every chosen start is one they agree on.
    std::vector<platform::ima4::Chain> chains(packets * channels);
    for (std::size_t k = 0; k < chains.size(); ++k) {
        chains[k].firstSample = (k / channels) * 64 * channels + k % channels;
        const std::int16_t sample = pcm[chains[k].firstSample];
        chains[k].before = platform::ima4::ChannelState{sample, k % 2 ? -1 : std::int32_t(std::uint16_t(sample) % 89)};
    }
    platform::ima4::SearchChainsScalar(pcm.data(), channels, chains.data(), chains.size());
    for (const auto& chain : chains) {
        if (!platform::ima4::quantizer::DecodersAgree(chain.before, chain.start)) std::abort();
    }
    return 0;
}
