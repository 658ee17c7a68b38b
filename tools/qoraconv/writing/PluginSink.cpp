// Output through the plug-in's FileFormat functions. The plug-in's close
// reports nothing, so the finished file is read back (its header, or its
// size and resource fork) to tell a complete file from one whose last
// writes failed.
#include <sys/stat.h>

#include <cstdio>

#include "tools/HostRecords.h"
#include "tools/qoraconv/files/FileHead.h"
#include "tools/qoraconv/files/PathNames.h"
#include "tools/qoraconv/host/WidePath.h"
#include "tools/qoraconv/writing/AudioSink.h"
#include "tools/readers/CafReader.h"
#include "tools/readers/Sd2Reader.h"

namespace {

// Holds the plug-in's handle from creation until it is closed, by Close or else by the destructor.
// Write counts the frames the plug-in accepts, and Close holds that count against what stands on
// disk, since the plug-in's own close gives no result.
class PluginSink : public AudioSink {
public:
    PluginSink(const FileFormat& format, std::string path, const AudioShape& shape, void* handle)
        : m_format(format), m_path(std::move(path)), m_shape(shape), m_handle(handle) {}
    ~PluginSink() override {
        // Null once Close has run, so the handle is never closed twice; on this path nothing is
        // read back.
        if (m_handle) m_format.closeMediaFile(m_handle, nullptr, nullptr);
    }

    bool Write(std::vector<std::uint8_t>& pcm) override {
        MEDIA_FRAME frame = MakeAudioFrame(pcm.data(), std::uint32_t(pcm.size()));
        if (m_format.writeAudioPacket(m_handle, &frame, nullptr) < 0) return false;
        // Counted only after the packet is accepted. Bytes over bytes per frame: 4096 bytes of
        // 16-bit stereo are 4096 / (2 * 2) = 1024 frames.
        m_frames += pcm.size() / (m_shape.channels * (m_shape.bits / 8));
        return true;
    }

    bool Close() override {
        m_format.closeMediaFile(m_handle, nullptr, nullptr);
        m_handle = nullptr;
        std::fflush(stdout);  // the plug-in's lines, before what follows them
        struct stat status;
        if (stat(m_path.c_str(), &status) != 0) return false;
        if (m_format.fourCC == QORA_FOURCC_SD2) {
            const readers::Sd2Sidecar fork = readers::ParseSd2Sidecar(ReadHead(Sd2SidecarPath(m_path)));
            // The data file holds bare samples, so its size must match exactly: 1000 frames of
            // 24-bit stereo make 6000 bytes.
            return fork.valid && std::uint64_t(status.st_size) == m_frames * m_shape.channels * (m_shape.bits / 8);
        }
        const readers::CafFile caf = readers::ParseCaf(ReadHead(m_path), std::uint64_t(status.st_size));
        // ParseCaf accepts a negative data size as open-ended; here it means the size was never
        // filled in. Without a packet table the frame count goes unchecked.
        return caf.valid && caf.dataSize >= 0 && (!caf.hasPacketTable || std::uint64_t(caf.validFrames) == m_frames);
    }

private:
    // A reference, so the format must outlive the sink.
    const FileFormat& m_format;
    const std::string m_path;
    const AudioShape m_shape;
    void* m_handle;
    std::uint64_t m_frames = 0;
};

}  // namespace

std::unique_ptr<AudioSink> CreatePluginSink(const FileFormat& format, const std::string& path, const AudioShape& shape) {
    EncodeParam params = MakeEncodeParam(format.fourCC, shape.rate, shape.channels, shape.bits);
    void* handle = format.createMediaFile(Utf8ToWide(path).c_str(), &params);
    std::fflush(stdout);
    // The sink takes over the handle only when there is one; otherwise no sink exists to close it.
    if (!handle) return nullptr;
    return std::make_unique<PluginSink>(format, path, shape, handle);
}
