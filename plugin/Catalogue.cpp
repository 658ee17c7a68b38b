// The catalogues the host reads: constant data, built at compile time, with
// no initialisation when the library loads.
#include "QoraMacOS.h"

#include <cstdio>

#include "plugin/Catalogue.h"
#include "plugin/MediaFile.h"

namespace {

const EncoderMode CafFileEncoderMode = {QORA_FOURCC_CAF, 1, {0, 0}};
const EncoderMode Sd2FileEncoderMode = {QORA_FOURCC_SD2, 1, {0, 0}};

// Wide fields not named here, and the final record, are zero in every byte.
const FileFormat FileFormatArray[3] = {
    {QORA_FOURCC_CAF, L".caf", L"caf", L"Mac caf Music File", &CafFileEncoderMode, nullptr, CreateMediaFile,
     WriteAudioPacket, nullptr, CloseMediaFile, {0, 0, 0}},
    {QORA_FOURCC_SD2, L".sd2", L"sd2", L"Mac sd2 Music File", &Sd2FileEncoderMode, nullptr, CreateMediaFile,
     WriteAudioPacket, nullptr, CloseMediaFile, {0, 0, 0}},
    {},
};

const EncoderItem EncoderItemArray[3] = {
    {QORA_FOURCC_CAF, L"ima4", L"Apples implementation of IMA 4:1 ADPCM"},
    {QORA_FOURCC_SD2, L"lpcm", L"Linear PCM"},
    {},
};

}  // namespace

const FileFormat* OwnFileFormats() { return FileFormatArray; }

extern "C" {

const FileFormat* GetFileFormats(void) { return FileFormatArray; }

const EncoderItem* GetEncoders(void) { return EncoderItemArray; }

// The caller provides at least 8 bytes.
int GetMultiVersion(char* dst) { return std::snprintf(dst, 8, "%d,%d,%d,%d", 4, 0, 0, 4); }
}
