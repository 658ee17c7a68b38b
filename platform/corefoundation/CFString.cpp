/*
 * Creates string objects from C strings, letting in only UTF-8 that passes a byte-by-byte check;
 * null, another encoding, malformed text and a failed allocation all give null.
 */
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/corefoundation/CFObjects.h"

namespace {

// Well-formed UTF-8 as the Unicode Standard defines it: no overlong forms, no
// encoded surrogates (which a lenient UTF-32 conversion can produce), nothing
// above U+10FFFF.
bool IsWellFormedUtf8(const unsigned char* text, std::size_t length) {
    std::size_t i = 0;
    while (i < length) {
        const unsigned char lead = text[i];
        std::size_t continuation;
        // Only the second byte's range depends on the lead; later bytes take 80..BF. For ED A0 80,
        // the lead lowers secondHigh to 9F, so A0 is refused as a surrogate.
        unsigned char secondLow = 0x80, secondHigh = 0xBF;
        if (lead < 0x80) {
            continuation = 0;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            continuation = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            continuation = 2;
            if (lead == 0xE0) secondLow = 0xA0;   // overlong below U+0800
            if (lead == 0xED) secondHigh = 0x9F;  // U+D800..U+DFFF
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            continuation = 3;
            if (lead == 0xF0) secondLow = 0x90;   // overlong below U+10000
            if (lead == 0xF4) secondHigh = 0x8F;  // above U+10FFFF
        } else {
            // Stray continuation bytes (80..BF) end here, and so do C0 and C1, which could only
            // start overlong forms of ASCII.
            return false;
        }
        // i is below length here, so the subtraction cannot wrap. A sequence cut short is refused
        // before reading past the end: E2 82 alone leaves 1 byte where 2 are needed.
        if (length - i - 1 < continuation) return false;
        for (std::size_t k = 1; k <= continuation; ++k) {
            const unsigned char byte = text[i + k];
            const unsigned char low = k == 1 ? secondLow : 0x80;
            const unsigned char high = k == 1 ? secondHigh : 0xBF;
            if (byte < low || byte > high) return false;
        }
        i += continuation + 1;
    }
    return true;
}

}  // namespace

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding encoding) {
    if (!text || encoding != kCFStringEncodingUTF8) return nullptr;
    const std::size_t length = std::strlen(text);
    if (!IsWellFormedUtf8(reinterpret_cast<const unsigned char*>(text), length)) return nullptr;
    try {
        return new __CFString(std::string(text, length));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
