// Tests of the audio-file service: a private directory resolved to a
// directory reference, and the system-call table restored after each test.
#pragma once

#include <gtest/gtest.h>

#include "platform/CoreFoundation.h"
#include "platform/fileio/SystemCalls.h"
#include "tests/support/TempDir.h"

class WithServiceDirectory : public testing::Test {
protected:
    void SetUp() override {
        CFStringRef path = CFStringCreateWithCString(nullptr, dir.path().c_str(), kCFStringEncodingUTF8);
        CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, 1);
        ASSERT_TRUE(CFURLGetFSRef(url, &parent));
        CFRelease(url);
        CFRelease(path);
        saved = platform::Os();
    }
    void TearDown() override { platform::Os() = saved; }

    std::vector<std::uint8_t> Read(const std::string& name) const { return test_support::ReadFile(dir / name); }

    test_support::TempDir dir;
    FSRef parent;
    platform::SystemCalls saved;
};
