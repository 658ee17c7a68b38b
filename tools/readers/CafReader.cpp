/*
 * Walks the chunks of a CAF file held in memory and gathers the stream description, the packet
 * table and the extent of the packets into one CafFile. The walk goes from header to header by the
 * declared sizes and checks each size before reading the fields behind it. The buffer may be just
 * the head of a larger file, so reads are bounded by the bytes held and the data chunk by the
 * whole file's size. A failure returns at once with `error` set and `valid` false, though fields
 * filled before it remain.
 */
#include "tools/readers/CafReader.h"

#include <cstring>

namespace readers {

namespace {

// The bytes of the fields read from each; a shorter chunk is refused.
constexpr std::uint64_t kDescBytes = 32, kPaktBytes = 24;

// The caller has made sure the field lies within `bytes`.
std::uint64_t Big(const std::vector<std::uint8_t>& bytes, std::uint64_t offset, int width) {
    // Most significant byte first: 0x01 0x02 gives 0x0102.
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) value = (value << 8) | bytes[std::size_t(offset) + std::size_t(i)];
    return value;
}

}  // namespace

// Offsets and sizes are 64-bit values of the file: they are kept in 64 bits
// whatever size_t is, and compared with what is there by subtraction.
CafFile ParseCaf(const std::vector<std::uint8_t>& bytes, std::uint64_t fileSize) {
    CafFile file;
    const std::uint64_t held = bytes.size();
    // A `fileSize` of 0, or one smaller than the buffer, falls back to the buffer's own size.
    const std::uint64_t total = fileSize > held ? fileSize : held;
    if (held < 8 || std::memcmp(bytes.data(), "caff", 4) != 0 || Big(bytes, 4, 2) != 1 || Big(bytes, 6, 2) != 0) {
        file.error = "no CAF header";
        return file;
    }
    std::uint64_t offset = 8;
    // A chunk header takes 12 bytes, four of type and eight of size; fewer left over end the walk
    // without an error.
    while (offset <= held && held - offset >= 12) {
        const auto at = bytes.begin() + std::ptrdiff_t(offset);
        const std::string type(at, at + 4);
        const std::int64_t size = std::int64_t(Big(bytes, offset + 4, 8));
        const std::uint64_t body = offset + 12;
        file.chunks.push_back(type);
        if (type == "data") {
            file.dataSize = size;
            file.packetsOffset = body + 4;
            if (size >= 0 && std::uint64_t(size) > total - body) {
                file.error = "data beyond the file";
                return file;
            }
            // A body at 80 with size 100 ends at 180; the packets start at 84, after the four-byte
            // edit count, so packetBytes is 96.
            const std::uint64_t end = size < 0 ? total : body + std::uint64_t(size);
            // Catches a chunk too small for its edit count, which would make the subtraction below
            // wrap.
            if (end < file.packetsOffset) {
                file.error = "data beyond the file";
                return file;
            }
            file.packetBytes = end - file.packetsOffset;
            if (size < 0) break;  // runs to the end of the file
        } else if (size < 0 || std::uint64_t(size) > held - body) {
            file.error = "chunk " + type + " beyond the file";
            return file;
        } else if ((type == "desc" && std::uint64_t(size) < kDescBytes) ||
                   (type == "pakt" && std::uint64_t(size) < kPaktBytes)) {
            file.error = "chunk " + type + " too short";
            return file;
        } else if (type == "desc") {
            const std::uint64_t rateBits = Big(bytes, body, 8);
            // The rate is stored as a 64-bit float, so its bits are copied, not converted as an
            // integer.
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
        // May pass the end of `bytes` when only the head is held: the loop then stops, and chunks
        // after the data are not seen.
        offset = body + std::uint64_t(size);
    }
    if (file.chunks.empty() || file.chunks.front() != "desc") {
        file.error = "'desc' is not the first chunk";
        return file;
    }
    file.valid = true;
    return file;
}

}  // namespace readers
