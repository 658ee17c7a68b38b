/*
 * Prints what audio files hold, trying the most specific reading first. ShowFileInfo rejects what
 * is not a regular file, leaves anything that begins with the CAF mark to CafInfo alone, and
 * otherwise tries Sd2Info and then SndfileInfo; these two return false without printing, so the
 * next can be tried. Whatever is left gets a message saying what the file looks like. Results go
 * to standard output through Print, errors to standard error, and ShowFilesInfo folds the outcomes
 * into one exit status.
 */
#include "tools/qoraconv/commands/InfoCommand.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/qoraconv/files/FileHead.h"
#include "tools/qoraconv/files/PathNames.h"
#include "tools/qoraconv/host/PluginHost.h"
#include "tools/readers/CafReader.h"
#include "tools/readers/Sd2Reader.h"

namespace {

// libsndfile takes an SD2 data file this short for something else, its own too.
constexpr std::uint64_t kSndfileSd2MinimumBytes = 12;

void Print(const std::string& path, const std::string& format, double rate, unsigned channels, std::uint64_t frames,
           const std::string& note) {
    std::printf("file:      %s\nformat:    %s\nrate:      %g Hz\nchannels:  %u\nframes:    %llu\nduration:  %.3f s\n",
                path.c_str(), format.c_str(), rate, channels, static_cast<unsigned long long>(frames),
                rate > 0 ? double(frames) / rate : 0.0);
    if (!note.empty()) std::printf("note:      %s\n", note.c_str());
}

// The codec as people name it; others by their four-character code.
std::string CafCodec(const readers::CafFile& caf) {
    if (caf.formatId == readers::kCafIma4) return "IMA 4:1 ADPCM";
    if (caf.formatId == readers::kCafLinearPcm) {
        // Bit 0 of the flags marks floating point and bit 1 little-endian, so flags of 3 with 32
        // bits read as "32-bit floating-point PCM, little-endian".
        const bool real = caf.formatFlags & 1, little = caf.formatFlags & 2;
        return std::to_string(caf.bitsPerChannel) + "-bit " + (real ? "floating-point" : "integer") + " PCM, " +
               (little ? "little" : "big") + "-endian";
    }
    std::string code;
    // The code's first character is in its top byte: 0x616C6163 gives "alac". Bytes that cannot be
    // printed become '?', which keeps control characters off the terminal.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char ch = char((caf.formatId >> shift) & 0xFF);
        code += std::isprint(static_cast<unsigned char>(ch)) ? ch : '?';
    }
    return "codec '" + code + "'";
}

int CafInfo(const std::string& path, const std::vector<std::uint8_t>& head, std::uint64_t size) {
    const readers::CafFile caf = readers::ParseCaf(head, size);
    if (!caf.valid) {
        std::fprintf(stderr, "qoraconv: '%s' is a damaged CAF file: %s\n", path.c_str(), caf.error.c_str());
        return 1;
    }
    // A packet size of 0 would divide by zero; it counts as no whole packets.
    const std::uint64_t wholePackets = caf.bytesPerPacket ? caf.packetBytes / caf.bytesPerPacket : 0;
    // An unfinished file's packet table, where it has one, counts the frames
    // its writer had accepted, as far as its whole packets reach.
    const bool finished = caf.dataSize >= 0;
    const std::uint64_t whole = wholePackets * caf.framesPerPacket;
    // Without a packet table the whole packets are the count; a finished file's table is taken at
    // its word; an unfinished one's is held between 0 and the whole packets. With 10 whole packets
    // of 64 frames, an unfinished file's table saying 600 gives 600, one saying 700 gives 640 and
    // a negative one gives 0.
    const std::uint64_t frames = !caf.hasPacketTable ? whole
                                 : finished          ? std::uint64_t(caf.validFrames)
                                                     : std::min<std::uint64_t>(std::uint64_t(std::max<std::int64_t>(caf.validFrames, 0)), whole);
    Print(path, "CAF, " + CafCodec(caf), caf.sampleRate, caf.channels, frames,
          finished ? "" : "not completed: the writer stopped before closing it");
    return 0;
}

