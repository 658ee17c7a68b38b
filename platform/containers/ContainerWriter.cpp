/*
 * Chooses the container class by file type and lists the file names each type uses. Both functions
 * test the same types, so one added to either must be added to the other.
 */
#include "platform/containers/ContainerWriter.h"

#include "platform/audiofile/Status.h"
#include "platform/containers/CafContainer.h"
#include "platform/containers/Sd2Container.h"
#include "platform/containers/Sd2Sidecar.h"

namespace platform {

std::unique_ptr<ContainerWriter> CreateContainer(int directory, const std::string& name, std::uint32_t fileType,
                                                 const AudioStreamBasicDescription& format, WhenTaken whenTaken,
                                                 OSStatus* status) {
    // The chosen Create sets `*status` itself, on success too.
    if (fileType == kAudioFileSoundDesigner2Type) return Sd2Container::Create(directory, name, format, whenTaken, status);
    if (fileType == kAudioFileCAFType) return CafContainer::Create(directory, name, format, whenTaken, status);
    *status = kStatusUnsupportedFileType;
    return nullptr;
}

bool ContainerFileNames(const std::string& name, std::uint32_t fileType, std::vector<std::string>* names) {
    if (fileType == kAudioFileSoundDesigner2Type) {
        *names = {name, Sd2SidecarName(name)};
    } else if (fileType == kAudioFileCAFType) {
        *names = {name};
    } else {
        // `*names` is left as the caller had it, whereas a known type replaces its whole contents.
        return false;
    }
    return true;
}

}  // namespace platform
