// The readers of tools/readers on crafted files whose offsets and sizes sum
// past what a 32-bit size_t holds, or reach past the bytes given: each is
// refused, and nothing is read outside the buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/readers/CafReader.h"
#include "tools/readers/Sd2Reader.h"

namespace {

void PutBig(std::vector<std::uint8_t>* bytes, std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) bytes->push_back(std::uint8_t(value >> (8 * i)));
}

void PutText(std::vector<std::uint8_t>* bytes, const std::string& text) { bytes->insert(bytes->end(), text.begin(), text.end()); }

// An AppleDouble header with one entry, the resource fork at `offset` of
// `length` bytes, padded to `size` bytes.
std::vector<std::uint8_t> AppleDouble(std::uint32_t offset, std::uint32_t length, std::size_t size) {
    std::vector<std::uint8_t> bytes;
    PutBig(&bytes, 0x00051607, 4);
    PutBig(&bytes, 0x00020000, 4);
    bytes.resize(24);
    PutBig(&bytes, 1, 2);
    PutBig(&bytes, 2, 4);
    PutBig(&bytes, offset, 4);
    PutBig(&bytes, length, 4);
    bytes.resize(size);
    return bytes;
}

std::vector<std::uint8_t> CafHeader() {
    std::vector<std::uint8_t> bytes;
    PutText(&bytes, "caff");
    PutBig(&bytes, 1, 2);
    PutBig(&bytes, 0, 2);
    return bytes;
}

void PutChunk(std::vector<std::uint8_t>* bytes, const std::string& type, std::uint64_t declared, std::size_t body) {
    PutText(bytes, type);
    PutBig(bytes, declared, 8);
    bytes->resize(bytes->size() + body);
}

}  // namespace

TEST(ReaderBounds, Sd2ForkOffsetsThatWrapAreRefused) {
    // Offset and length sum to the file's size of 38 bytes in 32 bits: the
    // fork would begin before the buffer. It is refused for not fitting the
    // file, before any of it is read.
    const std::uint32_t offsets[] = {0xFFFFFFFDu, 0xFFFFFFFFu};
    for (std::uint32_t offset : offsets) {
        const std::vector<std::uint8_t> wrapping = AppleDouble(offset, std::uint32_t(38 - offset), 38);
        const readers::Sd2Sidecar sidecar = readers::ParseSd2Sidecar(wrapping);
        EXPECT_FALSE(sidecar.valid) << offset;
        EXPECT_TRUE(sidecar.strings.empty()) << offset;
        EXPECT_EQ(sidecar.error, "the resource fork does not run to the end of the file") << offset;
    }
}

TEST(ReaderBounds, CafChunksTooShortOrTooLongAreRefused) {
    struct Case {
        const char* name;
        std::string type;
        std::uint64_t declared;
        std::size_t body;
    };
    const Case cases[] = {
        {"a 'desc' shorter than a stream description", "desc", 0, 0},
        {"a 'desc' 4 GiB long, 0 in 32 bits", "desc", 0x100000000ull, 0},
        {"a 'desc' 4 GiB and 8 bytes long", "desc", 0x100000008ull, 8},
        {"a 'pakt' shorter than its counts", "pakt", 4, 4},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes = CafHeader();
        if (c.type != "desc") PutChunk(&bytes, "desc", 32, 32);
        PutChunk(&bytes, c.type, c.declared, c.body);
        bytes.shrink_to_fit();
        EXPECT_FALSE(readers::ParseCaf(bytes).valid) << c.name;
    }
}

TEST(ReaderBounds, CafDataBeyondTheFileIsRefusedAndLargeFilesAreMeasuredWhole) {
    std::vector<std::uint8_t> bytes = CafHeader();
    PutChunk(&bytes, "desc", 32, 32);
    const std::size_t dataAt = bytes.size();
    PutChunk(&bytes, "data", 0x100000004ull, 4);  // 4 in 32 bits
    EXPECT_FALSE(readers::ParseCaf(bytes).valid);

    // An unfinished file of 5 GB runs to the end of the file.
    bytes.resize(dataAt);
    PutChunk(&bytes, "data", ~std::uint64_t(0), 4);
    const std::uint64_t fileSize = 5000000000ull;
    const readers::CafFile caf = readers::ParseCaf(bytes, fileSize);
    ASSERT_TRUE(caf.valid) << caf.error;
    EXPECT_EQ(caf.packetsOffset, bytes.size());
    EXPECT_EQ(caf.packetBytes, fileSize - bytes.size());
}
