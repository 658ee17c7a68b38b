// A CAF reader, written from the format description and independently of
// the writer: the chunk list, the stream description,
// the packet table and where the packets lie.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace readers {

// The format codes of a CAF stream description that qoraconv reads itself.
constexpr std::uint32_t kCafIma4 = 0x696D6134;       // 'ima4'
constexpr std::uint32_t kCafLinearPcm = 0x6C70636D;  // 'lpcm'

struct CafFile {
    bool valid = false;
    std::string error;
    std::vector<std::string> chunks;  // in file order
    double sampleRate = 0;
    std::uint32_t formatId = 0, formatFlags = 0, bytesPerPacket = 0, framesPerPacket = 0, channels = 0,
                  bitsPerChannel = 0;
    bool hasPacketTable = false;
    std::int64_t packets = 0, validFrames = 0;
    std::int32_t primingFrames = 0, remainderFrames = 0;
    std::int64_t dataSize = 0;        // as declared; -1 for "to the end of the file"
    std::uint64_t packetsOffset = 0;  // the first packet, after the edit count
    std::uint64_t packetBytes = 0;    // bytes of packets present
};

// `bytes` holds the file, or at least all of it before the packets when
// `fileSize` gives the whole file's size.
CafFile ParseCaf(const std::vector<std::uint8_t>& bytes, std::uint64_t fileSize = 0);

}  // namespace readers
