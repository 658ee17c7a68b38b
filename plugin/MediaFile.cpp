#include "plugin/MediaFile.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "convert/CCafFileConvert.h"
#include "convert/CSd2FileConvert.h"
#include "plugin/Catalogue.h"
#include "support/WideToUtf8.h"

using libQoraMacOS::CCafFileConvert;
using libQoraMacOS::CSd2FileConvert;
using libQoraMacOS::IFileConvert;

namespace {

// The conversion may give up to this many bytes of UTF-8 ...
constexpr int kConvertedPathRoom = 2047;
// ... into a zeroed buffer larger than that room, so it is always terminated.
constexpr std::size_t kConvertedPathBuffer = 8192;
// The converters take at most 511 bytes of UTF-8 and the terminator.
constexpr std::size_t kCreatePathBuffer = 512;

bool IsKnownFormat(FourCC code) {
    for (const FileFormat* format = OwnFileFormats(); format->fourCC != 0; ++format) {
        if (format->fourCC == code) return true;
    }
    return false;
}

void PrintParameterLine(const EncodeParam& params) {
    // The code's bytes in memory order, as four characters: on a big-endian
    // processor "caf " shows as " fac".
    char code[4];
    std::memcpy(code, &params.fourCC, sizeof code);
    std::printf("[ MSG ] FourCC = %c%c%c%c, SampleRate = %f, Channels = %lu, BitsPerSample = %lu\n", code[0],
                code[1], code[2], code[3], static_cast<double>(params.sampleRate),
                static_cast<unsigned long>(params.channels), static_cast<unsigned long>(params.bitsPerSample));
}

// Null when the allocation or the construction fails.
IFileConvert* MakeConverter(FourCC code) {
    try {
        if (code == QORA_FOURCC_CAF) return new CCafFileConvert;
        if (code == QORA_FOURCC_SD2) return new CSd2FileConvert;
    } catch (...) {
    }
    return nullptr;
}

}  // namespace

void* CreateMediaFile(const wchar_t* path, const EncodeParam* params) {
    if (!path || !params) return nullptr;
    if (!IsKnownFormat(params->fourCC)) return nullptr;
    PrintParameterLine(*params);

    // Destroys the converter on every way out but success, an exception from
    // Create included.
    std::unique_ptr<IFileConvert> converter(MakeConverter(params->fourCC));
    if (!converter) return nullptr;

    char converted[kConvertedPathBuffer] = {};
    WtoUTF8(path, -1, converted, kConvertedPathRoom, false);
    const std::size_t length = std::strlen(converted);
    if (length >= kCreatePathBuffer) return nullptr;  // a longer path would be cut to another file's name
    char createPath[kCreatePathBuffer];
    std::memcpy(createPath, converted, length + 1);

    if (!converter->Create(createPath, static_cast<double>(params->sampleRate), params->channels,
                           params->bitsPerSample)) {
        return nullptr;
    }
    std::puts("[ MSG ] Create file convert success!");
    return converter.release();
}

int WriteAudioPacket(void* handle, const MEDIA_FRAME* frame, int*) {
    if (!handle || !frame || frame->frameKind != QORA_FRAME_KIND_AUDIO) return -1;
    // The byte count of a larger frame cannot be returned; refused before
    // its bytes are rewritten or any of them reaches the file.
    if (frame->dataSize > ULong32(INT_MAX)) return -1;
    IFileConvert* converter = static_cast<IFileConvert*>(handle);
    if (!converter->DataProc(frame->data, frame->dataSize)) return -1;
    ULong32 written = 0;
    if (!converter->Write(frame->data, frame->dataSize, &written)) return -1;
    return static_cast<int>(written);
}

void CloseMediaFile(void* handle, CloseMediaFileCallback, void*) {
    if (!handle) return;
    delete static_cast<IFileConvert*>(handle);
    std::puts("[ MSG ] Destroy file convert success!");
}
