// Owning holder of one Core Foundation URL.
#pragma once

#include "platform/CoreFoundation.h"

namespace libQoraMacOS {

class CPackCFURL {
public:
    CPackCFURL() = default;
    // The release may throw from a platform that does; callers still release
    // what they made before the URL.
    ~CPackCFURL() noexcept(false) { Release(); }
    CPackCFURL(const CPackCFURL&) = delete;
    CPackCFURL& operator=(const CPackCFURL&) = delete;

    CFURLRef Get() const { return m_url; }

    // Gives up the held URL first, so a failure leaves the holder empty.
    bool CreateWithFileSystemPath(CFStringRef path, CFURLPathStyle style, unsigned char isDirectory) {
        Release();
        m_url = CFURLCreateWithFileSystemPath(nullptr, path, style, isDirectory);
        return m_url != nullptr;
    }

private:
    void Release() {
        // Empty before releasing: a release that throws must not leave a
        // dangling URL to be released again.
        if (CFURLRef held = m_url) {
            m_url = nullptr;
            CFRelease(held);
        }
    }

    CFURLRef m_url = nullptr;
};

}  // namespace libQoraMacOS
