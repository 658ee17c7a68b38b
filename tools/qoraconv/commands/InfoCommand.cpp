/*
 * Finds out what each file holds and prints it as text or JSON. ShowFilesInfo asks ReadFacts for
 * each path, which tries CAF by its first bytes, then SD2 by its resource fork, then libsndfile.
 * The result is a Reading with either facts or an error sentence. The SD2 and libsndfile steps
 * return an optional Reading: null means "not mine, try the next", while a Reading that holds an
 * error ends the search. Failures go to standard error in both output modes.
 */
#include "tools/qoraconv/commands/InfoCommand.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "tools/qoraconv/commands/JsonText.h"
#include "tools/qoraconv/files/FileHead.h"
#include "tools/qoraconv/files/PathNames.h"
#include "tools/qoraconv/reading/AudioSource.h"
#include "tools/qoraconv/reading/HeaderChecks.h"
#include "tools/qoraconv/reading/SampleSizes.h"
#include "tools/qoraconv/reading/Sd2ForkCheck.h"
#include "tools/readers/CafReader.h"
#include "tools/readers/Sd2Reader.h"

namespace {

// libsndfile takes an SD2 data file this short for something else, its own too.
constexpr std::uint64_t kSndfileSd2MinimumBytes = 12;

// What a file holds, as far as its header tells.
struct FileFacts {
    std::string container, codec;
    double rate = 0;
    unsigned channels = 0;
    std::uint64_t frames = 0;
    bool exact = true;  // false: the frames are the reader's estimate
    unsigned bits = 0;  // the sample size decoded; 0 where the codec has none
    std::string note;
};

// The facts of a file, or the sentence that says why there are none.
struct Reading {
    std::optional<FileFacts> facts;
    std::string error;
};

Reading Failed(const std::string& error) { return Reading{std::nullopt, error}; }

// The codec as people name it; others by their four-character code.
std::string CafCodec(const readers::CafFile& caf) {
    if (caf.formatId == readers::kCafIma4) return "IMA 4:1 ADPCM";
    if (caf.formatId == readers::kCafLinearPcm) {
        // Bit 0 of the flags marks floating point and bit 1 little-endian: 24 bits with flags 2
        // reads "24-bit integer PCM, little-endian".
        const bool real = caf.formatFlags & 1, little = caf.formatFlags & 2;
        return std::to_string(caf.bitsPerChannel) + "-bit " + (real ? "floating-point" : "integer") + " PCM, " +
               (little ? "little" : "big") + "-endian";
    }
    std::string code;
    // The code is taken from its highest byte down, so 0x616C6163 gives "alac". An unprintable
    // byte becomes '?' to keep the output readable.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char ch = char((caf.formatId >> shift) & 0xFF);
        code += std::isprint(static_cast<unsigned char>(ch)) ? ch : '?';
    }
    return "codec '" + code + "'";
}

Reading CafFacts(const std::string& path, const std::vector<std::uint8_t>& head, std::uint64_t size) {
    const readers::CafFile caf = readers::ParseCaf(head, size);
    // The header's values are checked only when the parse succeeded; otherwise the parser's own
    // error is the reason.
    std::string problem = caf.valid ? CafHeaderProblem(caf) : caf.error;
    if (!problem.empty()) return Failed("'" + path + "' is a damaged CAF file: " + problem);
    // Zero bytes per packet means there is no fixed packet size to divide by, so the count is then
    // 0. A partial packet at the end is dropped by the integer division.
    const std::uint64_t wholePackets = caf.bytesPerPacket ? caf.packetBytes / caf.bytesPerPacket : 0;
    // An unfinished file's packet table, where it has one, counts the frames
    // its writer had accepted, as far as its whole packets reach.
    const bool finished = caf.dataSize >= 0;
    // For example, 1000 bytes in 34-byte packets of 64 frames are 29 whole packets, or 1856
    // frames.
    const std::uint64_t whole = wholePackets * caf.framesPerPacket;
    FileFacts facts;
    facts.container = "CAF";
    facts.codec = CafCodec(caf);
    facts.rate = caf.sampleRate;
    facts.channels = caf.channels;
    // A finished file's packet table is taken at its word. An unfinished one's count is held
    // between 0 and the whole packets present: 2000 valid frames against 1856 present gives 1856,
    // and a negative count gives 0.
    facts.frames = !caf.hasPacketTable ? whole
                   : finished          ? std::uint64_t(caf.validFrames)
                                       : std::min<std::uint64_t>(std::uint64_t(std::max<std::int64_t>(caf.validFrames, 0)), whole);
    // IMA4 decodes to 16-bit samples. For other codecs 0 means no sample size, which leaves out
    // the text line and prints null in JSON.
    facts.bits = caf.formatId == readers::kCafIma4 ? 16 : caf.formatId == readers::kCafLinearPcm ? caf.bitsPerChannel : 0;
    if (!finished) facts.note = "not completed: the writer stopped before closing it";
    return Reading{facts, {}};
}

