/*
 * Converts between UTF-8 and wide strings with one wchar_t per code point, which relies on the
 * 32-bit wchar_t of Linux. A bad byte does not stop Utf8ToWide: it becomes U+FFFD. ValidUtf8
 * converts there and back and compares, so the two conversions must stay exact inverses for
 * well-formed text.
 */
#include "tools/qoraconv/host/WidePath.h"

#include <cstdint>

std::wstring Utf8ToWide(const std::string& text) {
    std::wstring out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const int length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        std::uint32_t ch = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        bool valid = length > 0 && i + std::size_t(length) <= text.size();
        for (int k = 1; valid && k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + std::size_t(k)]);
            valid = (next & 0xC0) == 0x80;
            ch = (ch << 6) | (next & 0x3F);
        }
        out.push_back(valid ? wchar_t(ch) : wchar_t(0xFFFD));
        // After a bad sequence only one byte is skipped, so a good character starting right after
        // it is still found.
        i += valid ? std::size_t(length) : 1;
    }
    return out;
}

std::string WideToUtf8(const wchar_t* text) {
    std::string out;
    for (; *text; ++text) {
        const auto ch = static_cast<std::uint32_t>(*text);
        // The shortest form is chosen by value: U+20AC gives E2 82 AC. The overlong C1 81 decodes
        // to 'A', returns as one byte and so fails ValidUtf8.
        if (ch < 0x80) {
            out += char(ch);
        } else if (ch < 0x800) {
            out += char(0xC0 | (ch >> 6));
            out += char(0x80 | (ch & 0x3F));
        } else if (ch < 0x10000) {
            out += char(0xE0 | (ch >> 12));
            out += char(0x80 | ((ch >> 6) & 0x3F));
            out += char(0x80 | (ch & 0x3F));
        } else {
            out += char(0xF0 | (ch >> 18));
            out += char(0x80 | ((ch >> 12) & 0x3F));
            out += char(0x80 | ((ch >> 6) & 0x3F));
            out += char(0x80 | (ch & 0x3F));
        }
    }
    return out;
}

// Malformed and overlong forms do not come back as they were.
bool ValidUtf8(const std::string& text) { return WideToUtf8(Utf8ToWide(text).c_str()) == text; }
