// Types and constants shared by the platform's audio-file and Core Foundation
// operations and by their callers.
#pragma once

#include <cstdint>

// The converter and support signatures take `unsigned long`, which is 32 bits
// wide on the 32-bit builds (i686, PowerPC). On LP64 builds it is 64 bits, so
// there the same parameters take a 32-bit type: widths stay those of the
// stored records and formats on every build.
#if defined(__LP64__)
typedef std::uint32_t ULong32;
#else
typedef unsigned long ULong32;
#endif
static_assert(sizeof(ULong32) == 4, "ULong32 must be 32 bits wide");
static_assert(sizeof(wchar_t) == sizeof(ULong32), "wchar_t must hold one 32-bit UTF-32 unit");

typedef std::int32_t OSStatus;
typedef unsigned char Boolean;

// Four-character codes of the platform: the first character in the highest byte.
constexpr std::uint32_t PlatformCode(const char (&text)[5]) {
    return (std::uint32_t(std::uint8_t(text[0])) << 24) | (std::uint32_t(std::uint8_t(text[1])) << 16) |
           (std::uint32_t(std::uint8_t(text[2])) << 8) | std::uint32_t(std::uint8_t(text[3]));
}

constexpr std::uint32_t kAudioFormatLinearPCM = PlatformCode("lpcm");
constexpr std::uint32_t kAudioFormatAppleIMA4 = PlatformCode("ima4");
constexpr std::uint32_t kAudioFileCAFType = PlatformCode("caff");
constexpr std::uint32_t kAudioFileSoundDesigner2Type = PlatformCode("Sd2f");
constexpr std::uint32_t kExtAudioFileProperty_ClientDataFormat = PlatformCode("cfmt");
constexpr std::uint32_t kAudioFormatProperty_FormatInfo = PlatformCode("fmti");

// The status of ExtAudioFileCreateNew when something already stands at the
// name; it is given only once everything else about the creation is right.
constexpr OSStatus dupFNErr = -48;

// Linear PCM format flags.
constexpr std::uint32_t kAudioFormatFlagIsBigEndian = 2;
constexpr std::uint32_t kAudioFormatFlagIsSignedInteger = 4;
constexpr std::uint32_t kAudioFormatFlagIsPacked = 8;

// The rate of a stream description: a 64-bit float. On the 32-bit builds it
// is aligned to 4 bytes, as i686 lays out a double within a structure
// anyway, so that a description, and each converter holding two, is laid
// out alike on i686 and PowerPC (whose ABI would align it to 8).
#if defined(__LP64__)
typedef double Float64;
#else
typedef double Float64 __attribute__((aligned(4)));
#endif

// A 40-byte description of an audio stream.
struct AudioStreamBasicDescription {
    Float64 mSampleRate;
    std::uint32_t mFormatID;
    std::uint32_t mFormatFlags;
    std::uint32_t mBytesPerPacket;
    std::uint32_t mFramesPerPacket;
    std::uint32_t mBytesPerFrame;
    std::uint32_t mChannelsPerFrame;
    std::uint32_t mBitsPerChannel;
    std::uint32_t mReserved;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40, "AudioStreamBasicDescription is 40 bytes");
static_assert(sizeof(void*) != 4 || alignof(AudioStreamBasicDescription) == 4,
              "AudioStreamBasicDescription is aligned to 4 bytes on the 32-bit builds");

struct AudioBuffer {
    std::uint32_t mNumberChannels;
    std::uint32_t mDataByteSize;
    void* mData;
};

// Callers here always build it with exactly one buffer.
struct AudioBufferList {
    std::uint32_t mNumberBuffers;
    AudioBuffer mBuffers[1];
};

// Always passed as null by the system; declared for the signatures only.
struct AudioChannelLayout;

// An 80-byte opaque reference to a directory; its content is the platform's.
struct FSRef {
    std::uint8_t hidden[80];
};
static_assert(sizeof(FSRef) == 80, "FSRef is 80 bytes");

typedef struct OpaqueExtAudioFile* ExtAudioFileRef;

// Core Foundation objects.
typedef const void* CFTypeRef;
typedef const struct __CFString* CFStringRef;
typedef const struct __CFURL* CFURLRef;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef std::uint32_t CFStringEncoding;

enum CFURLPathStyle : std::int32_t { kCFURLPOSIXPathStyle = 0 };

constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;
