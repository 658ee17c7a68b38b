/*
 * Answers the platform's audio-file and Core Foundation calls from one process-wide State. Apart
 * from CFRetain and ExtAudioFileGetHeldBytes, an entry point logs its call and takes its answer
 * from the script or from the live sets. New objects pass through Make and released ones through
 * Retire, which keep the counts that AllReleased checks. A test sets its script after Reset(),
 * since that discards the script along with the records.
 */
#include "tests/double/PlatformDouble.h"

#include <algorithm>
#include <memory>
#include <cstring>
#include <new>

namespace platform_double {

namespace {
// Replaced whole on reset, so no buffer of an earlier test stays allocated.
std::unique_ptr<State>& Current() {
    // Built on first use, so even code running during static initialisation finds a State.
    static std::unique_ptr<State> state(new State);
    return state;
}
}  // namespace

State& Platform() { return *Current(); }

// Ends the life of the old State, so a reference taken from Platform() earlier must not be used
// afterwards. Objects still alive are not freed, and releasing one later counts as invalid because
// the new live sets do not hold it.
void Reset() { Current().reset(new State); }

bool AllReleased() {
    const State& s = Platform();
    for (const Counts* counts : {&s.strings, &s.urls, &s.files}) {
        if (!counts->live.empty() || counts->made != counts->released) return false;
    }
    // Retire runs only for live objects, so a second release leaves the counts balanced and shows
    // up only here.
    return s.invalidReleases == 0;
}

std::string ResolvedPath(const FSRef& ref) {
    const char* bytes = reinterpret_cast<const char*>(ref.hidden);
    // The bound matters when a scripted fillFSRef fills every byte and leaves no terminator.
    return std::string(bytes, strnlen(bytes, sizeof ref.hidden));
}

namespace {

// Logs the call, then throws if the script says so.
void Log(const std::string& call) {
    State& s = Platform();
    s.calls.push_back(call);
    // The whole log entry must match, arguments included: "CFRelease(url /a)" does not throw for
    // the URL /b.
    if (!s.script.throwAt.empty() && s.script.throwAt == call) {
        // Cleared before the throw, so that the same call made again during cleanup or a retry
        // goes through.
        s.script.throwAt.clear();
        throw std::bad_alloc();
    }
}

template <class Object>
Object* Make(Counts& counts, Object* object) {
    ++counts.made;
    counts.live.insert(object);
    return object;
}

// The caller must have found the object in the live set first: an unknown one would still raise
// the released count.
void Retire(Counts& counts, const void* object) {
    counts.live.erase(object);
    ++counts.released;
}

std::vector<std::uint8_t> BytesAt(const void* data, std::size_t size) {
    // Returns before touching the pointer, so null is fine with a size of zero.
    if (size == 0) return {};
    const std::uint8_t* bytes = static_cast<const std::uint8_t*>(data);
    return std::vector<std::uint8_t>(bytes, bytes + size);
}

void FillWithPath(const std::string& path, FSRef* ref) {
    std::memset(ref, 0, sizeof *ref);
    // A longer path is cut to leave the last byte zero, which ends the string for ResolvedPath.
    std::memcpy(ref->hidden, path.data(), std::min(path.size(), sizeof ref->hidden - 1));
}

}  // namespace

}  // namespace platform_double

using namespace platform_double;

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding encoding) {
    const std::string value = text ? text : "<null>";
    Log("CFStringCreateWithCString(" + value + ")");
    // Comes after the log entry, so a refused string appears in the log but not in the counts.
    if (encoding != kCFStringEncodingUTF8 || Platform().script.unmakeableStrings.count(value)) return nullptr;
    return Make(Platform().strings, new __CFString{value});
}

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef path, CFURLPathStyle style, Boolean isDirectory) {
    Log("CFURLCreateWithFileSystemPath(" + path->text + ", style " + std::to_string(int(style)) + ", dir " +
        std::to_string(int(isDirectory)) + ")");
    if (Platform().script.urlCreationFails) return nullptr;
    // The URL holds its own copy of the text, so the string may be released before it.
    return Make(Platform().urls, new __CFURL{path->text});
}

Boolean CFURLGetFSRef(CFURLRef url, FSRef* ref) {
    Log("CFURLGetFSRef(" + url->path + ")");
    const Script& script = Platform().script;
    // Without a scripted filler, a zero result leaves the caller's reference untouched.
    if (script.fillFSRef) {
        script.fillFSRef(url->path, ref);
    } else if (script.fsRefResult) {
        FillWithPath(url->path, ref);
    }
    return script.fsRefResult;
}

