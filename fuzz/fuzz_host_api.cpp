// The host interface as a host could drive it: a parameter record of any
// rate, channel count, width and code, a path of any content and length
// inside a private directory, a disk that may fill up (a file-size limit, or
// room shared by every file, which may come back later), then any sequence
// of writes, split at any byte, a failed one perhaps written again from the
// same buffer, then close. A failed write gives the host's buffer back as
// the host gave it; a failed creation leaves nothing;
// every file created and closed holds exactly the writes that were accepted:
// an SD2 file their whole samples, each turned big-endian; a CAF file a
// packet table counting their frames, packets on which decoders that restart
// and decoders that carry their state over agree, and the very bytes that
// the same frames give when written whole on a disk with room.
#include <dirent.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "QoraMacOS.h"
#include "platform/fileio/SystemCalls.h"
#include "tests/support/ImaReference.h"
#include "tools/readers/CafReader.h"
#include "tools/readers/Sd2Reader.h"

namespace {

std::string PrivateDirectory(int which) {
    // Plain storage, so that the exit handler can still use it after the
    // program's objects are gone.
    static char paths[2][32] = {"/tmp/qora-fuzz-XXXXXX", "/tmp/qora-fuzz-XXXXXX"};
    static const bool made = [] {
        for (char* path : paths) {
            if (!mkdtemp(path)) std::abort();
        }
        std::atexit([] {
            for (char* path : paths) rmdir(path);  // emptied after every input
        });
        return true;
    }();
    (void)made;
    return paths[which];
}

void EmptyDirectory(const std::string& directory) {
    nftw(
        directory.c_str(),
        [](const char* path, const struct stat*, int, struct FTW* walk) { return walk->level > 0 ? std::remove(path) : 0; },
        8, FTW_DEPTH | FTW_PHYS);
}

// Says which property failed before stopping, so a crash report explains
// itself; the input that failed is kept by the fuzzer, not the files.
void Require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz_host_api: %s\n", what);
    for (int which : {0, 1}) {
        const std::string directory = PrivateDirectory(which);
        EmptyDirectory(directory);
        rmdir(directory.c_str());
    }
    std::abort();
}

std::vector<std::string> Entries(const std::string& directory) {
    std::vector<std::string> names;
    if (DIR* listing = opendir(directory.c_str())) {
        while (const dirent* entry = readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(listing);
    }
    return names;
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

// A disk that fills up, in the system-call table: writes past the room left
// are cut short, then fail, as the kernel does; cutting a file back gives
// room back on a full disk, not under a file-size limit.
enum class Limit { None, FileSize, SharedRoom };
struct Disk {
    Limit limit = Limit::None;
    std::uint64_t room = 0;  // the file-size limit, or the bytes still free
};
Disk disk;

ssize_t LimitedWrite(int file, const void* data, size_t size, off_t offset) {
    const std::uint64_t start = std::uint64_t(offset);
    std::uint64_t allowed = size;  // bytes from `offset` on that fit
    std::uint64_t end = 0;         // the file's size before the write
    if (disk.limit == Limit::FileSize) {
        allowed = start < disk.room ? disk.room - start : 0;
    } else if (disk.limit == Limit::SharedRoom) {
        struct stat status;
        if (fstat(file, &status) != 0) return -1;
        end = std::uint64_t(status.st_size);
        allowed = end + disk.room > start ? end + disk.room - start : 0;
    }
    if (allowed == 0 && size > 0) {
        errno = disk.limit == Limit::FileSize ? EFBIG : ENOSPC;
        return -1;
    }
    const ssize_t written = ::pwrite(file, data, allowed < size ? size_t(allowed) : size, offset);
    if (disk.limit == Limit::SharedRoom && written > 0 && start + std::uint64_t(written) > end) {
        disk.room -= start + std::uint64_t(written) - end;
    }
    return written;
}

int LimitedTruncate(int file, off_t size) {
    struct stat status;
    if (disk.limit == Limit::SharedRoom && fstat(file, &status) == 0 && status.st_size > size) {
        disk.room += std::uint64_t(status.st_size - size);
    }
    return ::ftruncate(file, size);
}

// The host's sample bytes: from the input, or made up so that long streams
// cost little input.
struct Noise {
    std::uint32_t state;
    std::uint8_t Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return std::uint8_t(state >> 24);
    }
};

constexpr std::size_t kMaxStreamBytes = 1 << 18;

// Writes the frames of `stream` in calls ending where `frameEnds` say, into
// `path` made with `params`; false when the file cannot be made.
bool WriteWholeFrames(const FileFormat* formats, const std::wstring& path, EncodeParam params,
                      const std::vector<std::uint8_t>& stream, const std::vector<std::size_t>& callEnds) {
    void* handle = formats[0].createMediaFile(path.c_str(), &params);
    if (!handle) return false;
    std::size_t start = 0;
    for (std::size_t end : callEnds) {
        std::vector<std::uint8_t> bytes(stream.begin() + long(start), stream.begin() + long(end));
        MEDIA_FRAME record;
        std::memset(&record, 0, sizeof record);
        record.frameKind = QORA_FRAME_KIND_AUDIO;
        record.data = bytes.data();
        record.dataSize = std::uint32_t(bytes.size());
        Require(formats[1].writeAudioPacket(handle, &record, nullptr) == int(bytes.size()), "a write with room fails");
        start = end;
    }
    formats[0].closeMediaFile(handle, nullptr, nullptr);
    return true;
}

}  // namespace

