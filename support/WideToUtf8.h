// UTF-32 to UTF-8 conversion for the host's wide paths.
#pragma once

#include <cstring>
#include <cwchar>

#include "platform/PlatformTypes.h"
#include "support/Visibility.h"

enum ConversionFlags { ConvStrict = 0, ConvLenient = 1 };

enum ConversionResult {
    ConvOk = 0,
    ConvTargetFull = 2,     // a character did not fit; the conversion stopped before it
    ConvSourceIllegal = 3,  // a strict-mode surrogate (stopped) or a value above 0x10FFFF (replaced)
};

// Encodes the 32-bit units [source, sourceEnd) as UTF-8 into [target, targetEnd).
// Writes no terminator of its own: a unit 0 is a character like any other.
// Every flags value but ConvStrict is lenient: surrogates are then encoded in
// the three-byte form of their neighbours.
QORA_EXPORT_INLINE ConversionResult ConvertUTF32toUTF8(const ULong32* source, const ULong32* sourceEnd,
                                                       unsigned char* target, unsigned char* targetEnd,
                                                       ConversionFlags flags) {
    // A local constant, not a static: the table stays private to the
    // conversion instead of becoming a shared symbol of every user.
    constexpr unsigned char firstByteMark[7] = {0x00, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    ConversionResult result = ConvOk;
    while (source < sourceEnd) {
        // The units are often the host's wchar_t: read their bytes rather than
        // access a wchar_t object through another type.
        std::uint32_t ch;
        std::memcpy(&ch, source, sizeof ch);
        ++source;

        if (flags == ConvStrict && ch >= 0xD800 && ch <= 0xDFFF) {
            result = ConvSourceIllegal;
            break;
        }

        std::ptrdiff_t length;
        if (ch < 0x80) {
            length = 1;
        } else if (ch < 0x800) {
            length = 2;
        } else if (ch < 0x10000) {
            length = 3;
        } else if (ch <= 0x10FFFF) {
            length = 4;
        } else {
            ch = 0xFFFD;
            length = 3;
            result = ConvSourceIllegal;
        }

        // Compare lengths, not pointers: a pointer past the end is undefined.
        if (targetEnd - target < length) {
            result = ConvTargetFull;
            break;
        }

        for (std::ptrdiff_t i = length - 1; i > 0; --i) {
            target[i] = static_cast<unsigned char>((ch | 0x80) & 0xBF);
            ch >>= 6;
        }
        target[0] = static_cast<unsigned char>(firstByteMark[length] | ch);
        target += length;
    }
    return result;
}

// Converts `length` wide characters of `text` (-1: up to and including its
// terminator; below -1: none) into at most `room` bytes of `out`.
QORA_EXPORT_INLINE ConversionResult WtoUTF8(const wchar_t* text, int length, char* out, int room, bool strict) {
    if (length == -1) {
        length = static_cast<int>(std::wcslen(text)) + 1;
    } else if (length < 0) {
        length = 0;
    }
    if (room < 0) {
        room = 0;
    }
    unsigned char* target = reinterpret_cast<unsigned char*>(out);
    return ConvertUTF32toUTF8(reinterpret_cast<const ULong32*>(text), reinterpret_cast<const ULong32*>(text + length),
                              target, target + room, strict ? ConvStrict : ConvLenient);
}
