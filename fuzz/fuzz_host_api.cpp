// The host interface as a host could drive it: a parameter record of any
// rate, channel count, width and code, a path of any content and length
// inside a private directory, then any sequence of frames, then close.
// Every file created and closed must open in its reader with the frames
// that were accepted.
#include <dirent.h>
#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "QoraMacOS.h"
#include "tools/readers/CafReader.h"
#include "tools/readers/Sd2Reader.h"

namespace {

std::string PrivateDirectory() {
    // Plain storage, so that the exit handler can still use it after the
    // program's objects are gone.
    static char path[] = "/tmp/qora-fuzz-XXXXXX";
    static const bool made = [] {
        if (!mkdtemp(path)) std::abort();
        std::atexit([] { rmdir(path); });  // emptied after every input
        return true;
    }();
    (void)made;
    return path;
}

void EmptyDirectory(const std::string& directory) {
    nftw(
        directory.c_str(),
        [](const char* path, const struct stat*, int, struct FTW* walk) { return walk->level > 0 ? std::remove(path) : 0; },
        8, FTW_DEPTH | FTW_PHYS);
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        for (int byte; (byte = std::fgetc(file)) != EOF;) bytes.push_back(std::uint8_t(byte));
        std::fclose(file);
    }
    return bytes;
}

struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::uint8_t Byte() { return size ? (--size, *data++) : 0; }
    std::uint32_t Word() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value = value << 8 | Byte();
        return value;
    }
};

}  // namespace

// The plug-in's lines on standard output would only slow the runs down.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    const std::string directory = PrivateDirectory();

    EncodeParam params;
    std::memset(&params, 0, sizeof params);
    const std::uint8_t shape = in.Byte();
    params.sampleRate = shape & 0x80 ? std::int32_t(in.Word()) : 8000 * (1 + (shape & 0x1F));
    params.channels = in.Byte() % 10;
    params.bitsPerSample = in.Byte() % 41;
    const std::uint8_t code = in.Byte();
    params.fourCC = code < 120 ? QORA_FOURCC_CAF : code < 240 ? QORA_FOURCC_SD2 : in.Word();

    // The name: any characters but "/", so the file stays in the directory
    // (a name of dots only names no new file), of any length, with
    // surrogates and values above U+10FFFF among them.
    std::wstring path(directory.begin(), directory.end());
    path += L'/';
    const std::size_t nameLength = 1 + std::size_t(in.Byte()) * 3 % 700;
    for (std::size_t i = 0; i < nameLength; ++i) {
        const std::uint8_t kind = in.Byte();
        wchar_t ch = wchar_t('a' + kind % 26);
        if (kind > 240) ch = wchar_t(0xD800 + kind);
        else if (kind > 230) ch = wchar_t(0x110000 + kind);
        else if (kind > 200) ch = wchar_t(0xE9 + kind * 97);
        if (ch == L'/' || ch == 0) ch = L'x';
        path += ch;
    }

    const FileFormat* formats = GetFileFormats();
    void* handle = formats[0].createMediaFile(path.c_str(), &params);
    if (!handle) {
        EmptyDirectory(directory);
        return 0;
    }
    std::uint64_t accepted = 0;
    std::vector<std::uint8_t> frame;
    for (int writes = in.Byte() % 16; writes > 0; --writes) {
        MEDIA_FRAME record;
        std::memset(&record, 0, sizeof record);
        record.frameKind = in.Byte() % 5;
        frame.assign(std::size_t(in.Byte()) * 13, 0);
        for (std::uint8_t& byte : frame) byte = in.Byte();
        record.data = frame.data();
        record.dataSize = std::uint32_t(frame.size());
        const int written = formats[1].writeAudioPacket(handle, &record, nullptr);
        if (written > 0) accepted += std::uint64_t(written);
    }
    formats[0].closeMediaFile(handle, nullptr, nullptr);

    // The file that was made, and what its reader says of it.
    const std::uint32_t frameBytes = (params.bitsPerSample >> 3) * params.channels;
    std::vector<std::string> entries;  // the data files: all but the "._" sidecars
    if (DIR* listing = opendir(directory.c_str())) {
        while (const dirent* entry = readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && name.rfind("._", 0) != 0) entries.push_back(name);
        }
        closedir(listing);
    }
    if (entries.size() != 1) std::abort();  // exactly the file that was created
    const std::vector<std::uint8_t> bytes = ReadFile(directory + "/" + entries[0]);
    if (params.fourCC == QORA_FOURCC_CAF) {
        const readers::CafFile caf = readers::ParseCaf(bytes);
        if (!caf.valid || caf.validFrames != std::int64_t(accepted / frameBytes)) std::abort();
    } else {
        if (bytes.size() != accepted - accepted % frameBytes) std::abort();
        if (!readers::ParseSd2Sidecar(ReadFile(directory + "/._" + entries[0])).valid) std::abort();
    }
    EmptyDirectory(directory);
    return 0;
}
