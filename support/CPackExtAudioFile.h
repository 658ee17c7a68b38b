// Owning holder of one platform audio-file object. Disposing the object is
// what completes its file.
#pragma once

#include "platform/AudioToolbox.h"

namespace libQoraMacOS {

class CPackExtAudioFile {
public:
    CPackExtAudioFile() = default;
    ~CPackExtAudioFile() { Dispose(); }
    CPackExtAudioFile(const CPackExtAudioFile&) = delete;
    CPackExtAudioFile& operator=(const CPackExtAudioFile&) = delete;

    ExtAudioFileRef Get() const { return m_file; }

    // Completes and gives up the held file before creating the new one; after
    // a failure the holder keeps whatever the platform left in its slot.
    OSStatus CreateNew(const FSRef* parent, CFStringRef name, ULong32 fileType,
                       const AudioStreamBasicDescription* format, const AudioChannelLayout* layout) {
        Dispose();
        return ExtAudioFileCreateNew(parent, name, fileType, format, layout, &m_file);
    }

    // As CreateNew, but the new file replaces what the platform may replace
    // at the name, once it is made.
    OSStatus CreateReplacing(const FSRef* parent, CFStringRef name, ULong32 fileType,
                             const AudioStreamBasicDescription* format, const AudioChannelLayout* layout) {
        Dispose();
        return ExtAudioFileCreateReplacing(parent, name, fileType, format, layout, &m_file);
    }

    // Completes and gives up the held file, if any.
    void Dispose() {
        if (ExtAudioFileRef held = m_file) {
            m_file = nullptr;
            ExtAudioFileDispose(held);  // its status tells the caller nothing it could act on
        }
    }

private:
    ExtAudioFileRef m_file = nullptr;
};

}  // namespace libQoraMacOS
