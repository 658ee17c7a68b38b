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
#include "tools/readers/CafReader.h"
#include "tools/readers/Ima4Decoder.h"
#include "tools/readers/Sd2Reader.h"

namespace {

// As many channels as libsndfile reads and writes, which is what every other
// input and output of qoraconv holds; a frame of them and a read's worth of
// frames stay far within a 32-bit size_t.
constexpr std::uint32_t kMaxChannels = 1024;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

class CafIma4Source : public AudioSource {
public:
    CafIma4Source(File file, const readers::CafFile& caf, std::uint64_t packets, std::uint64_t skip,
                  std::uint64_t frames)
        : m_file(std::move(file)), m_decoder(caf.channels), m_packetsLeft(packets), m_skip(skip), m_framesLeft(frames) {
        rate = std::int32_t(caf.sampleRate + 0.5);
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
    if (!caf.valid || caf.formatId != readers::kCafIma4) return nullptr;  // PCM CAF and the like: libsndfile's
    *recognised = true;
    if (caf.channels == 0 || caf.bytesPerPacket == 0 ||
        std::uint64_t(caf.bytesPerPacket) != std::uint64_t(readers::kIma4BytesPerChannel) * caf.channels ||
        caf.framesPerPacket != readers::kIma4FramesPerPacket) {
        *error = "its IMA4 stream description is inconsistent";
        return nullptr;
    }
    if (caf.channels > kMaxChannels) {
        *error = "it holds " + std::to_string(caf.channels) + " channels; qoraconv reads at most " +
                 std::to_string(kMaxChannels);
        return nullptr;
    }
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
    File sidecarFile(std::fopen(Sd2SidecarPath(path).c_str(), "rb"));
    if (!sidecarFile) return nullptr;
    const readers::Sd2Sidecar fork = readers::ParseSd2Sidecar(ReadHead(sidecarFile.get(), kHeadBytes));
    if (!fork.valid || (fork.fileType != readers::kSd2FileType && fork.fileType != 0)) return nullptr;
    if (!fork.strings.count(1000) && !fork.strings.count(1001) && !fork.strings.count(1002)) return nullptr;
    *recognised = true;
    const readers::Sd2Shape shape = readers::ReadSd2Shape(fork);
    const unsigned sampleBytes = shape.sampleBytes, channels = shape.channels;
    const double rate = shape.sampleRate;
    // A rate is whole hertz: one that rounds to 0 is none.
    if (sampleBytes < 1 || sampleBytes > 4 || channels < 1 || !(rate >= 0.5 && rate < 2147483647.0)) {
        *error = "its resource fork gives no usable sample size, rate or channel count";
        return nullptr;
    }
    if (channels > kMaxChannels) {
        *error = "it holds " + std::to_string(channels) + " channels; qoraconv reads at most " +
                 std::to_string(kMaxChannels);
        return nullptr;
    }
    auto source = std::make_unique<Sd2Source>(std::move(file), sampleBytes);
    source->channels = channels;
    source->rate = std::int32_t(rate + 0.5);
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
