// SD2: a data file of the samples exactly as received (big-endian,
// interleaved) and a sidecar holding the resource fork that describes them.
#pragma once

#include "platform/containers/ContainerWriter.h"
#include "platform/fileio/FileIO.h"

namespace platform {

class Sd2Container : public ContainerWriter {
public:
    // The sidecar depends only on the description, so it is complete, and
    // the pair opens, from the moment creation succeeds. It is put at its
    // name before the data file, so a data file never stands without one.
    static std::unique_ptr<ContainerWriter> Create(int directory, const std::string& name,
                                                   const AudioStreamBasicDescription& format, WhenTaken whenTaken,
                                                   OSStatus* status);

    bool SetClientFormat(const AudioStreamBasicDescription& client) override;
    std::uint32_t ClientBytesPerFrame() const override { return m_format.mBytesPerFrame; }
    int Write(const std::uint8_t* bytes, std::size_t size) override;
    int WriteJoined(const std::uint8_t* head, std::size_t headSize, const std::uint8_t* bytes,
                    std::size_t size) override;
    int Finish() override;

private:
    explicit Sd2Container(const AudioStreamBasicDescription& format) : m_format(format) {}

    AudioStreamBasicDescription m_format;  // of the file and of the client: the data passes through
    OutputFile m_data;
};

}  // namespace platform
