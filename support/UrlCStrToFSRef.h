// Resolves a path to a directory reference through a temporary string and URL.
#pragma once

#include "platform/CoreFoundation.h"
#include "support/CPackCFURL.h"
#include "support/CScopedCFString.h"
#include "support/Visibility.h"

namespace libQoraMacOS {

// Non-zero when `ref` has been filled. `ref` is written by the platform alone
// and left untouched when the string or the URL cannot be made. The string is
// made first and released last on every way out.
QORA_EXPORT_INLINE Boolean UrlCStrToFSRef(FSRef* ref, const char* path, ULong32 encoding, CFURLPathStyle style,
                                          unsigned char isDirectory) {
    CScopedCFString string(CFStringCreateWithCString(nullptr, path, encoding));
    if (!string.Get()) return 0;
    CPackCFURL url;
    if (!url.CreateWithFileSystemPath(string.Get(), style, isDirectory)) return 0;
    return CFURLGetFSRef(url.Get(), ref);
}

}  // namespace libQoraMacOS
