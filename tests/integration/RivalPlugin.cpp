// Another plug-in of the same host: it exports the same three catalogue
// functions as ours, with a catalogue of its own (one WAV format whose
// creation always fails).
#include "QoraMacOS.h"

#include <cstring>

namespace {

void* CreateNothing(const wchar_t*, const EncodeParam*) { return nullptr; }
int WriteNothing(void*, const MEDIA_FRAME*, int*) { return -1; }
void CloseNothing(void*, CloseMediaFileCallback, void*) {}

const EncoderMode RivalMode = {QORA_FOURCC('w', 'a', 'v', ' '), 1, {0, 0}};

const FileFormat RivalFormats[2] = {
    {QORA_FOURCC('w', 'a', 'v', ' '), L".wav", L"wav", L"Rival wav File", &RivalMode, nullptr, CreateNothing,
     WriteNothing, nullptr, CloseNothing, {0, 0, 0}},
    {},
};

const EncoderItem RivalEncoders[2] = {
    {QORA_FOURCC('w', 'a', 'v', ' '), L"pcm", L"Rival PCM"},
    {},
};

}  // namespace

extern "C" {

const FileFormat* GetFileFormats(void) { return RivalFormats; }

const EncoderItem* GetEncoders(void) { return RivalEncoders; }

int GetMultiVersion(char* dst) {
    std::memcpy(dst, "9,8,7,6", 8);
    return 7;
}
}
