// The SD2 converter turns the host's little-endian samples big-endian in
// place, the same on either processor.
#include <cstdint>
#include <cstring>
#include <vector>

#include "convert/CSd2FileConvert.h"
#include "tests/unit/PlatformDoubleFixture.h"

using libQoraMacOS::CSd2FileConvert;
using Bytes = std::vector<unsigned char>;

namespace {

Bytes Sequence(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i);
    return bytes;
}

Bytes Converted(ULong32 bits, Bytes bytes) {
    CSd2FileConvert converter;
    EXPECT_TRUE(converter.Create("/qora-unit/out.sd2", 44100.0, 1, bits));
    EXPECT_TRUE(converter.DataProc(bytes.data(), ULong32(bytes.size())));
    return bytes;
}

struct Case {
    ULong32 bits;
    std::size_t size;
    Bytes expected;
};

class Sd2DataProcTest : public WithPlatformDouble {};

TEST_F(Sd2DataProcTest, ReversesEachWholeSampleFromTheStart) {
    for (const Case& c : {
             Case{16, 7, {1, 0, 3, 2, 5, 4, 6}},
             Case{20, 4, {1, 0, 3, 2}},                       // two whole bytes per sample
             Case{23, 4, {1, 0, 3, 2}},
             Case{24, 7, {2, 1, 0, 5, 4, 3, 6}},              // three-byte samples, big-endian as described
             Case{31, 6, {2, 1, 0, 5, 4, 3}},
             Case{32, 10, {3, 2, 1, 0, 7, 6, 5, 4, 8, 9}},
             Case{36, 4, {3, 2, 1, 0}},
             Case{39, 4, {3, 2, 1, 0}},
             Case{8, 4, {0, 1, 2, 3}},                        // single bytes need no order
             Case{12, 4, {0, 1, 2, 3}},
             Case{15, 4, {0, 1, 2, 3}},
             Case{40, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},    // wider than any sample here
         }) {
        EXPECT_EQ(Converted(c.bits, Sequence(c.size)), c.expected) << c.bits << " bits";
    }
}

TEST_F(Sd2DataProcTest, NothingToConvertIsStillTrue) {
    CSd2FileConvert converter;
    ASSERT_TRUE(converter.Create("/qora-unit/out.sd2", 44100.0, 2, 16));
    EXPECT_TRUE(converter.DataProc(nullptr, 8));
    unsigned char byte = 7;
    EXPECT_TRUE(converter.DataProc(&byte, 0));
    EXPECT_EQ(byte, 7);
}

// Every 16-bit value, written little-endian as the host does, comes out as
// its big-endian bytes; built from the value, not from the swap.
TEST_F(Sd2DataProcTest, EverySixteenBitValueBecomesBigEndian) {
    Bytes host, expected;
    for (std::uint32_t value = 0; value < 0x10000; ++value) {
        host.push_back(std::uint8_t(value));
        host.push_back(std::uint8_t(value >> 8));
        expected.push_back(std::uint8_t(value >> 8));
        expected.push_back(std::uint8_t(value));
    }
    EXPECT_TRUE(Converted(16, host) == expected);
}

TEST_F(Sd2DataProcTest, ThirtyTwoBitValuesBecomeBigEndian) {
    Bytes host, expected;
    for (std::uint32_t value : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0x12345678u}) {
        for (int shift = 0; shift < 32; shift += 8) host.push_back(std::uint8_t(value >> shift));
        for (int shift = 24; shift >= 0; shift -= 8) expected.push_back(std::uint8_t(value >> shift));
    }
    EXPECT_EQ(Converted(32, host), expected);
}

}  // namespace