// Null when no SD2 resource fork lies beside `path`.
std::optional<Reading> Sd2Facts(const std::string& path, std::uint64_t size) {
    const readers::Sd2Sidecar fork = readers::ParseSd2Sidecar(ReadHead(Sd2SidecarPath(path), kHeadBytes));
    // A bare fork is accepted without a file type; one that is not bare must carry the SD2 type.
    // Anything else is null, so that the caller can go on.
    if (!fork.valid || (!fork.bareFork && fork.fileType != readers::kSd2FileType)) return std::nullopt;
    const readers::Sd2Shape shape = readers::ReadSd2Shape(fork);
    // From here on the file counts as SD2, so a bad shape is an error and not null. The check
    // comes before the shape's sizes are used as a divisor.
    if (const std::string problem = Sd2ShapeProblem(shape); !problem.empty()) {
        return Failed("'" + path + "' is a damaged SD2 file: " + problem);
    }
    const std::uint64_t frameBytes = std::uint64_t(shape.sampleBytes) * shape.channels;
    FileFacts facts;
    facts.container = "SD2";
    facts.codec = std::to_string(8 * shape.sampleBytes) + "-bit big-endian PCM";
    facts.rate = shape.sampleRate;
    facts.channels = shape.channels;
    // The data file is bare samples, so its size gives the length: 1002 bytes of 16-bit stereo are
    // 250 frames with 2 bytes over, which the note below reports as a cut.
    facts.frames = size / frameBytes;
    facts.bits = 8 * shape.sampleBytes;
    facts.note = size % frameBytes ? "the data ends inside a frame: the file was cut"
                 : size < kSndfileSd2MinimumBytes
                     ? "libsndfile opens no SD2 file of fewer than " + std::to_string(kSndfileSd2MinimumBytes) +
                           " bytes of audio; qoraconv reads it"
                     : "";
    return Reading{facts, {}};
}

std::optional<Reading> SndfileFacts(const std::string& path) {
    SF_INFO info;
    // sf_open wants the format field zero when it opens a file for reading, except for raw data.
    std::memset(&info, 0, sizeof info);
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return std::nullopt;
    // Only the header facts in `info` are needed, so the file is closed before the checks and no
    // early return leaks it.
    sf_close(file);
    if (info.samplerate <= 0) {
        return Failed("'" + path + "' gives a rate of " + std::to_string(info.samplerate) + " Hz in its header");
    }
    // A negative count is raised to 0 first, since the conversion to unsigned would turn it into a
    // huge number.
    if (const std::string problem = ChannelsProblem(std::uint64_t(std::max(info.channels, 0))); !problem.empty()) {
        return Failed("'" + path + "' cannot be read: " + problem);
    }
    SF_FORMAT_INFO major, subtype;
    std::memset(&major, 0, sizeof major);
    std::memset(&subtype, 0, sizeof subtype);
    // libsndfile packs container and sample encoding into one number. The masks part them, and
    // each is looked up for its readable name; a name left null gets the fallback below.
    major.format = info.format & SF_FORMAT_TYPEMASK;
    subtype.format = info.format & SF_FORMAT_SUBMASK;
    sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major);
    sf_command(nullptr, SFC_GET_FORMAT_INFO, &subtype, sizeof subtype);
    FileFacts facts;
    facts.container = major.name ? major.name : "audio";
    facts.codec = subtype.name ? subtype.name : "?";
    facts.rate = info.samplerate;
    facts.channels = unsigned(info.channels);
    // SF_COUNT_MAX stands for an unknown length. It becomes 0 frames, and 0 frames are never
    // called exact.
    facts.frames = info.frames > 0 && info.frames != SF_COUNT_MAX ? std::uint64_t(info.frames) : 0;
    facts.exact = facts.frames > 0 && SndfileLengthExact(info.format);
    facts.bits = StoredBits(info.format);
    facts.note = "neither CAF nor SD2: read by libsndfile, and qoraconv converts it";
    return Reading{facts, {}};
}

// What a file that holds no audio looks like, in a few words.
std::string Describe(const std::vector<std::uint8_t>& head) {
    std::size_t printable = 0;
    // Bytes from 0x80 up count as printable, so that UTF-8 text is still described as text.
    for (std::uint8_t byte : head) printable += std::isprint(byte) || std::isspace(byte) || byte >= 0x80;
    // An empty head also returns here, with 0 equal to 0, so head[0] below is read only when there
    // is a byte.
    if (printable == head.size()) return "text";
    char start[40];
    std::snprintf(start, sizeof start, "data beginning %02x %02x %02x %02x", head[0], head.size() > 1 ? head[1] : 0,
                  head.size() > 2 ? head[2] : 0, head.size() > 3 ? head[3] : 0);
    return start;
}

