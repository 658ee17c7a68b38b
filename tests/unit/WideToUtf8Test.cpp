/*
 * Checks the wide-to-UTF-8 conversion in three ways: a table of hand-written cases, one direct
 * call of the UTF-32 routine on raw pointers, and a comparison with iconv. Each table row runs
 * through Convert, which fills the output with a sentinel so that both the bytes written and a
 * write past the room show up. Bytes and result are compared together, so a row also fixes what
 * has already been written when a conversion stops early.
 */
#include "support/WideToUtf8.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
// The sentinel must not occur in the expected output of any row: U+00AA, for example, encodes as
// C2 AA and would be read back as C2 alone.
constexpr unsigned char kUntouched = 0xAA;

struct Outcome {
    Bytes written;  // up to the first untouched byte of the room
    ConversionResult result;
};

// Converts `units` (explicit length, or -1 with a terminator appended) into
// `room` bytes pre-filled with kUntouched, and checks nothing past the room
// is written.
Outcome Convert(std::vector<std::uint32_t> units, int length, int room, bool strict) {
    if (length == -1) units.push_back(0);
    // Each unit becomes one wchar_t, so rows above 0xFFFF need a platform where wchar_t is 32 bits
    // wide.
    std::wstring text(units.begin(), units.end());
    // Eight guard bytes follow the room. A negative room counts as zero here, because cast
    // straight to size_t it would become a huge size; the converter itself still receives the
    // negative number.
    std::vector<unsigned char> out(std::size_t(room > 0 ? room : 0) + 8, kUntouched);
    const ConversionResult result = WtoUTF8(text.c_str(), length, reinterpret_cast<char*>(out.data()), room, strict);
    for (std::size_t i = std::size_t(room > 0 ? room : 0); i < out.size(); ++i) {
        EXPECT_EQ(out[i], kUntouched) << "byte " << i << " written past the room";
    }
    Bytes written;
    // The result carries no byte count, so the length is taken from the first sentinel. A written
    // zero, such as the terminator, still counts as output.
    for (std::size_t i = 0; i < std::size_t(room > 0 ? room : 0) && out[i] != kUntouched; ++i) {
        written.push_back(out[i]);
    }
    return {written, result};
}

