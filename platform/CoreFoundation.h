// The platform's reference-counted strings and file URLs, and the directory
// reference made from a URL.
#pragma once

#include "platform/PlatformTypes.h"

extern "C" {

// A new string holding a copy of `text`, or null when `text` is not
// well-formed in `encoding` or the encoding is not UTF-8.
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text, CFStringEncoding encoding);

// A new URL for the file-system path held by `path`, or null when the path is
// empty or the style is not the POSIX one.
CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef allocator, CFStringRef path, CFURLPathStyle style,
                                       Boolean isDirectory);

// Fills `ref` with a reference to the existing directory that `url` names and
// answers true; answers false and leaves `ref` alone otherwise.
Boolean CFURLGetFSRef(CFURLRef url, FSRef* ref);

// Takes one more reference to `object`.
CFTypeRef CFRetain(CFTypeRef object);

// Drops one reference; the object is freed with its last one. Never null.
void CFRelease(CFTypeRef object);
}
