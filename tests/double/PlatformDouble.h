// A recording stand-in for the platform's audio-file and Core Foundation
// operations, linked into the unit tests in place of the real layer. It logs
// every call in order, answers as scripted, and counts every string, URL and
// file object made and released.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/AudioToolbox.h"
#include "platform/CoreFoundation.h"

struct __CFString {
    std::string text;
};
struct __CFURL {
    std::string path;
};
struct OpaqueExtAudioFile {
    int serial;
    std::vector<std::uint8_t> held;  // by ExtAudioFileWriteHolding
};

namespace platform_double {

// What the next calls answer. Reset() restores these defaults: every
// operation succeeds.
struct Script {
    std::set<std::string> unmakeableStrings;  // CFStringCreateWithCString gives null for these
    bool urlCreationFails = false;
    Boolean fsRefResult = 1;
    // Written into the reference by CFURLGetFSRef, whatever its result; by
    // default the URL's path, so a test can tell which directory was resolved.
    std::function<void(const std::string& path, FSRef* ref)> fillFSRef;
    OSStatus formatInfoStatus = 0;
    std::function<void(AudioStreamBasicDescription*)> formatInfoRewrite;
    OSStatus createStatus = 0;
    bool createGivesObjectOnFailure = false;
    // Something stands at the name: ExtAudioFileCreateNew answers dupFNErr
    // until AudioFileRemove succeeds; ExtAudioFileCreateReplacing answers
    // replaceStatus, or createStatus when that is 0.
    bool nameTaken = false;
    OSStatus replaceStatus = 0;
    OSStatus removeStatus = 0;
    OSStatus setPropertyStatus = 0;
    OSStatus writeStatus = 0;
    // Called on every write that hands bytes on, ExtAudioFileWriteHolding's
    // with a list of one buffer of all its bytes.
    std::function<void(AudioBufferList*)> onWrite;
    std::function<void()> beforeFormatInfo;
    std::function<void()> beforeCreate;
    // The operation named here throws std::bad_alloc, once: one of the call
    // names of the log, e.g. "CFURLGetFSRef" or "CFRelease(url /a)".
    std::string throwAt;
};

struct Counts {
    int made = 0;
    int released = 0;
    std::set<const void*> live;
};

struct CreateNewCall {
    FSRef parent;
    std::string name;  // "<null>" for a null name
    std::uint32_t fileType;
    AudioStreamBasicDescription format;
    bool layoutIsNull;
    ExtAudioFileRef made;  // what the call left in its out-parameter
};

struct RemoveCall {
    FSRef parent;
    std::string name;
    std::uint32_t fileType;
};

struct SetPropertyCall {
    ExtAudioFileRef file;
    std::uint32_t property;
    std::uint32_t size;
    AudioStreamBasicDescription format;
};

// ExtAudioFileWrite, or ExtAudioFileWriteHolding handing bytes on: that one
// with 0 frames and buffers, its head and data as one content.
struct WriteCall {
    ExtAudioFileRef file;
    std::uint32_t frames;
    std::uint32_t buffers;
    std::uint32_t channels;
    std::uint32_t bytes;
    const void* data;
    std::vector<std::uint8_t> content;  // the buffer's bytes at the time of the call
};

struct FormatInfoCall {
    std::uint32_t property;
    std::uint32_t specifierSize;
    bool specifierIsNull;
    std::uint32_t dataSize;
    AudioStreamBasicDescription format;  // as passed in
};

struct State {
    Script script;
    std::vector<std::string> calls;
    Counts strings, urls, files;
    int invalidReleases = 0;  // releases or disposals of objects not alive
    std::vector<CreateNewCall> creations;
    std::vector<RemoveCall> removals;
    std::vector<SetPropertyCall> properties;
    std::vector<WriteCall> writes;
    std::vector<FormatInfoCall> formatQueries;

    int nextFileSerial = 1;
};

State& Platform();
void Reset();

// True when every object made has been released exactly once.
bool AllReleased();

// The directory a reference was filled for by the default fillFSRef; empty
// for an all-zero reference.
std::string ResolvedPath(const FSRef& ref);

}  // namespace platform_double