struct Case {
    const char* what;
    std::vector<std::uint32_t> units;
    int length;  // -1: with the terminator
    int room;
    bool strict;
    Bytes expected;
    ConversionResult result;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of Case;
// without it a failing row would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

class WideToUtf8Cases : public testing::TestWithParam<Case> {};

TEST_P(WideToUtf8Cases, WritesExpectedBytesAndResult) {
    const Case& c = GetParam();
    const Outcome outcome = Convert(c.units, c.length, c.room, c.strict);
    EXPECT_EQ(outcome.written, c.expected);
    EXPECT_EQ(outcome.result, c.result);
}

// The rows sit on both sides of each change in length, such as 0x7FF (two bytes) and 0x800
// (three). In "replaced then full" the replacement takes three of the five bytes, the next
// character needs four, and ConvTargetFull takes the place of the earlier ConvSourceIllegal.
// Strict mode writes nothing for a surrogate, yet a value above 0x10FFFF is replaced in both
// modes.
INSTANTIATE_TEST_SUITE_P(
    Table, WideToUtf8Cases,
    testing::Values(
        Case{"ascii", {0x41}, 1, 8, false, {0x41}, ConvOk},
        Case{"two bytes", {0xE9}, 1, 8, false, {0xC3, 0xA9}, ConvOk},
        Case{"two bytes top", {0x7FF}, 1, 8, false, {0xDF, 0xBF}, ConvOk},
        Case{"three bytes bottom", {0x800}, 1, 8, false, {0xE0, 0xA0, 0x80}, ConvOk},
        Case{"euro", {0x20AC}, 1, 8, false, {0xE2, 0x82, 0xAC}, ConvOk},
        Case{"three bytes top", {0xFFFF}, 1, 8, false, {0xEF, 0xBF, 0xBF}, ConvOk},
        Case{"four bytes bottom", {0x10000}, 1, 8, false, {0xF0, 0x90, 0x80, 0x80}, ConvOk},
        Case{"emoji", {0x1F600}, 1, 8, false, {0xF0, 0x9F, 0x98, 0x80}, ConvOk},
        Case{"highest scalar", {0x10FFFF}, 1, 8, false, {0xF4, 0x8F, 0xBF, 0xBF}, ConvOk},
        Case{"above range lenient", {0x110000}, 1, 8, false, {0xEF, 0xBF, 0xBD}, ConvSourceIllegal},
        Case{"above range strict", {0xFFFFFFFF}, 1, 8, true, {0xEF, 0xBF, 0xBD}, ConvSourceIllegal},
        Case{"lenient low surrogate", {0xD800}, 1, 8, false, {0xED, 0xA0, 0x80}, ConvOk},
        Case{"lenient high surrogate", {0xDFFF}, 1, 8, false, {0xED, 0xBF, 0xBF}, ConvOk},
        Case{"surrogate pair stays two characters", {0xD83D, 0xDE00}, 2, 8, false,
             {0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}, ConvOk},
        Case{"strict stops before a surrogate", {0x61, 0xD800, 0x62}, 3, 8, true, {0x61}, ConvSourceIllegal},
        Case{"strict check precedes the room check", {0xD800}, 1, 0, true, {}, ConvSourceIllegal},
        Case{"empty string with terminator", {}, -1, 8, false, {0x00}, ConvOk},
        Case{"empty string without room", {}, -1, 0, false, {}, ConvTargetFull},
        Case{"negative room is no room", {0x61}, 1, -5, false, {}, ConvTargetFull},
        Case{"exact fit with terminator", {0x61, 0x62}, -1, 3, false, {0x61, 0x62, 0x00}, ConvOk},
        Case{"terminator does not fit", {0x61, 0x62}, -1, 2, false, {0x61, 0x62}, ConvTargetFull},
        Case{"room ends inside a character", {0x61, 0x800}, -1, 3, false, {0x61}, ConvTargetFull},
        Case{"replaced then full", {0x110000, 0x10000}, 2, 5, false, {0xEF, 0xBF, 0xBD}, ConvTargetFull},
        Case{"replacement itself does not fit", {0x110000}, 1, 2, false, {}, ConvTargetFull},
        Case{"zero length", {0x61}, 0, 8, false, {}, ConvOk},
        Case{"length below -1 counts as zero", {0x61}, -7, 8, false, {}, ConvOk},
        Case{"inner zero unit is a character", {0x61, 0x00, 0x62}, 3, 8, false, {0x61, 0x00, 0x62}, ConvOk}),
    [](const testing::TestParamInfo<Case>& info) {
        // Test names may hold only letters, digits and underscores, so "two bytes" becomes
        // "two_bytes". They must also be unique, so two descriptions may not differ in punctuation
        // alone.
        std::string name = info.param.what;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

// The value 7 goes to the lower routine directly, as WtoUTF8 takes only a bool. An accepted
// surrogate proves the lenient path, and its three bytes fill the array exactly.
TEST(ConvertUTF32toUTF8, AnyNonZeroFlagsValueIsLenient) {
    const ULong32 surrogate[] = {0xD800};
    unsigned char out[3];
    EXPECT_EQ(ConvertUTF32toUTF8(surrogate, surrogate + 1, out, out + 3, static_cast<ConversionFlags>(7)), ConvOk);
    EXPECT_EQ(out[0], 0xED);
}

// Every Unicode scalar value in one string, against the C library's own
// converter: the same bytes in both modes.
TEST(WtoUTF8, MatchesIconvForEveryScalarValue) {
    std::wstring text;
    for (std::uint32_t ch = 1; ch <= 0x10FFFF; ++ch) {
        // Surrogates are left out because strict mode would stop at the first one.
        if (ch < 0xD800 || ch > 0xDFFF) text.push_back(wchar_t(ch));
    }
    // No scalar value needs more than four bytes, so neither converter can run out of room.
    const std::size_t room = text.size() * 4;

    std::string reference(room, '\0');
    iconv_t converter = iconv_open("UTF-8", "WCHAR_T");
    ASSERT_NE(converter, iconv_t(-1));
    char* in = reinterpret_cast<char*>(&text[0]);
    std::size_t inLeft = text.size() * sizeof(wchar_t);
    char* out = &reference[0];
    std::size_t outLeft = room;
    ASSERT_NE(iconv(converter, &in, &inLeft, &out, &outLeft), std::size_t(-1));
    iconv_close(converter);
    // iconv moved the pointers and lowered the counts as it went, so the room minus what is left
    // is the length of its output.
    reference.resize(room - outLeft);

    for (bool strict : {false, true}) {
        std::string ours(room, '\0');
        EXPECT_EQ(WtoUTF8(text.c_str(), int(text.size()), &ours[0], int(room), strict), ConvOk);
        // One byte more than the reference is kept. The input has no zero and no terminator is
        // requested, so that byte is still zero only if nothing was written there.
        ours.resize(reference.size() + 1);
        EXPECT_EQ(ours.back(), '\0') << "wrote more bytes than iconv";
        ours.pop_back();
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing strings of several
        // megabytes.
        EXPECT_TRUE(ours == reference) << "strict " << strict;
    }
}

}  // namespace
