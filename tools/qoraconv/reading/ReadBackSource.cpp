// The files the plug-in writes, read back through the readers in
// tools/readers, which know the formats but not the writer: IMA4 in CAF to
// its exact length (the packet table's valid frames, also in a file its
// writer never finished, or every whole packet of one without a table),
// and the PCM of an SD2 pair.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tools/qoraconv/files/FileHead.h"
#include "tools/qoraconv/files/PathNames.h"
#include "tools/qoraconv/reading/AudioSource.h"
#include "tools/qoraconv/reading/HeaderChecks.h"
#include "tools/qoraconv/reading/Sd2ForkCheck.h"
#include "tools/readers/CafReader.h"
#include "tools/readers/Ima4Decoder.h"
#include "tools/readers/Sd2Reader.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

class CafIma4Source : public AudioSource {
public:
    CafIma4Source(File file, const readers::CafFile& caf, std::uint64_t packets, std::uint64_t skip,
                  std::uint64_t frames)
        : m_file(std::move(file)), m_decoder(caf.channels), m_packetsLeft(packets), m_skip(skip), m_framesLeft(frames) {
        rate = WholeHertz(caf.sampleRate);
        channels = caf.channels;
        bits = 16;
        declaredFrames = frames;
    }

    std::int64_t Read(std::size_t frames, std::vector<std::uint8_t>* pcm) override {
        // Whole packets are decoded; the frames beyond the request wait in m_decoded.
        if (frames > SIZE_MAX / (2 * std::size_t(channels))) return -1;
        while (m_decoded.size() - m_offset < frames * channels && m_packetsLeft > 0 && m_framesLeft > 0) {
            m_packet.resize(std::size_t(readers::kIma4BytesPerChannel) * channels);
            if (std::fread(m_packet.data(), 1, m_packet.size(), m_file.get()) != m_packet.size()) return -1;
            --m_packetsLeft;
            m_decoder.DecodePacket(m_packet.data(), &m_decoded);
        }
        while (m_skip > 0 && m_offset < m_decoded.size()) {  // priming frames
            m_offset += channels;
            --m_skip;
        }
        const std::size_t available = (m_decoded.size() - m_offset) / channels;
        const std::size_t count = std::size_t(std::min<std::uint64_t>({frames, available, m_framesLeft}));
        pcm->resize(count * channels * 2);
        for (std::size_t i = 0; i < count * channels; ++i) {
            const auto sample = std::uint16_t(m_decoded[m_offset + i]);
            (*pcm)[2 * i] = std::uint8_t(sample);
            (*pcm)[2 * i + 1] = std::uint8_t(sample >> 8);
        }
        m_offset += count * channels;
        m_framesLeft -= count;
        if (m_offset == m_decoded.size()) {
            m_decoded.clear();
            m_offset = 0;
        }
        return std::int64_t(count);
    }

private:
    File m_file;
    readers::Ima4Decoder m_decoder;
    std::uint64_t m_packetsLeft, m_skip, m_framesLeft;
    std::vector<std::uint8_t> m_packet;
    std::vector<std::int16_t> m_decoded;
    std::size_t m_offset = 0;
};

class Sd2Source : public AudioSource {
public:
    Sd2Source(File file, unsigned sampleBytes) : m_file(std::move(file)) { bits = 8 * sampleBytes; }

    std::int64_t Read(std::size_t frames, std::vector<std::uint8_t>* pcm) override {
        const std::size_t sampleBytes = bits / 8, frameBytes = sampleBytes * channels;
        if (frames > SIZE_MAX / frameBytes) return -1;
        pcm->resize(frames * frameBytes);
        const std::size_t got = std::fread(pcm->data(), 1, pcm->size(), m_file.get()) / frameBytes;
        if (got == 0 && std::ferror(m_file.get())) return -1;
        pcm->resize(got * frameBytes);
        for (std::size_t at = 0; at < pcm->size(); at += sampleBytes) {  // big-endian to the host's order
            std::reverse(pcm->begin() + long(at), pcm->begin() + long(at + sampleBytes));
        }
        return std::int64_t(got);
    }

private:
    File m_file;
};

