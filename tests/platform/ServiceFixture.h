// Tests of the audio-file service: a private directory resolved to a
// directory reference, and the system-call table restored after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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

// Creates `name` in `where` as the converters do: 16-bit stereo for SD2,
// IMA4 of it for CAF; with `over`, a name taken is replaced. Sets the
// client format, 16-bit stereo; where that is refused, disposes the file
// and gives -1.
inline OSStatus CreateStereo16(const FSRef& where, std::uint32_t type, const std::string& name, bool over,
                               ExtAudioFileRef* handle) {
    AudioStreamBasicDescription file = StereoPcm16(true);
    if (type == kAudioFileCAFType) {
        file.mFormatID = kAudioFormatAppleIMA4;
        std::uint32_t size = 40;
        AudioFormatGetProperty(kAudioFormatProperty_FormatInfo, 0, nullptr, &size, &file);
    }
    const AudioStreamBasicDescription client = StereoPcm16(type == kAudioFileSoundDesigner2Type);
    *handle = nullptr;
    CFStringRef string = CFStringCreateWithCString(nullptr, name.c_str(), kCFStringEncodingUTF8);
    OSStatus status = ExtAudioFileCreateNew(&where, string, type, &file, nullptr, handle);
    if (over && status == dupFNErr) status = ExtAudioFileCreateReplacing(&where, string, type, &file, nullptr, handle);
    CFRelease(string);
    if (status == 0 && ExtAudioFileSetProperty(*handle, kExtAudioFileProperty_ClientDataFormat, 40, &client) != 0) {
        ExtAudioFileDispose(*handle);
        *handle = nullptr;
        return -1;
    }
    return status;
}

// Writes the 16-bit stereo frames `bytes` holds.
inline OSStatus WriteStereo16(ExtAudioFileRef handle, std::vector<std::uint8_t>& bytes) {
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {2, std::uint32_t(bytes.size()), bytes.data()};
    return ExtAudioFileWrite(handle, std::uint32_t(bytes.size() / 4), &list);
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
