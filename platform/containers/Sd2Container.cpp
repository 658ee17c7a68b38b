#include "platform/containers/Sd2Container.h"

#include <cerrno>
#include <climits>
#include <new>
#include <vector>

#include "platform/audiofile/Status.h"
#include "platform/audiofile/StreamFormats.h"
#include "platform/containers/Sd2Sidecar.h"
#include "platform/fileio/Replacement.h"

namespace platform {

std::unique_ptr<ContainerWriter> Sd2Container::Create(int directory, const std::string& name,
                                                      const AudioStreamBasicDescription& format, WhenTaken whenTaken,
                                                      OSStatus* status) {
    std::vector<std::uint8_t> sidecar;
    if (!IsStorableLinearPCM(format) || !IsBigEndian(format) || !BuildSd2Sidecar(format, &sidecar)) {
        *status = kStatusUnsupportedDataFormat;
        return nullptr;
    }
    // Both names must fit before the name is claimed, so that a name taken
    // is reported only for a pair that could be made.
    if (Sd2SidecarName(name).size() > NAME_MAX) {
        *status = StatusFromErrno(ENAMETOOLONG);
        return nullptr;
    }
    std::unique_ptr<Sd2Container> container(new (std::nothrow) Sd2Container(format));
    if (!container) {
        *status = kStatusNoMemory;
        return nullptr;
    }
    // The sidecar's name gets the same refusals as the data file's.
    const int error = CreateFiles(
        directory, {NewFile{Sd2SidecarName(name), sidecar, nullptr}, NewFile{name, {}, &container->m_data}}, whenTaken);
    if (error != 0) {
        *status = StatusFromErrno(error);
        return nullptr;
    }
    *status = 0;
    return container;
}

bool Sd2Container::SetClientFormat(const AudioStreamBasicDescription& client) {
    // Nothing is converted: the client's bytes must already be the file's.
    return IsStorableLinearPCM(client) && SameStream(client, m_format);
}

int Sd2Container::Write(const std::uint8_t* bytes, std::size_t size) { return m_data.Append(bytes, size); }

int Sd2Container::WriteJoined(const std::uint8_t* head, std::size_t headSize, const std::uint8_t* bytes,
                              std::size_t size) {
    return m_data.Append(head, headSize, bytes, size);
}

int Sd2Container::Finish() {
    // Readers count whole frames; an unfinished last frame is not audio.
    const std::uint64_t whole = m_data.size() - m_data.size() % m_format.mBytesPerFrame;
    int error = whole != m_data.size() ? m_data.TruncateTo(whole) : 0;
    const int closeError = m_data.Close();
    return error != 0 ? error : closeError;
}

}  // namespace platform
