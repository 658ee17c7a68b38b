// Decodes an IMA4 CAF with the tests' own reference decoder, to the packet
// table's valid frames, as raw interleaved 16-bit little-endian samples on
// standard output: what qoraconv's read-back must equal at any channel count.
// usage: reference_caf_decode FILE.caf > FILE.raw
#include <cstdio>
#include <vector>

#include "tests/support/ImaReference.h"
#include "tools/readers/CafReader.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::FILE* file = std::fopen(argv[1], "rb");
    if (!file) return 1;
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(file);
    const readers::CafFile caf = readers::ParseCaf(bytes);
    if (!caf.valid || caf.bytesPerPacket == 0 || !caf.hasPacketTable) return 1;
    const std::size_t packets = caf.packetBytes / caf.bytesPerPacket;
    const std::vector<std::int16_t> samples = test_support::DecodeIma4(bytes.data() + caf.packetsOffset, packets,
                                                                       caf.channels, test_support::PacketStart::CarryOver);
    const std::size_t count = std::size_t(caf.validFrames) * caf.channels;
    if (count + std::size_t(caf.primingFrames) * caf.channels > samples.size()) return 1;
    for (std::size_t i = std::size_t(caf.primingFrames) * caf.channels, end = i + count; i < end; ++i) {
        const auto sample = std::uint16_t(samples[i]);
        std::putchar(sample & 0xFF);
        std::putchar(sample >> 8);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
