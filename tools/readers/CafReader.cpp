#include "tools/readers/CafReader.h"

#include <cstring>

namespace readers {

namespace {

std::uint64_t Big(const std::vector<std::uint8_t>& bytes, std::size_t offset, int width) {
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) value = (value << 8) | bytes[offset + std::size_t(i)];
    return value;
}

}  // namespace

CafFile ParseCaf(const std::vector<std::uint8_t>& bytes, std::uint64_t fileSize) {
    CafFile file;
    const std::size_t total = fileSize ? std::size_t(fileSize) : bytes.size();
    if (bytes.size() < 8 || std::memcmp(bytes.data(), "caff", 4) != 0 || Big(bytes, 4, 2) != 1 || Big(bytes, 6, 2) != 0) {
        file.error = "no CAF header";
        return file;
    }
    std::size_t offset = 8;
    while (offset + 12 <= bytes.size()) {
        const std::string type(bytes.begin() + long(offset), bytes.begin() + long(offset + 4));
        const std::int64_t size = std::int64_t(Big(bytes, offset + 4, 8));
        const std::size_t body = offset + 12;
        file.chunks.push_back(type);
        if (type == "data") {
            file.dataSize = size;
            file.packetsOffset = body + 4;
            const std::size_t end = size < 0 ? total : body + std::size_t(size);
            if (end > total || end < file.packetsOffset) {
                file.error = "data beyond the file";
                return file;
            }
            file.packetBytes = end - file.packetsOffset;
            if (size < 0) break;  // runs to the end of the file
        } else if (size < 0 || body + std::size_t(size) > bytes.size()) {
            file.error = "chunk " + type + " beyond the file";
            return file;
        } else if (type == "desc") {
            const std::uint64_t rateBits = Big(bytes, body, 8);
            std::memcpy(&file.sampleRate, &rateBits, 8);
            file.formatId = std::uint32_t(Big(bytes, body + 8, 4));
            file.formatFlags = std::uint32_t(Big(bytes, body + 12, 4));
            file.bytesPerPacket = std::uint32_t(Big(bytes, body + 16, 4));
            file.framesPerPacket = std::uint32_t(Big(bytes, body + 20, 4));
            file.channels = std::uint32_t(Big(bytes, body + 24, 4));
            file.bitsPerChannel = std::uint32_t(Big(bytes, body + 28, 4));
        } else if (type == "pakt") {
            file.hasPacketTable = true;
            file.packets = std::int64_t(Big(bytes, body, 8));
            file.validFrames = std::int64_t(Big(bytes, body + 8, 8));
            file.primingFrames = std::int32_t(Big(bytes, body + 16, 4));
            file.remainderFrames = std::int32_t(Big(bytes, body + 20, 4));
        }
        offset = body + std::size_t(size);
    }
    if (file.chunks.empty() || file.chunks.front() != "desc") {
        file.error = "'desc' is not the first chunk";
        return file;
    }
    file.valid = true;
    return file;
}

}  // namespace readers
