// Every platform operation failing in turn under a whole host session
// (create, write, close): each gives the result the plug-in promises, and
// every object made is released exactly once, also when the failure is an
// exception.
#include <cstring>
#include <new>
#include <string>

#include "QoraMacOS.h"
#include "tests/unit/PlatformDoubleFixture.h"
#include "tools/HostRecords.h"

namespace {

struct Failure {
    const char* what;
    void (*arrange)(platform_double::Script&);
    bool created;  // whether the host still gets a handle
    bool written;  // whether the write still succeeds
};

const Failure kFailures[] = {
    {"no name string", [](platform_double::Script& s) { s.unmakeableStrings = {"out"}; }, true, true},
    {"no directory string", [](platform_double::Script& s) { s.unmakeableStrings = {"/qora-unit/dir"}; }, true, true},
    {"no URL", [](platform_double::Script& s) { s.urlCreationFails = true; }, true, true},
    {"no directory reference", [](platform_double::Script& s) { s.fsRefResult = 0; }, true, true},
    {"format information refused", [](platform_double::Script& s) { s.formatInfoStatus = -1; }, false, false},
    {"creation refused", [](platform_double::Script& s) { s.createStatus = -1; }, false, false},
    {"creation refused, object left",
     [](platform_double::Script& s) {
         s.createStatus = -1;
         s.createGivesObjectOnFailure = true;
     },
     false, false},
    {"client format refused", [](platform_double::Script& s) { s.setPropertyStatus = -1; }, false, false},
    {"name taken, replacement refused",
     [](platform_double::Script& s) {
         s.nameTaken = true;
         s.replaceStatus = -47;
     },
     false, false},
    {"write refused", [](platform_double::Script& s) { s.writeStatus = -1; }, true, false},
};

const char* const kThrowingCalls[] = {
    "CFStringCreateWithCString(out)", "CFStringCreateWithCString(/qora-unit/dir)",
    "CFURLCreateWithFileSystemPath(/qora-unit/dir, style 0, dir 1)", "CFURLGetFSRef(/qora-unit/dir)",
    "CFRelease(url /qora-unit/dir)", "AudioFormatGetProperty", "ExtAudioFileCreateNew(out)",
    "ExtAudioFileCreateReplacing(out)", "ExtAudioFileSetProperty"};

class PlatformFailure : public WithPlatformDouble {
protected:
    // A whole session; -2 for "no handle", else the write's result.
    int Session(FourCC code) {
        const FileFormat& format = GetFileFormats()[0];
        EncodeParam params = MakeEncodeParam(code, 44100, 2, 16);
        void* handle = format.createMediaFile(L"/qora-unit/dir/out", &params);
        if (!handle) return -2;
        unsigned char frames[16] = {};
        MEDIA_FRAME frame = MakeAudioFrame(frames, sizeof frames);
        const int written = format.writeAudioPacket(handle, &frame, nullptr);
        format.closeMediaFile(handle, nullptr, nullptr);
        return written;
    }
};

TEST_F(PlatformFailure, EachOperationFailingInTurn) {
    int sessions = 0;
    for (FourCC code : {QORA_FOURCC_CAF, QORA_FOURCC_SD2}) {
        for (const Failure& failure : kFailures) {
            if (code == QORA_FOURCC_SD2 && std::strcmp(failure.what, "format information refused") == 0) continue;
            SCOPED_TRACE(testing::Message() << (code == QORA_FOURCC_CAF ? "CAF: " : "SD2: ") << failure.what);
            platform_double::Reset();
            failure.arrange(script());
            testing::internal::CaptureStdout();
            const int result = Session(code);
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(result == -2, !failure.created);
            if (failure.created) {
                EXPECT_EQ(result, failure.written ? 16 : -1);
            }
            EXPECT_TRUE(platform_double::AllReleased());
            ++sessions;
        }
    }
    EXPECT_EQ(sessions, 19);
}

// An exception from a platform call passes out to the host, with every
// object made released on the way and the converter destroyed. (Releasing
// a string is done by a destructor, which lets nothing pass.)
TEST_F(PlatformFailure, ExceptionsFromEachCallReleaseEverything) {
    for (FourCC code : {QORA_FOURCC_CAF, QORA_FOURCC_SD2}) {
        for (const char* call : kThrowingCalls) {
            if (code == QORA_FOURCC_SD2 && std::strcmp(call, "AudioFormatGetProperty") == 0) continue;
            SCOPED_TRACE(call);
            platform_double::Reset();
            script().throwAt = call;
            script().nameTaken = true;  // so that replacing the earlier file is among the calls
            testing::internal::CaptureStdout();
            EXPECT_THROW(Session(code), std::bad_alloc);
            testing::internal::GetCapturedStdout();
            EXPECT_TRUE(platform_double::AllReleased());
        }
    }
}

}  // namespace