Reading ReadFacts(const std::string& path) {
    struct stat status;
    // stat follows links, so a link is judged by what it leads to.
    if (stat(path.c_str(), &status) != 0) return Failed("cannot read '" + path + "': " + std::strerror(errno));
    if (S_ISDIR(status.st_mode)) return Failed("'" + path + "' is a directory, not a file");
    if (!S_ISREG(status.st_mode)) return Failed("'" + path + "' is a device or other special file, not a file");
    // An empty file is refused here, before the readers get to see it.
    if (status.st_size == 0) return Failed("'" + path + "' is empty");
    const std::vector<std::uint8_t> head = ReadHead(path, kHeadBytes);
    const std::uint64_t size = std::uint64_t(status.st_size);
    if (head.size() >= 4 && std::memcmp(head.data(), "caff", 4) == 0) return CafFacts(path, head, size);
    // A data file named .sd2 is read by its fork or refused: never handed to
    // libsndfile's guess, which takes bare samples for something else.
    if (HasSd2Extension(path)) {
        if (std::optional<Reading> sd2 = Sd2Facts(path, size)) return *sd2;
        const std::string problem = Sd2ForkProblem(path);
        // The problem is joined on without its first three characters, so its wording has to begin
        // with a lead-in of exactly that length to follow the quoted name.
        return Failed("'" + path + "' " +
                      (problem.empty() ? "has a resource fork beside it that describes no SD2 file" : problem.substr(3)));
    }
    // Without the .sd2 extension a fork may still describe the file, so it is tried before
    // libsndfile, and its absence is no error.
    if (std::optional<Reading> sd2 = Sd2Facts(path, size)) return *sd2;
    if (std::optional<Reading> other = SndfileFacts(path)) return *other;
    // At most the first 512 bytes decide between "text" and a dump of the opening bytes.
    return Failed("'" + path + "' is neither CAF nor SD2 nor audio libsndfile reads: it is " +
                  Describe(std::vector<std::uint8_t>(head.begin(), head.begin() + long(std::min<std::size_t>(head.size(), 512)))));
}

void PrintText(const std::string& path, const FileFacts& facts) {
    std::printf("file:      %s\nformat:    %s, %s\nrate:      %g Hz\nchannels:  %u\n", path.c_str(),
                facts.container.c_str(), facts.codec.c_str(), facts.rate, facts.channels);
    if (facts.bits) std::printf("bits:      %u\n", facts.bits);
    // The rate is tested before the division, so a rate of 0 shows a duration of 0. The cast
    // matches %llu whatever type std::uint64_t is on the platform.
    std::printf("frames:    %llu%s\nduration:  %.3f s%s\n", static_cast<unsigned long long>(facts.frames),
                facts.exact ? "" : " (an estimate: the stream states no length)",
                facts.rate > 0 ? double(facts.frames) / facts.rate : 0.0, facts.exact ? "" : " (an estimate)");
    if (!facts.note.empty()) std::printf("note:      %s\n", facts.note.c_str());
}

std::string JsonObject(const std::string& path, const Reading& reading) {
    // A file that could not be read still gets an object, so the array has one entry for each
    // path, in the order given.
    if (!reading.facts) return "{\"file\": " + JsonString(path) + ", \"error\": " + JsonString(reading.error) + "}";
    const FileFacts& facts = *reading.facts;
    char numbers[160];
    // 17 significant digits are enough for a double to be read back unchanged.
    std::snprintf(numbers, sizeof numbers, "\"rate\": %.17g, \"channels\": %u, \"frames\": %llu, \"exact\": %s, ",
                  facts.rate, facts.channels, static_cast<unsigned long long>(facts.frames),
                  facts.exact ? "true" : "false");
    char duration[48];
    std::snprintf(duration, sizeof duration, "%.17g", facts.rate > 0 ? double(facts.frames) / facts.rate : 0.0);
    return "{\"file\": " + JsonString(path) + ", \"container\": " + JsonString(facts.container) +
           ", \"codec\": " + JsonString(facts.codec) + ", " + numbers +
           "\"bits\": " + (facts.bits ? std::to_string(facts.bits) : std::string("null")) +
           ", \"duration\": " + duration +
           ", \"note\": " + (facts.note.empty() ? std::string("null") : JsonString(facts.note)) + "}";
}

}  // namespace

int ShowFilesInfo(const std::vector<std::string>& paths, bool json) {
    int status = 0;
    // The brackets are printed outside the loop, so an empty list still gives a valid array.
    if (json) std::printf("[");
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const Reading reading = ReadFacts(paths[i]);
        // A failure sets the status and the loop goes on, so one bad file does not hide those
        // after it.
        if (!reading.facts) {
            std::fprintf(stderr, "qoraconv: %s\n", reading.error.c_str());
            status = 1;
        }
        if (json) {
            std::printf("%s%s", i > 0 ? ",\n " : "", JsonObject(paths[i], reading).c_str());
        } else if (reading.facts) {
            if (i > 0) std::printf("\n");
            PrintText(paths[i], *reading.facts);
        }
    }
    if (json) std::printf("]\n");
    return status;
}
