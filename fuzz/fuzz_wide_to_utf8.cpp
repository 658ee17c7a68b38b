// The UTF-32 to UTF-8 conversion, in both modes, against a reference written
// here from the encoding rules, and against iconv for well-formed input: the
// same bytes, the same result, and never a byte past the room.
#include <iconv.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/WideToUtf8.h"

namespace {

struct Reference {
    std::vector<unsigned char> bytes;
    ConversionResult result;
};

// Each unit by itself; a value above U+10FFFF becomes U+FFFD and marks the
// result; a surrogate stops strict mode; a character that does not fit stops.
Reference Convert(const std::vector<std::uint32_t>& units, std::size_t room, bool strict) {
    Reference out{{}, ConvOk};
    for (std::uint32_t unit : units) {
        if (strict && unit >= 0xD800 && unit <= 0xDFFF) return {out.bytes, ConvSourceIllegal};
        std::uint32_t ch = unit;
        if (ch > 0x10FFFF) {
            ch = 0xFFFD;
            out.result = ConvSourceIllegal;
        }
        unsigned char encoded[4];
        std::size_t length;
        if (ch < 0x80) {
            encoded[0] = static_cast<unsigned char>(ch);
            length = 1;
        } else if (ch < 0x800) {
            encoded[0] = static_cast<unsigned char>(0xC0 | (ch >> 6));
            encoded[1] = static_cast<unsigned char>(0x80 | (ch & 0x3F));
            length = 2;
        } else if (ch < 0x10000) {
            encoded[0] = static_cast<unsigned char>(0xE0 | (ch >> 12));
            encoded[1] = static_cast<unsigned char>(0x80 | ((ch >> 6) & 0x3F));
            encoded[2] = static_cast<unsigned char>(0x80 | (ch & 0x3F));
            length = 3;
        } else {
            encoded[0] = static_cast<unsigned char>(0xF0 | (ch >> 18));
            encoded[1] = static_cast<unsigned char>(0x80 | ((ch >> 12) & 0x3F));
            encoded[2] = static_cast<unsigned char>(0x80 | ((ch >> 6) & 0x3F));
            encoded[3] = static_cast<unsigned char>(0x80 | (ch & 0x3F));
            length = 4;
        }
        if (out.bytes.size() + length > room) return {out.bytes, ConvTargetFull};
        out.bytes.insert(out.bytes.end(), encoded, encoded + length);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const bool strict = data[0] & 1;
    const std::size_t room = std::size_t(data[1]) * 4 + data[2] % 4;
    std::vector<std::uint32_t> units((size - 3) / 4);
    if (!units.empty()) std::memcpy(units.data(), data + 3, units.size() * 4);

    const std::wstring text(units.begin(), units.end());
    constexpr unsigned char kCanary = 0xA5;
    std::vector<unsigned char> out(room + 16, kCanary);
    const ConversionResult result =
        WtoUTF8(text.data(), int(text.size()), reinterpret_cast<char*>(out.data()), int(room), strict);
    for (std::size_t i = room; i < out.size(); ++i) {
        if (out[i] != kCanary) std::abort();  // written past the room
    }
    const Reference expected = Convert(units, room, strict);
    if (result != expected.result) std::abort();
    if (!expected.bytes.empty() && std::memcmp(out.data(), expected.bytes.data(), expected.bytes.size()) != 0) {
        std::abort();
    }
    if (expected.bytes.size() < room && out[expected.bytes.size()] != kCanary) std::abort();  // nothing more written

    // Well-formed input that fits: iconv must agree byte for byte.
    bool wellFormed = true;
    for (std::uint32_t unit : units) wellFormed &= unit <= 0x10FFFF && (unit < 0xD800 || unit > 0xDFFF);
    if (wellFormed && result == ConvOk && !units.empty()) {
        iconv_t converter = iconv_open("UTF-8", "WCHAR_T");
        std::string reference(units.size() * 4, '\0');
        char* in = reinterpret_cast<char*>(const_cast<wchar_t*>(text.data()));
        std::size_t inLeft = text.size() * sizeof(wchar_t), outLeft = reference.size();
        char* next = &reference[0];
        if (iconv(converter, &in, &inLeft, &next, &outLeft) == std::size_t(-1)) std::abort();
        iconv_close(converter);
        reference.resize(reference.size() - outLeft);
        if (reference.size() != expected.bytes.size() || std::memcmp(reference.data(), out.data(), reference.size()) != 0) {
            std::abort();
        }
    }
    return 0;
}
