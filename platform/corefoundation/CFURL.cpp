/*
 * Makes URL objects from POSIX paths and resolves them to directory references.
 */
#include <new>

#include "platform/corefoundation/CFObjects.h"
#include "platform/corefoundation/DirectoryReference.h"

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef path, CFURLPathStyle style, Boolean isDirectory) {
    if (!path || style != kCFURLPOSIXPathStyle) return nullptr;
    const std::string& bytes = platform::StringBytes(path);
    if (bytes.empty()) return nullptr;  // an empty path names nothing
    try {
        // The URL holds its own copy of the bytes, so it stays valid after the path string is
        // released.
        return new __CFURL(bytes, isDirectory != 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

Boolean CFURLGetFSRef(CFURLRef url, FSRef* ref) {
    if (!url || !ref) return false;
    return platform::ResolveDirectory(url->path.c_str(), ref);
}
