// Tests of the audio-file service: a private directory resolved to a
// directory reference, and the system-call table restored after each test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/AudioToolbox.h"
#include "platform/CoreFoundation.h"
#include "platform/fileio/SystemCalls.h"
#include "tests/support/TempDir.h"

// The directory reference of the directory at `path`.
inline bool ResolveDirectory(const std::string& path, FSRef* directory) {
    CFStringRef string = CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, string, kCFURLPOSIXPathStyle, 1);
    const bool resolved = CFURLGetFSRef(url, directory);
    CFRelease(url);
    CFRelease(string);
    return resolved;
}

// 16-bit stereo at 22.05 kHz: the host's little-endian frames for CAF, the
// file's own big-endian ones for SD2.
inline AudioStreamBasicDescription StereoPcm16(bool bigEndian) {
    AudioStreamBasicDescription format{};
    format.mSampleRate = 22050;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = bigEndian ? 14 : 12;
    format.mChannelsPerFrame = 2;
    format.mBitsPerChannel = 16;
    format.mBytesPerFrame = format.mBytesPerPacket = 4;
    format.mFramesPerPacket = 1;
    return format;
}

class WithServiceDirectory : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ResolveDirectory(dir.path(), &parent));
        saved = platform::Os();
    }
    void TearDown() override { platform::Os() = saved; }

    std::vector<std::uint8_t> Read(const std::string& name) const { return test_support::ReadFile(dir / name); }

    test_support::TempDir dir;
    FSRef parent;
    platform::SystemCalls saved;
};