// Retains are not counted: the first CFRelease destroys the object, and a second one is recorded
// as invalid.
CFTypeRef CFRetain(CFTypeRef object) { return object; }

void CFRelease(CFTypeRef object) {
    State& s = Platform();
    // The live sets tell the type of the untyped pointer, and a pointer found in neither, null
    // included, is never dereferenced.
    if (s.strings.live.count(object)) {
        const __CFString* string = static_cast<const __CFString*>(object);
        // The text is taken while the object still exists, but logged last: a scripted throw then
        // finds the object already freed and counted.
        const std::string call = "CFRelease(string " + string->text + ")";
        Retire(s.strings, object);
        delete string;
        Log(call);
    } else if (s.urls.live.count(object)) {
        const __CFURL* url = static_cast<const __CFURL*>(object);
        const std::string call = "CFRelease(url " + url->path + ")";
        Retire(s.urls, object);
        delete url;
        Log(call);
    } else {
        s.calls.push_back("CFRelease(?)");
        ++s.invalidReleases;
    }
}

OSStatus ExtAudioFileCreateNew(const FSRef* parent, CFStringRef name, std::uint32_t fileType,
                               const AudioStreamBasicDescription* format, const AudioChannelLayout* layout,
                               ExtAudioFileRef* out) {
    State& s = Platform();
    // Runs before the script is read, so the hook can still change this call's outcome, for
    // example by setting nameTaken. It must not call Reset(), as s would dangle.
    if (s.script.beforeCreate) s.script.beforeCreate();
    const std::string nameText = name ? name->text : "<null>";
    Log("ExtAudioFileCreateNew(" + nameText + ")");
    const OSStatus status = s.script.nameTaken ? dupFNErr : s.script.createStatus;
    // With createStatus -1 and createGivesObjectOnFailure set, the call returns -1 yet hands out a
    // counted file that must be disposed of. A taken name gives no file either way.
    if (status == 0 || (s.script.createGivesObjectOnFailure && !s.script.nameTaken)) {
        *out = Make(s.files, new OpaqueExtAudioFile{s.nextFileSerial++, {}});
    }
    // When no file was made, *out is still the caller's initial value, so the caller must have set
    // it.
    s.creations.push_back(CreateNewCall{*parent, nameText, fileType, *format, layout == nullptr, *out});
    return status;
}

OSStatus ExtAudioFileCreateReplacing(const FSRef* parent, CFStringRef name, std::uint32_t fileType,
                                     const AudioStreamBasicDescription* format, const AudioChannelLayout* layout,
                                     ExtAudioFileRef* out) {
    State& s = Platform();
    const std::string nameText = name ? name->text : "<null>";
    Log("ExtAudioFileCreateReplacing(" + nameText + ")");
    // Unlike ExtAudioFileCreateNew, this neither runs beforeCreate nor looks at nameTaken, which
    // stays as it was.
    const OSStatus status = s.script.replaceStatus != 0 ? s.script.replaceStatus : s.script.createStatus;
    if (status == 0 || s.script.createGivesObjectOnFailure) {
        *out = Make(s.files, new OpaqueExtAudioFile{s.nextFileSerial++, {}});
    }
    s.creations.push_back(CreateNewCall{*parent, nameText, fileType, *format, layout == nullptr, *out});
    return status;
}

OSStatus AudioFileRemove(const FSRef* parent, CFStringRef name, std::uint32_t fileType) {
    State& s = Platform();
    const std::string nameText = name ? name->text : "<null>";
    Log("AudioFileRemove(" + nameText + ")");
    // Recorded before the status is considered, so failed removals are listed too.
    s.removals.push_back(RemoveCall{*parent, nameText, fileType});
    if (s.script.removeStatus == 0) s.script.nameTaken = false;
    return s.script.removeStatus;
}

OSStatus ExtAudioFileSetProperty(ExtAudioFileRef file, std::uint32_t propertyID, std::uint32_t dataSize,
                                 const void* data) {
    State& s = Platform();
    Log("ExtAudioFileSetProperty");
    AudioStreamBasicDescription format{};
    // Data of another size is not read: the record then shows a zeroed format beside the size
    // given.
    if (dataSize == sizeof format) std::memcpy(&format, data, sizeof format);
    s.properties.push_back(SetPropertyCall{file, propertyID, dataSize, format});
    return s.script.setPropertyStatus;
}