// The plug-in's lines on standard output would only slow the runs down.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    const std::string directory = PrivateDirectory(0);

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

    // The disk, and the write before which its room comes back (if any).
    const std::uint8_t diskChoice = in.Byte();
    const Limit limit = diskChoice % 3 == 1 ? Limit::FileSize : diskChoice % 3 == 2 ? Limit::SharedRoom : Limit::None;
    const std::uint32_t room = limit == Limit::None ? 0 : in.Word() % (1u << 17);
    const unsigned roomBackAt = limit == Limit::None ? 0 : in.Byte();
    const platform::SystemCalls system = platform::Os();
    disk = Disk{limit, room};
    if (limit != Limit::None) {
        platform::Os().pwrite = LimitedWrite;
        platform::Os().ftruncate = LimitedTruncate;
    }

    const FileFormat* formats = GetFileFormats();
    void* handle = formats[0].createMediaFile(path.c_str(), &params);
    if (!handle) {
        platform::Os() = system;
        Require(Entries(directory).empty(), "a failed creation leaves something behind");
        return 0;
    }

    // The accepted calls' bytes as the host had them, and where each ends.
    std::vector<std::uint8_t> stream, bytes;
    std::vector<std::size_t> callEnds;
    Noise noise{0x9E3779B9u ^ std::uint32_t(size)};
    const unsigned writes = in.Byte() % 32;
    for (unsigned op = 0; op < writes && stream.size() < kMaxStreamBytes; ++op) {
        if (op == roomBackAt) platform::Os() = system;
        const std::uint8_t choice = in.Byte();
        const std::uint32_t frameKind = (choice & 7) == 7 ? in.Byte() % 5 : QORA_FRAME_KIND_AUDIO;
        const std::uint8_t sizeByte = in.Byte();
        const std::size_t callSize = choice & 8 ? sizeByte % 32 : std::size_t(sizeByte) * 13;  // splits at any byte
        const unsigned repeats = choice & 0x10 ? 1 + in.Byte() % 128 : 1;
        for (unsigned r = 0; r < repeats && stream.size() < kMaxStreamBytes; ++r) {
            bytes.resize(callSize);
            for (std::uint8_t& byte : bytes) byte = choice & 0x20 ? in.Byte() : noise.Next();
            std::vector<std::uint8_t> host = bytes;  // the plug-in may rewrite the host's buffer
            MEDIA_FRAME record;
            std::memset(&record, 0, sizeof record);
            record.frameKind = frameKind;
            record.data = host.data();
            record.dataSize = std::uint32_t(host.size());
            int written = formats[1].writeAudioPacket(handle, &record, nullptr);
            if (written < 0) {
                Require(host == bytes, "a failed write leaves the host's buffer other than the host gave it");
                // A host may write the same buffer again at once, with or
                // without room by now.
                if (!(choice & 0x40)) continue;
                written = formats[1].writeAudioPacket(handle, &record, nullptr);
                if (written < 0) continue;
            }
            Require(frameKind == QORA_FRAME_KIND_AUDIO && std::size_t(written) == bytes.size(),
                    "an accepted write reports other than its size");
            stream.insert(stream.end(), bytes.begin(), bytes.end());
            callEnds.push_back(stream.size());
        }
    }
    formats[0].closeMediaFile(handle, nullptr, nullptr);
    platform::Os() = system;

    // The file that was made, and what it holds.
    const std::uint32_t sampleBytes = params.bitsPerSample >> 3;
    const std::uint32_t frameBytes = sampleBytes * params.channels;
    Require(frameBytes > 0, "a file without whole bytes per frame was made");
    const std::size_t frames = stream.size() / frameBytes;
    std::vector<std::string> entries;  // the data files: all but the "._" sidecars
    for (const std::string& name : Entries(directory)) {
        if (name.rfind("._", 0) != 0) entries.push_back(name);
    }
    Require(entries.size() == 1, "not exactly the file that was created");
    const std::vector<std::uint8_t> file = ReadFile(directory + "/" + entries[0]);
    if (params.fourCC == QORA_FOURCC_CAF) {
        const readers::CafFile caf = readers::ParseCaf(file);
        Require(caf.valid, "the CAF file does not open");
        Require(caf.channels == params.channels && caf.framesPerPacket == 64 &&
                    caf.bytesPerPacket == 34 * params.channels,
                "the CAF description is not that of the stream");
        Require(caf.hasPacketTable, "the CAF file was not completed");
        const std::size_t packets = (frames + 63) / 64;
        Require(caf.validFrames == std::int64_t(frames), "the packet table does not count the frames accepted");
        Require(caf.packets == std::int64_t(packets), "the packet table does not count the packets");
        Require(caf.dataSize == std::int64_t(4 + packets * caf.bytesPerPacket) &&
                    caf.packetsOffset + caf.packetBytes == file.size(),
                "the data chunk is not the packets");
        const std::uint8_t* packetData = file.data() + caf.packetsOffset;
        Require(test_support::DecodeIma4(packetData, packets, params.channels, test_support::PacketStart::Restart) ==
                    test_support::DecodeIma4(packetData, packets, params.channels, test_support::PacketStart::CarryOver),
                "decoders that restart and that carry over disagree");

        // The same frames in the same calls, each written whole, with room.
        const std::string cleanDirectory = PrivateDirectory(1);
        std::vector<std::size_t> frameEnds;
        for (std::size_t end : callEnds) {
            const std::size_t wholeEnd = end - end % frameBytes;
            if (wholeEnd > (frameEnds.empty() ? 0 : frameEnds.back())) frameEnds.push_back(wholeEnd);
        }
        const std::wstring cleanPath = std::wstring(cleanDirectory.begin(), cleanDirectory.end()) + L"/clean.caf";
        Require(WriteWholeFrames(formats, cleanPath, params, stream, frameEnds), "the file cannot be made again");
        Require(ReadFile(cleanDirectory + "/clean.caf") == file,
                "the CAF file differs from the accepted frames written whole with room");
        EmptyDirectory(cleanDirectory);
    } else {
        // Whole frames in stream order, every sample big-endian.
        std::vector<std::uint8_t> expected(stream.begin(), stream.begin() + long(frames * frameBytes));
        if (sampleBytes >= 2 && sampleBytes <= 4) {
            for (std::size_t at = 0; at < expected.size(); at += sampleBytes) {
                for (std::size_t low = at, high = at + sampleBytes - 1; low < high; ++low, --high) {
                    std::swap(expected[low], expected[high]);
                }
            }
        }
        Require(file == expected, "the SD2 file is not the accepted samples, big-endian");
        Require(readers::ParseSd2Sidecar(ReadFile(directory + "/._" + entries[0])).valid, "the SD2 sidecar does not open");
    }
    EmptyDirectory(directory);
    return 0;
}
