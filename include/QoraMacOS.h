/*
 * QoraMacOS.h: what a host compiles against to use the plug-in.
 *
 * The host reads the catalogues through the three exported functions and
 * writes each output file through the function pointers of a FileFormat
 * record: createMediaFile once, writeAudioPacket for every frame, then
 * closeMediaFile once.
 *
 * The records cross the library boundary and are read by their layout. On
 * 32-bit builds the offsets and sizes below are the contract and are checked
 * at compile time. On 64-bit builds the records keep the same fields in the
 * same order with natural alignment, so host and library must be built
 * against this same header.
 *
 * Every 32-bit word and every wide character lies in the processor's own
 * byte order. wchar_t holds UTF-32 and must be 32 bits wide.
 */
#ifndef QORAMACOS_H
#define QORAMACOS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define QORA_STATIC_ASSERT(condition, message) static_assert(condition, message)
extern "C" {
#else
#define QORA_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif

#define QORA_API __attribute__((visibility("default")))

/* Four characters packed into 32 bits, the first character in the lowest
 * byte: the same value on every processor, so its bytes in memory differ. */
typedef uint32_t FourCC;

#define QORA_FOURCC(a, b, c, d) \
    ((FourCC)(uint8_t)(a) | ((FourCC)(uint8_t)(b) << 8) | ((FourCC)(uint8_t)(c) << 16) | ((FourCC)(uint8_t)(d) << 24))

#define QORA_FOURCC_CAF ((FourCC)0x20666163u) /* "caf " */
#define QORA_FOURCC_SD2 ((FourCC)0x66326473u) /* "sd2f" */

/* The only frame kind that writeAudioPacket accepts. */
#define QORA_FRAME_KIND_AUDIO 3u

typedef struct EncodeParam EncodeParam;
typedef struct MEDIA_FRAME MEDIA_FRAME;

typedef void* (*CreateMediaFileFunc)(const wchar_t* path, const EncodeParam* params);
typedef int (*WriteAudioPacketFunc)(void* handle, const MEDIA_FRAME* frame, int* reserved);
typedef unsigned int (*CloseMediaFileCallback)(void* context, unsigned int, unsigned int, unsigned int);
typedef void (*CloseMediaFileFunc)(void* handle, CloseMediaFileCallback callback, void* context);

/* One encoder mode per format. */
typedef struct EncoderMode {
    FourCC encoderFourCC; /* the EncoderItem of this mode */
    uint32_t word1;       /* always 1; its meaning is the host's */
    uint32_t reserved[2];
} EncoderMode;

/* One output format; the array ends with a record whose fourCC is 0. */
typedef struct FileFormat {
    FourCC fourCC;
    wchar_t extension[10];   /* with its dot */
    wchar_t shortName[64];
    wchar_t description[128];
    const EncoderMode* encoderModes;
    const void* reserved0;
    CreateMediaFileFunc createMediaFile;
    WriteAudioPacketFunc writeAudioPacket;
    const void* reserved1;   /* a null entry among the function pointers */
    CloseMediaFileFunc closeMediaFile;
    uint32_t reserved2[3];
} FileFormat;

/* One encoder; the array ends with a record whose fourCC is 0. */
typedef struct EncoderItem {
    FourCC fourCC;
    wchar_t codecName[64];   /* the encoding's four-character code as text */
    wchar_t description[139];
} EncoderItem;

/* The host's encoding parameters. The library reads these four fields and
 * nothing else; the gaps are the host's own. */
struct EncodeParam {
    uint8_t hostData0[6232];
    int32_t sampleRate;      /* samples per second */
    uint32_t channels;
    uint8_t hostData1[12];
    uint32_t bitsPerSample;
    uint8_t hostData2[6172];
    FourCC fourCC;           /* the wanted format */
};

/* One frame of interleaved, packed, signed little-endian PCM. Only frameKind,
 * data and dataSize are read; the library may rewrite the bytes at data. */
struct MEDIA_FRAME {
    uint32_t frameKind;      /* QORA_FRAME_KIND_AUDIO */
    uint8_t hostData[12];
    void* data;
    uint32_t dataSize;       /* bytes at data */
};

/* The first FileFormat record; the same address on every call. */
QORA_API const FileFormat* GetFileFormats(void);
/* The first EncoderItem record; the same address on every call. */
QORA_API const EncoderItem* GetEncoders(void);
/* Writes the version text "4,0,0,4" and its terminator (8 bytes) into dst
 * and returns 7. */
QORA_API int GetMultiVersion(char* dst);

QORA_STATIC_ASSERT(sizeof(wchar_t) == 4, "wide characters must be 32-bit UTF-32 units");
QORA_STATIC_ASSERT(sizeof(EncoderMode) == 16, "EncoderMode layout");
QORA_STATIC_ASSERT(sizeof(EncoderItem) == 816, "EncoderItem layout");
QORA_STATIC_ASSERT(offsetof(EncoderItem, description) == 260, "EncoderItem layout");
QORA_STATIC_ASSERT(offsetof(EncodeParam, sampleRate) == 6232, "EncodeParam layout");
QORA_STATIC_ASSERT(offsetof(EncodeParam, channels) == 6236, "EncodeParam layout");
QORA_STATIC_ASSERT(offsetof(EncodeParam, bitsPerSample) == 6252, "EncodeParam layout");
QORA_STATIC_ASSERT(offsetof(EncodeParam, fourCC) == 12428, "EncodeParam layout");
QORA_STATIC_ASSERT(sizeof(EncodeParam) >= 12432, "EncodeParam layout");

#if UINTPTR_MAX == 0xFFFFFFFFu
QORA_STATIC_ASSERT(sizeof(FileFormat) == 848, "FileFormat layout");
QORA_STATIC_ASSERT(offsetof(FileFormat, extension) == 4, "FileFormat layout");
QORA_STATIC_ASSERT(offsetof(FileFormat, shortName) == 44, "FileFormat layout");
QORA_STATIC_ASSERT(offsetof(FileFormat, description) == 300, "FileFormat layout");
QORA_STATIC_ASSERT(offsetof(FileFormat, encoderModes) == 812, "FileFormat layout");
QORA_STATIC_ASSERT(offsetof(FileFormat, reserved0) == 816, "FileFormat layout");
QORA_STATIC_ASSERT(offsetof(FileFormat, createMediaFile) == 820, "FileFormat layout");
QORA_STATIC_ASSERT(offsetof(FileFormat, writeAudioPacket) == 824, "FileFormat layout");
QORA_STATIC_ASSERT(offsetof(FileFormat, reserved1) == 828, "FileFormat layout");
QORA_STATIC_ASSERT(offsetof(FileFormat, closeMediaFile) == 832, "FileFormat layout");
QORA_STATIC_ASSERT(offsetof(FileFormat, reserved2) == 836, "FileFormat layout");
QORA_STATIC_ASSERT(offsetof(MEDIA_FRAME, frameKind) == 0, "MEDIA_FRAME layout");
QORA_STATIC_ASSERT(offsetof(MEDIA_FRAME, data) == 16, "MEDIA_FRAME layout");
QORA_STATIC_ASSERT(offsetof(MEDIA_FRAME, dataSize) == 20, "MEDIA_FRAME layout");
#endif

#ifdef __cplusplus
}
#endif

#endif /* QORAMACOS_H */
