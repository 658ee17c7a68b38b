// The objects behind CFStringRef and CFURLRef. Private to the platform layer
// and its tests.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "platform/CoreFoundation.h"

namespace platform {

// Every Core Foundation object starts with one reference, held by its maker.
struct CFObject {
    CFObject();
    virtual ~CFObject();
    CFObject(const CFObject&) = delete;
    CFObject& operator=(const CFObject&) = delete;

    std::atomic<long> references{1};
};

// Objects made and not yet freed, for leak checks in tests.
std::size_t LiveCFObjects();

// The UTF-8 bytes a string holds.
const std::string& StringBytes(CFStringRef string);

}  // namespace platform

struct __CFString : platform::CFObject {
    explicit __CFString(std::string utf8) : bytes(std::move(utf8)) {}
    std::string bytes;  // well-formed UTF-8
};

struct __CFURL : platform::CFObject {
    __CFURL(std::string posixPath, bool directory) : path(std::move(posixPath)), isDirectory(directory) {}
    std::string path;
    bool isDirectory;
};
