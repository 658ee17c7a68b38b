// Owner of one temporary Core Foundation string for the length of a scope.
#pragma once

#include "platform/CoreFoundation.h"

namespace libQoraMacOS {

class CScopedCFString {
public:
    explicit CScopedCFString(CFStringRef string) : m_string(string) {}
    ~CScopedCFString() {
        if (m_string) CFRelease(m_string);
    }
    CScopedCFString(const CScopedCFString&) = delete;
    CScopedCFString& operator=(const CScopedCFString&) = delete;

    CFStringRef Get() const { return m_string; }

private:
    CFStringRef m_string;
};

}  // namespace libQoraMacOS