OSStatus ExtAudioFileWrite(ExtAudioFileRef file, std::uint32_t frames, const AudioBufferList* data) {
    State& s = Platform();
    Log("ExtAudioFileWrite(" + std::to_string(frames) + ")");
    const AudioBuffer& buffer = data->mBuffers[0];
    const std::uint8_t* bytes = static_cast<const std::uint8_t*>(buffer.mData);
    // Copied before onWrite runs, so the record keeps what the caller passed even if the hook
    // alters the list. Only the first buffer is recorded.
    s.writes.push_back(WriteCall{file, frames, data->mNumberBuffers, buffer.mNumberChannels, buffer.mDataByteSize,
                                 buffer.mData,
                                 bytes ? std::vector<std::uint8_t>(bytes, bytes + buffer.mDataByteSize)
                                       : std::vector<std::uint8_t>()});
    // The list is the caller's; the platform may update its byte size.
    if (s.script.onWrite) s.script.onWrite(const_cast<AudioBufferList*>(data));
    return s.script.writeStatus;
}

// A query, left out of the log, so that the calls of a write read as before.
OSStatus ExtAudioFileGetHeldBytes(ExtAudioFileRef file, std::uint8_t* bytes, std::uint32_t* count) {
    // The count is output only, so the caller must provide room for everything held.
    std::copy(file->held.begin(), file->held.end(), bytes);
    *count = std::uint32_t(file->held.size());
    return 0;
}

OSStatus ExtAudioFileWriteHolding(ExtAudioFileRef file, const void* head, std::uint32_t headSize, const void* data,
                                  std::uint32_t size, const void* keep, std::uint32_t keepSize) {
    State& s = Platform();
    Log("ExtAudioFileWriteHolding(" + std::to_string(headSize) + " + " + std::to_string(size) + ", keep " +
        std::to_string(keepSize) + ")");
    OSStatus status = 0;
    // With no head and no data, nothing is recorded as a write and writeStatus is ignored: the
    // call just replaces the held bytes and succeeds.
    if (headSize + size > 0) {
        std::vector<std::uint8_t> content = BytesAt(head, headSize);
        const std::vector<std::uint8_t> rest = BytesAt(data, size);
        content.insert(content.end(), rest.begin(), rest.end());
        // A head of 10 bytes and data of 24 are recorded as one content of 34.
        s.writes.push_back(WriteCall{file, 0, 0, 0, headSize + size, data, content});
        AudioBufferList list{1, {{0, headSize + size, const_cast<void*>(data)}}};
        if (s.script.onWrite) s.script.onWrite(&list);
        status = s.script.writeStatus;
    }
    // A failed write leaves the held bytes as they were, so the caller can offer them again.
    if (status == 0) {
        file->held = BytesAt(keep, keepSize);
    }
    return status;
}

OSStatus ExtAudioFileDispose(ExtAudioFileRef file) {
    State& s = Platform();
    if (!s.files.live.count(file)) {
        s.calls.push_back("ExtAudioFileDispose(?)");
        ++s.invalidReleases;
        return -1;
    }
    Retire(s.files, file);
    // The serial names the file instead of its address, so log entries are repeatable: the first
    // file after Reset() gives "ExtAudioFileDispose(1)".
    const std::string call = "ExtAudioFileDispose(" + std::to_string(file->serial) + ")";
    delete file;
    Log(call);
    return 0;
}

OSStatus AudioFormatGetProperty(std::uint32_t propertyID, std::uint32_t specifierSize, const void* specifier,
                                std::uint32_t* ioDataSize, void* outData) {
    State& s = Platform();
    if (s.script.beforeFormatInfo) s.script.beforeFormatInfo();
    Log("AudioFormatGetProperty");
    auto* format = static_cast<AudioStreamBasicDescription*>(outData);
    // Copied before the rewrite, which changes the caller's format in place whatever status is
    // returned.
    s.formatQueries.push_back(FormatInfoCall{propertyID, specifierSize, specifier == nullptr, *ioDataSize, *format});
    if (s.script.formatInfoRewrite) s.script.formatInfoRewrite(format);
    return s.script.formatInfoStatus;
}