std::unique_ptr<AudioSource> OpenCaf(File file, std::uint64_t size, bool* recognised, std::string* error) {
    const std::vector<std::uint8_t> head = ReadHead(file.get(), kHeadBytes);
    const readers::CafFile caf = readers::ParseCaf(head, size);
    if (!caf.valid) return nullptr;  // left to libsndfile, which reads more kinds of chunk lists
    // Whatever reads it, its fields are checked first: a PCM CAF, which
    // libsndfile reads, converts its rate to an integer too.
    const std::string problem = CafHeaderProblem(caf);
    if (!problem.empty()) {
        *recognised = true;
        *error = problem;
        return nullptr;
    }
    if (caf.formatId != readers::kCafIma4) return nullptr;  // PCM CAF and the like: libsndfile's
    *recognised = true;
    const std::uint64_t wholePackets = caf.packetBytes / caf.bytesPerPacket;
    std::uint64_t frames = wholePackets * caf.framesPerPacket, skip = 0;
    // The packet table counts the frames accepted, also in a file whose
    // writer never completed it (data size -1), as far as its whole packets
    // reach; a file without one is its whole packets.
    if (caf.hasPacketTable) {
        skip = std::uint64_t(std::max(caf.primingFrames, 0));
        frames = std::min<std::uint64_t>(std::uint64_t(std::max<std::int64_t>(caf.validFrames, 0)), frames - std::min(frames, skip));
    }
    if (std::fseek(file.get(), long(caf.packetsOffset), SEEK_SET) != 0) {
        *error = "its packets cannot be reached";
        return nullptr;
    }
    return std::make_unique<CafIma4Source>(std::move(file), caf, wholePackets, skip, frames);
}

std::unique_ptr<AudioSource> OpenSd2(File file, const std::string& path, std::uint64_t size, bool* recognised,
                                     std::string* error) {
    // A data file named .sd2 is ours to read or to refuse, never a guess's.
    const bool named = HasSd2Extension(path);
    if (named) {
        *error = Sd2ForkProblem(path);
        if (!error->empty()) {
            *recognised = true;
            return nullptr;
        }
    }
    File sidecarFile(std::fopen(Sd2SidecarPath(path).c_str(), "rb"));
    if (!sidecarFile) return nullptr;
    const readers::Sd2Sidecar fork = readers::ParseSd2Sidecar(ReadHead(sidecarFile.get(), kHeadBytes));
    const bool sd2 = fork.valid && (fork.fileType == readers::kSd2FileType || fork.fileType == 0) &&
                     (fork.strings.count(1000) || fork.strings.count(1001) || fork.strings.count(1002));
    if (!sd2) {
        if (!named) return nullptr;
        *recognised = true;
        *error = "its resource fork '" + Sd2SidecarPath(path) + "' describes no SD2 file";
        return nullptr;
    }
    *recognised = true;
    const readers::Sd2Shape shape = readers::ReadSd2Shape(fork);
    const std::string problem = Sd2ShapeProblem(shape);
    if (!problem.empty()) {
        *error = problem;
        return nullptr;
    }
    const unsigned sampleBytes = shape.sampleBytes, channels = shape.channels;
    auto source = std::make_unique<Sd2Source>(std::move(file), sampleBytes);
    source->channels = channels;
    source->rate = WholeHertz(shape.sampleRate);
    source->declaredFrames = size / (std::uint64_t(sampleBytes) * channels);
    return source;
}

}  // namespace

std::unique_ptr<AudioSource> OpenReadBackSource(const std::string& path, bool* recognised, std::string* error) {
    *recognised = false;
    struct stat status;
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) return nullptr;
    char magic[4] = {};
    const bool caf = std::fread(magic, 1, 4, file.get()) == 4 && std::memcmp(magic, "caff", 4) == 0;
    std::rewind(file.get());
    if (caf) return OpenCaf(std::move(file), std::uint64_t(status.st_size), recognised, error);
    return OpenSd2(std::move(file), path, std::uint64_t(status.st_size), recognised, error);
}