bool Sd2Info(const std::string& path, std::uint64_t size) {
    const readers::Sd2Sidecar fork = readers::ParseSd2Sidecar(ReadHead(Sd2SidecarPath(path), kHeadBytes));
    if (!fork.valid || (!fork.bareFork && fork.fileType != readers::kSd2FileType)) return false;
    const readers::Sd2Shape shape = readers::ReadSd2Shape(fork);
    const unsigned sampleBytes = shape.sampleBytes, channels = shape.channels;
    const double rate = shape.sampleRate;
    if (sampleBytes == 0 || channels == 0) return false;
    const std::uint64_t frameBytes = std::uint64_t(sampleBytes) * channels;
    // For 16-bit stereo a frame is 4 bytes: 10 bytes of data show 2 frames and the note on a cut
    // file, 8 bytes show 2 frames and the note on libsndfile. The cut is tested first, so a file
    // that is both gets only that note.
    Print(path, "SD2, " + std::to_string(8 * sampleBytes) + "-bit big-endian PCM", rate, channels, size / frameBytes,
          size % frameBytes   ? "the data ends inside a frame: the file was cut"
          : size < kSndfileSd2MinimumBytes ? "libsndfile opens no SD2 file of fewer than " +
                                                 std::to_string(kSndfileSd2MinimumBytes) + " bytes of audio; qoraconv reads it"
                                           : "");
    return true;
}

bool SndfileInfo(const std::string& path) {
    SF_INFO info;
    // sf_open needs the format field to be 0 when it opens for reading.
    std::memset(&info, 0, sizeof info);
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return false;
    sf_close(file);
    SF_FORMAT_INFO major, subtype;
    std::memset(&major, 0, sizeof major);
    std::memset(&subtype, 0, sizeof subtype);
    major.format = info.format & SF_FORMAT_TYPEMASK;
    subtype.format = info.format & SF_FORMAT_SUBMASK;
    // The command looks up the format put in the struct and fills in its name; where the lookup
    // fails the name is null and the fallback text is used.
    sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major);
    sf_command(nullptr, SFC_GET_FORMAT_INFO, &subtype, sizeof subtype);
    Print(path, std::string(major.name ? major.name : "audio") + ", " + (subtype.name ? subtype.name : "?"),
          info.samplerate, unsigned(info.channels), std::uint64_t(info.frames),
          "neither CAF nor SD2: read by libsndfile, and qoraconv converts it");
    return true;
}

// What a file that holds no audio looks like, in a few words.
std::string Describe(const std::vector<std::uint8_t>& head) {
    if (head.empty()) return "an empty file";
    std::size_t printable = 0;
    // Bytes from 0x80 up count as printable, so UTF-8 text passes as text; one control byte that
    // is not white space is enough for the hex form.
    for (std::uint8_t byte : head) printable += std::isprint(byte) || std::isspace(byte) || byte >= 0x80;
    if (printable == head.size()) return "text";
    char start[40];
    std::snprintf(start, sizeof start, "data beginning %02x %02x %02x %02x", head[0], head.size() > 1 ? head[1] : 0,
                  head.size() > 2 ? head[2] : 0, head.size() > 3 ? head[3] : 0);
    return start;
}

}  // namespace

namespace {

int ShowFileInfo(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        std::fprintf(stderr, "qoraconv: cannot read '%s': %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    // Checked before anything is opened: opening a FIFO for reading would wait for a writer.
    if (!S_ISREG(status.st_mode)) {
        std::fprintf(stderr, "qoraconv: '%s' is %s, not a file\n", path.c_str(),
                     S_ISDIR(status.st_mode) ? "a directory" : "a device or other special file");
        return 1;
    }
    const std::vector<std::uint8_t> head = ReadHead(path, kHeadBytes);
    const std::uint64_t size = std::uint64_t(status.st_size);
    if (head.size() >= 4 && std::memcmp(head.data(), "caff", 4) == 0) return CafInfo(path, head, size);
    // SD2 goes before libsndfile because its layout is in the sidecar and because libsndfile
    // refuses the shortest ones.
    if (Sd2Info(path, size) || SndfileInfo(path)) return 0;
    struct stat sidecar;
    if (Extension(path) == ".sd2" || Extension(path) == ".SD2") {
        const std::string sidecarPath = Sd2SidecarPath(path);
        std::fprintf(stderr, "qoraconv: '%s' has no SD2 resource fork beside it ('%s' is %s)\n", path.c_str(),
                     sidecarPath.c_str(), stat(sidecarPath.c_str(), &sidecar) != 0 ? "missing" : "not a resource fork");
        return 1;
    }
    std::fprintf(stderr, "qoraconv: '%s' is neither CAF nor SD2 nor audio libsndfile reads: it is %s\n", path.c_str(),
                 Describe(std::vector<std::uint8_t>(head.begin(), head.begin() + long(std::min<std::size_t>(head.size(), 512)))).c_str());
    return 1;
}

}  // namespace

int ShowFilesInfo(const std::vector<std::string>& paths) {
    int status = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i > 0) std::printf("\n");
        if (ShowFileInfo(paths[i]) != 0) status = 1;
    }
    return status;
}
