// The catalogues as a host reads them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>

#include "QoraMacOS.h"

namespace {

// The byte at the lowest address of the integer 1 is 1 on a little-endian processor and 0 on a
// big-endian one.
bool LittleEndianHost() {
    const std::uint32_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// A wide field holds its text, a terminator, and zeros to its end.
template <std::size_t N>
void ExpectWideField(const wchar_t (&field)[N], const wchar_t* text) {
    EXPECT_STREQ(field, text);
    // The string comparison stops at the first terminator, so this loop checks the terminator and
    // what follows it. N comes from the array reference, so a plain pointer would not compile
    // here.
    for (std::size_t i = std::wcslen(text); i < N; ++i) EXPECT_EQ(field[i], 0) << "character " << i;
}

// Looks at the raw bytes, padding included, so an end record must be zero throughout and not just
// in its code.
template <class Record>
bool AllZero(const Record& record) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&record);
    for (std::size_t i = 0; i < sizeof record; ++i) {
        if (bytes[i]) return false;
    }
    return true;
}

TEST(Catalogue, CodesLieInMemoryInTheProcessorsOrder) {
    // The first character takes the lowest byte: 'c' is 0x63, 'a' 0x61, 'f' 0x66 and the space
    // 0x20, which makes 0x20666163.
    EXPECT_EQ(QORA_FOURCC('c', 'a', 'f', ' '), 0x20666163u);
    EXPECT_EQ(QORA_FOURCC('s', 'd', '2', 'f'), 0x66326473u);
    unsigned char bytes[4];
    std::memcpy(bytes, &GetFileFormats()[0].fourCC, 4);
    // The code is stored as a native integer, so its bytes read "caf " on a little-endian host and
    // " fac" on a big-endian one.
    const unsigned char little[4] = {0x63, 0x61, 0x66, 0x20}, big[4] = {0x20, 0x66, 0x61, 0x63};
    EXPECT_EQ(std::memcmp(bytes, LittleEndianHost() ? little : big, 4), 0);
}

TEST(Catalogue, FileFormatsHoldTwoRecordsAndAZeroOne) {
    const FileFormat* formats = GetFileFormats();
    EXPECT_EQ(GetFileFormats(), formats) << "the same address on every call";
    // The list carries no count: it is walked up to the first zero code, which is why the end
    // record matters.
    int count = 0;
    while (formats[count].fourCC != 0) ++count;
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(AllZero(formats[2]));

    const struct {
        FourCC code;
        const wchar_t *extension, *shortName, *description;
    } expected[] = {{QORA_FOURCC_CAF, L".caf", L"caf", L"Mac caf Music File"},
                    {QORA_FOURCC_SD2, L".sd2", L"sd2", L"Mac sd2 Music File"}};
    for (int i = 0; i < 2; ++i) {
        const FileFormat& format = formats[i];
        EXPECT_EQ(format.fourCC, expected[i].code);
        ExpectWideField(format.extension, expected[i].extension);
        ExpectWideField(format.shortName, expected[i].shortName);
        ExpectWideField(format.description, expected[i].description);
        // An assertion that ends the test, because the next lines read through this pointer.
        ASSERT_NE(format.encoderModes, nullptr);
        EXPECT_EQ(format.encoderModes->encoderFourCC, expected[i].code);
        EXPECT_EQ(format.encoderModes->word1, 1u);
        // Values joined by OR are zero only if each of them is.
        EXPECT_EQ(format.encoderModes->reserved[0] | format.encoderModes->reserved[1], 0u);
        EXPECT_EQ(format.reserved0, nullptr);
        EXPECT_EQ(format.reserved1, nullptr);
        EXPECT_EQ(format.reserved2[0] | format.reserved2[1] | format.reserved2[2], 0u);
        EXPECT_NE(format.createMediaFile, nullptr);
        EXPECT_NE(format.writeAudioPacket, nullptr);
        EXPECT_NE(format.closeMediaFile, nullptr);
    }
    // The modes are separate per format but the three callbacks are shared, so a callback's
    // address does not tell which format it was taken from.
    EXPECT_NE(formats[0].encoderModes, formats[1].encoderModes);
    EXPECT_EQ(formats[0].createMediaFile, formats[1].createMediaFile);
    EXPECT_EQ(formats[0].writeAudioPacket, formats[1].writeAudioPacket);
    EXPECT_EQ(formats[0].closeMediaFile, formats[1].closeMediaFile);
}

TEST(Catalogue, EncodersHoldTwoRecordsAndAZeroOne) {
    const EncoderItem* encoders = GetEncoders();
    EXPECT_EQ(GetEncoders(), encoders);
    EXPECT_EQ(encoders[0].fourCC, QORA_FOURCC_CAF);
    ExpectWideField(encoders[0].codecName, L"ima4");
    ExpectWideField(encoders[0].description, L"Apples implementation of IMA 4:1 ADPCM");
    EXPECT_EQ(encoders[1].fourCC, QORA_FOURCC_SD2);
    ExpectWideField(encoders[1].codecName, L"lpcm");
    ExpectWideField(encoders[1].description, L"Linear PCM");
    EXPECT_TRUE(AllZero(encoders[2]));
}

TEST(Catalogue, VersionIsSevenCharactersAndATerminator) {
    char version[16];
    // The filler makes an untouched byte visible: the ninth must still be 'x' after the call.
    std::memset(version, 'x', sizeof version);
    EXPECT_EQ(GetMultiVersion(version), 7);
    // Eight bytes are compared, so the terminator is checked too, although the returned length of
    // 7 leaves it out.
    EXPECT_EQ(std::memcmp(version, "4,0,0,4\0", 8), 0);
    EXPECT_EQ(version[8], 'x');
}

}  // namespace
