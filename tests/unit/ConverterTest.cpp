// Both converters against the platform double: the stream descriptions they
// give, the order of platform calls in Create, path splitting, removal of an
// earlier file, failures, and Write.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "convert/CCafFileConvert.h"
#include "convert/CSd2FileConvert.h"
#include "tests/support/Allocation.h"
#include "tests/support/TempDir.h"
#include "tests/unit/PlatformDoubleFixture.h"

using libQoraMacOS::CCafFileConvert;
using libQoraMacOS::CSd2FileConvert;
using libQoraMacOS::IFileConvert;
using platform_double::AllReleased;
using platform_double::FormatInfoCall;
using platform_double::SetPropertyCall;
using platform_double::WriteCall;
using test_support::Exists;
using test_support::TempDir;
using Calls = std::vector<std::string>;

namespace {

// What differs between the two converters, so that one set of tests can run on both: how to make
// one, what the platform should be told, and whether Create asks about formats first.
struct Kind {
    const char* name;
    IFileConvert* (*make)();
    std::uint32_t fileType;
    std::uint32_t fileFormatID;
    std::uint32_t clientFlags;
    bool queriesFormat;
};

// The lambda captures nothing, so it converts to the plain function pointer that Kind holds.
const Kind kCaf{"Caf", [] { return static_cast<IFileConvert*>(new CCafFileConvert); }, kAudioFileCAFType,
                kAudioFormatAppleIMA4, 12, true};
const Kind kSd2{"Sd2", [] { return static_cast<IFileConvert*>(new CSd2FileConvert); },
                kAudioFileSoundDesigner2Type, kAudioFormatLinearPCM, 14, false};

// Runs its tests once for each Kind. The converter is owned through its interface, and destroying
// it is what closes a file it still holds, so the moment a test lets go of it decides where the
// dispose call appears.
class ConverterTest : public WithPlatformDouble, public testing::WithParamInterface<Kind> {
protected:
    std::unique_ptr<IFileConvert> Make() { return std::unique_ptr<IFileConvert>(GetParam().make()); }

    // The calls Create makes for a path "dir/name", after the format query.
    static Calls CreateCalls(const std::string& dir, const std::string& name) {
        // The order is exact, as the whole list is compared. The directory's string and URL are
        // released once the reference is resolved, while the name's string lives until the file is
        // made and set up.
        return {"CFStringCreateWithCString(" + name + ")",
                "CFStringCreateWithCString(" + dir + ")",
                "CFURLCreateWithFileSystemPath(" + dir + ", style 0, dir 1)",
                "CFURLGetFSRef(" + dir + ")",
                "CFRelease(url " + dir + ")",
                "CFRelease(string " + dir + ")",
                "ExtAudioFileCreateNew(" + name + ")",
                "ExtAudioFileSetProperty",
                "CFRelease(string " + name + ")"};
    }
    // The CAF converter asks about the stored audio and about the host's PCM.
    Calls WithQuery(Calls rest) const {
        // Puts two equal entries at the front; where the kind asks nothing, the list comes back
        // unchanged.
        if (GetParam().queriesFormat) rest.insert(rest.begin(), 2, "AudioFormatGetProperty");
        return rest;
    }
};

// The expected bytes per frame are channels * (bits / 8) in whole numbers: 2 channels of 24 bits
// give 6, 1 of 12 bits gives 1, and 2 of 7 bits give 0.
struct Shape {
    ULong32 channels;
    ULong32 bits;
    std::uint32_t bytesPerFrame;
};

TEST_P(ConverterTest, DescribesTheHostsPcmAndTheStoredAudio) {
    // The shapes with 0 bytes per frame must pass Create as well; it is Write that refuses them
    // later.
    for (const Shape shape : {Shape{2, 16, 4}, Shape{2, 24, 6}, Shape{1, 8, 1}, Shape{1, 12, 1}, Shape{6, 32, 24},
                              Shape{0, 16, 0}, Shape{2, 7, 0}}) {
        // The counts below are per shape, so the records start afresh.
        platform_double::Reset();
        SCOPED_TRACE(testing::Message() << shape.channels << " channels, " << shape.bits << " bits");
        // The converter is a temporary, gone at the end of this statement; the double's records
        // outlive it and are read below.
        ASSERT_TRUE(Make()->Create("/a/out", 44100.0, shape.channels, shape.bits));

        ASSERT_EQ(platform().properties.size(), 1u);
        const SetPropertyCall& property = platform().properties[0];
        EXPECT_EQ(property.property, kExtAudioFileProperty_ClientDataFormat);
        EXPECT_EQ(property.size, 40u);
        const AudioStreamBasicDescription& client = property.format;
        EXPECT_EQ(client.mSampleRate, 44100.0);
        EXPECT_EQ(client.mFormatID, kAudioFormatLinearPCM);
        EXPECT_EQ(client.mFormatFlags, GetParam().clientFlags);
        EXPECT_EQ(client.mBytesPerPacket, shape.bytesPerFrame);
        EXPECT_EQ(client.mFramesPerPacket, 1u);
        EXPECT_EQ(client.mBytesPerFrame, shape.bytesPerFrame);
        EXPECT_EQ(client.mChannelsPerFrame, shape.channels);
        EXPECT_EQ(client.mBitsPerChannel, shape.bits);
        EXPECT_EQ(client.mReserved, 0u);

        // The stored audio differs only in its format ID; for SD2 it is the same.
        ASSERT_EQ(platform().creations.size(), 1u);
        // Starting from the client's description means that a field which should be alike on both
        // sides need not be listed again.
        AudioStreamBasicDescription expectedFile = client;
        expectedFile.mFormatID = GetParam().fileFormatID;
        if (GetParam().queriesFormat) expectedFile.mFormatFlags = 12;
        // One eight-byte rate and eight four-byte fields fill the 40 bytes without padding, so
        // comparing bytes compares the values.
        EXPECT_EQ(std::memcmp(&platform().creations[0].format, &expectedFile, 40), 0);
        EXPECT_EQ(platform().creations[0].fileType, GetParam().fileType);
        EXPECT_TRUE(platform().creations[0].layoutIsNull);
    }
}

TEST_P(ConverterTest, CreatesInTheResolvedDirectory) {
    // Held in a variable so that the calls of Create can be compared before the dispose call joins
    // them.
    auto converter = Make();
    ASSERT_TRUE(converter->Create("/qora-unit/dir/out", 48000.0, 2, 16));
    EXPECT_EQ(calls(), WithQuery(CreateCalls("/qora-unit/dir", "out")));
    EXPECT_EQ(platform_double::ResolvedPath(platform().creations[0].parent), "/qora-unit/dir");
    // The client format must be set on the very file that the creation returned.
    EXPECT_EQ(platform().properties.at(0).file, platform().creations.at(0).made);
    EXPECT_TRUE(platform().removals.empty()) << "nothing stood in the way";
    converter.reset();
    EXPECT_EQ(calls().back(), "ExtAudioFileDispose(1)");
    EXPECT_TRUE(AllReleased());
}

// What stands at the name is replaced only when the platform says the name
// is all that stands in the way, and only by the platform, which may refuse;
// nothing is ever removed to make room.
TEST_P(ConverterTest, AnEarlierFileIsReplacedOnlyWhenTheNameIsAllThatIsTaken) {
    // The two rounds are the platform agreeing to replace the file and refusing to.
    for (const OSStatus replaceStatus : {0, -47}) {
        platform_double::Reset();
        SCOPED_TRACE(replaceStatus);
        script().nameTaken = true;
        script().replaceStatus = replaceStatus;
        // The temporary converter dies with this statement, so on success its dispose call comes
        // last, after the release of the name.
        EXPECT_EQ(Make()->Create("/qora-unit/dir/out", 44100.0, 2, 16), replaceStatus == 0);
        Calls expected = WithQuery(CreateCalls("/qora-unit/dir", "out"));
        const auto created = std::find(expected.begin(), expected.end(), "ExtAudioFileCreateNew(out)");
        // Inserting may move the list's storage, so the next step uses the returned iterator; the
        // entry after it is the client format call.
        const auto replaced = expected.insert(std::next(created), "ExtAudioFileCreateReplacing(out)");
        if (replaceStatus == 0) {
            expected.push_back("ExtAudioFileDispose(1)");
        } else {
            expected.erase(std::next(replaced));  // no client format for no file
        }
        EXPECT_EQ(calls(), expected);
        EXPECT_TRUE(platform().removals.empty());
        ASSERT_EQ(platform().creations.size(), 2u);
        EXPECT_EQ(platform_double::ResolvedPath(platform().creations[1].parent), "/qora-unit/dir");
        EXPECT_EQ(platform().creations[1].fileType, GetParam().fileType);
        EXPECT_TRUE(AllReleased());
    }
}

// A path with the name and directory it must be split into. An empty directory is still resolved,
// unlike a null one.
struct Split {
    const char* path;
    const char* name;
    const char* directory;  // null: nothing is resolved
};

TEST_P(ConverterTest, SplitsThePathAtItsLastSlash) {
    // A slash at position 0 leaves an empty directory, a slash at the end leaves an empty name,
    // and a path without a slash is a name alone, for which the string, URL and reference calls
    // for a directory are left out.
    for (const Split split : {Split{"/qora-unit/a/b/out.caf", "out.caf", "/qora-unit/a/b"},
                              Split{"/qora-unit-nonexistent.caf", "qora-unit-nonexistent.caf", ""},
                              Split{"/qora-unit/a/b/", "", "/qora-unit/a/b"},
                              Split{"qora-unit-nonexistent.caf", "qora-unit-nonexistent.caf", nullptr}}) {
        platform_double::Reset();
        SCOPED_TRACE(split.path);
        auto converter = Make();
        ASSERT_TRUE(converter->Create(split.path, 44100.0, 2, 16));
        const FSRef& parent = platform().creations.at(0).parent;
        if (split.directory) {
            EXPECT_EQ(calls(), WithQuery(CreateCalls(split.directory, split.name)));
            EXPECT_EQ(platform_double::ResolvedPath(parent), split.directory);
        } else {
            EXPECT_EQ(calls(), WithQuery({"CFStringCreateWithCString(" + std::string(split.name) + ")",
                                          "ExtAudioFileCreateNew(" + std::string(split.name) + ")",
                                          "ExtAudioFileSetProperty",
                                          "CFRelease(string " + std::string(split.name) + ")"}));
            // With no directory to resolve, the platform must still get a defined reference and
            // not leftover memory.
            EXPECT_TRUE(std::all_of(std::begin(parent.hidden), std::end(parent.hidden), [](unsigned char b) { return b == 0; }))
                << "the reference stays all zero";
        }
    }
}

TEST_P(ConverterTest, UnresolvedDirectoryGoesOnWithTheReferenceAsThePlatformLeftIt) {
    // The resolver reports failure but first writes ten bytes. Bytes 9 and 10 straddle that
    // border: one is as the platform left it, the next still has the zero it held before the call.
    // Create is false because of the creation's status, not because of the failed lookup.
    script().fsRefResult = 0;
    script().fillFSRef = [](const std::string&, FSRef* ref) { std::memset(ref, 0xEE, 10); };
    script().createStatus = -43;
    EXPECT_FALSE(Make()->Create("/qora-unit/missing/out", 44100.0, 2, 16));
    ASSERT_EQ(platform().creations.size(), 1u);
    EXPECT_EQ(platform().creations[0].parent.hidden[9], 0xEE);
    EXPECT_EQ(platform().creations[0].parent.hidden[10], 0x00);
    EXPECT_TRUE(AllReleased());
}

TEST_P(ConverterTest, NullNameStringGoesToTheCreation) {
    // The double returns null for this string. Create does not stop at that but leaves the verdict
    // to the platform, which here accepts it.
    script().unmakeableStrings = {"out"};
    ASSERT_TRUE(Make()->Create("/qora-unit/out", 44100.0, 1, 16));
    EXPECT_EQ(platform().creations.at(0).name, "<null>");
    EXPECT_TRUE(AllReleased());
}

// A refused creation removes nothing; a file that was made but takes no
// client format is disposed and removed again. Everything is released.
TEST_P(ConverterTest, FailuresRemoveOnlyWhatTheyMade) {
    // In the second case the platform reports failure and yet hands back an object, which must be
    // released although no file is removed.
    struct Failure {
        const char* what;
        OSStatus createStatus;
        bool leavesObject;
        OSStatus propertyStatus;
    };
    for (const Failure failure : {Failure{"creation", -1, false, 0}, Failure{"creation leaving an object", -1, true, 0},
                                  Failure{"client format", 0, false, -1}}) {
        platform_double::Reset();
        SCOPED_TRACE(failure.what);
        script().createStatus = failure.createStatus;
        script().createGivesObjectOnFailure = failure.leavesObject;
        script().setPropertyStatus = failure.propertyStatus;
        auto converter = Make();
        EXPECT_FALSE(converter->Create("/qora-unit/dir/out", 44100.0, 2, 16));
        if (failure.propertyStatus != 0) {
            // The file is disposed before it is removed, and the name's string is released last
            // because the removal still needs it. The four last calls are enough here; the earlier
            // ones differ between the kinds.
            const Calls tail(calls().end() - 4, calls().end());
            EXPECT_EQ(tail, (Calls{"ExtAudioFileSetProperty", "ExtAudioFileDispose(1)", "AudioFileRemove(out)",
                                   "CFRelease(string out)"}));
            EXPECT_EQ(platform().removals.at(0).fileType, GetParam().fileType);
        } else {
            EXPECT_TRUE(platform().removals.empty());
        }
        // A converter may hold on to an object until it is destroyed, so the balance is taken
        // after that.
        converter.reset();
        EXPECT_TRUE(AllReleased());
    }
}

TEST_P(ConverterTest, FailedDirectoryCopyReleasesTheNameAndTouchesNothing) {
    TempDir temp;
    // A long directory name gives the copy a size no other allocation has.
    const std::string dir = temp / std::string(150, 'd');
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string path = dir + "/out";
    test_support::WriteFile(path, "earlier");
    auto converter = Make();
    {
        // The size is the directory's length plus a terminator. By then the name's string exists,
        // so the exception must release it on its way out. The inner scope disarms the failure
        // before the checks below.
        test_support::FailAllocationOfSize failCopy(dir.size() + 1);
        EXPECT_THROW(converter->Create(path.c_str(), 44100.0, 2, 16), std::bad_alloc);
    }
    // The earlier file is a real one on disk, so this would show a removal that bypassed the
    // double.
    EXPECT_TRUE(Exists(path));
    EXPECT_TRUE(platform().creations.empty());
    EXPECT_EQ(calls().back(), "CFRelease(string out)");
    EXPECT_TRUE(AllReleased());
}

// One write and its outcome. The frames asked for are the size divided by the bytes per frame,
// rounded down, while the count written is in bytes.
struct WriteCase {
    const char* what;
    ULong32 channels, bits;
    ULong32 size;
    OSStatus status;
    std::int64_t platformByteSize;  // -1: left as given
    std::uint32_t frames;           // asked of the platform
    bool result;
    ULong32 written;
};

TEST_P(ConverterTest, WriteHandsWholeFramesOnAndReportsTheByteSize) {
    // In the first row 10 bytes at 4 per frame ask for 2 frames, yet 10 is reported, because the
    // count comes from the buffer's byte size after the call. In the second, 16 bytes ask for 4
    // frames and the platform lowers the size to 12, so 12 is reported. The refused row asks for 8
    // / 2 = 4 frames and reports 0.
    for (const WriteCase c : {WriteCase{"partial frame", 2, 16, 10, 0, -1, 2, true, 10},
                              WriteCase{"platform updates the size", 2, 16, 16, 0, 12, 4, true, 12},
                              WriteCase{"empty", 2, 16, 0, 0, -1, 0, true, 0},
                              WriteCase{"24-bit stereo", 2, 24, 60, 0, -1, 10, true, 60},
                              WriteCase{"refused", 1, 16, 8, -1, -1, 4, false, 0}}) {
        platform_double::Reset();
        SCOPED_TRACE(c.what);
        auto converter = Make();
        ASSERT_TRUE(converter->Create("/qora-unit/out", 44100.0, c.channels, c.bits));
        script().writeStatus = c.status;
        if (c.platformByteSize >= 0) {
            // Changes the list that the converter passed in, which shows that the count is read
            // back from it and not from the size given.
            script().onWrite = [&](AudioBufferList* list) {
                list->mBuffers[0].mDataByteSize = std::uint32_t(c.platformByteSize);
            };
        }
        // The extra byte keeps the pointer non-null in the empty case, so the comparison of
        // addresses below means something.
        std::vector<unsigned char> frames(c.size + 1);
        // A value no row expects, so a count left unset shows, also after a refused write.
        ULong32 written = 12345;
        EXPECT_EQ(converter->Write(frames.data(), c.size, &written), c.result);
        EXPECT_EQ(written, c.written);
        ASSERT_EQ(platform().writes.size(), 1u);
        const WriteCall& call = platform().writes[0];
        EXPECT_EQ(call.frames, c.frames);
        EXPECT_EQ(call.buffers, 1u);
        EXPECT_EQ(call.channels, c.channels);
        EXPECT_EQ(call.bytes, c.size);
        EXPECT_EQ(call.data, frames.data()) << "the host's buffer goes on where it lies";
        EXPECT_EQ(call.file, platform().properties[0].file);

        // Comes last because it adds a second write to the records, which were checked for exactly
        // one.
        EXPECT_EQ(converter->Write(frames.data(), c.size, nullptr), c.result) << "with no count to fill";
    }
}

// Bits below 8 or no channels leave no bytes per frame: no frame count can be
// given, so the write fails without reaching the platform.
TEST_P(ConverterTest, WriteWithoutWholeBytesPerFrameFails) {
    // 4 / 8 is 0 in whole numbers, and 0 channels of 2 bytes also make 0; dividing the size by
    // either is undefined.
    for (const Shape shape : {Shape{2, 4, 0}, Shape{0, 16, 0}}) {
        platform_double::Reset();
        auto converter = Make();
        ASSERT_TRUE(converter->Create("/qora-unit/out", 44100.0, shape.channels, shape.bits));
        // Eight bytes are given, so the failure cannot come from empty input.
        unsigned char frames[8] = {};
        ULong32 written = 99;
        EXPECT_FALSE(converter->Write(frames, sizeof frames, &written));
        EXPECT_EQ(written, 0u);
        EXPECT_TRUE(platform().writes.empty());
    }
}

// googletest finds this by argument lookup, so it must stay in the namespace of Kind; without it a
// failure would print the parameter's raw bytes.
void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

// The names end up in the test names, as in
// BothFormats/ConverterTest.SplitsThePathAtItsLastSlash/Caf, so they must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(BothFormats, ConverterTest, testing::Values(kCaf, kSd2),
                         [](const testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

// Tests of the format queries, which the other converter does not make, and of DataProc.
class CafConverterTest : public WithPlatformDouble {};

TEST_F(CafConverterTest, AsksForFormatInformationAndCreatesWithTheAnswer) {
    script().formatInfoRewrite = [](AudioStreamBasicDescription* format) {
        // The rewrite runs for both queries. The host's PCM must come back unchanged, or Create
        // would take it as completed by the platform and stop.
        if (format->mFormatID != kAudioFormatAppleIMA4) return;
        format->mFramesPerPacket = 64;
        // Two channels of 34 bytes each make 68.
        format->mBytesPerPacket = 68;
        format->mBytesPerFrame = 0;
        format->mBitsPerChannel = 0;
        format->mFormatFlags = 0;
    };
    CCafFileConvert converter;
    ASSERT_TRUE(converter.Create("/qora-unit/out.caf", 22050.0, 2, 16));
    ASSERT_EQ(platform().formatQueries.size(), 2u);
    // The stored format is asked about first. The record holds the question and not the answer: it
    // shows 4 bytes per frame although the rewrite sets 0.
    const FormatInfoCall& query = platform().formatQueries[0];
    EXPECT_EQ(query.property, kAudioFormatProperty_FormatInfo);
    EXPECT_EQ(query.specifierSize, 0u);
    EXPECT_TRUE(query.specifierIsNull);
    EXPECT_EQ(query.dataSize, 40u);
    EXPECT_EQ(query.format.mFormatID, kAudioFormatAppleIMA4);
    EXPECT_EQ(query.format.mBytesPerFrame, 4u);

    const AudioStreamBasicDescription& created = platform().creations.at(0).format;
    EXPECT_EQ(created.mFramesPerPacket, 64u);
    EXPECT_EQ(created.mBytesPerPacket, 68u);
    EXPECT_EQ(created.mBytesPerFrame, 0u);
    // The client side keeps the host's PCM, and is asked about as it is.
    EXPECT_EQ(platform().properties.at(0).format.mBytesPerFrame, 4u);
    EXPECT_EQ(std::memcmp(&platform().formatQueries[1].format, &platform().properties.at(0).format, 40), 0);
}

// PCM the platform refuses, or would have to complete, stops Create before
// anything is created or removed.
TEST_F(CafConverterTest, HostPcmThePlatformCannotTakeAsItIsTouchesNothing) {
    // One round has the platform refuse the host's PCM, the other has it accept but alter the
    // description.
    for (const bool refused : {true, false}) {
        platform_double::Reset();
        script().formatInfoRewrite = [](AudioStreamBasicDescription* format) {
            // One channel of 7 bits gives 0 bytes per frame, so an answer of 1 differs from what
            // was asked.
            if (format->mFormatID == kAudioFormatLinearPCM) format->mBytesPerFrame = 1;
        };
        if (refused) {
            script().beforeFormatInfo = [&] {
                // One recorded query means that the second is about to be answered; refusing the
                // first would stop Create too early to test this case.
                if (platform().formatQueries.size() == 1) script().formatInfoStatus = -1;
            };
        }
        CCafFileConvert converter;
        EXPECT_FALSE(converter.Create("/qora-unit/out.caf", 44100.0, 1, 7));
        // The whole list is compared: not even the name's string has been made when Create gives
        // up.
        EXPECT_EQ(calls(), (Calls{"AudioFormatGetProperty", "AudioFormatGetProperty"}));
    }
}

TEST_F(CafConverterTest, RefusedFormatInformationTouchesNothing) {
    // The status holds from the first query on, so Create stops at the stored format and does not
    // get to ask about the host's PCM.
    script().formatInfoStatus = -1;
    {
        CCafFileConvert converter;
        EXPECT_FALSE(converter.Create("/qora-unit/out.caf", 44100.0, 2, 16));
    }
    // Compared after the converter is gone, so its destructor must not have called the platform
    // either.
    EXPECT_EQ(calls(), (Calls{"AudioFormatGetProperty"}));
}

TEST_F(CafConverterTest, DataProcLeavesTheBytesAlone) {
    CCafFileConvert converter;
    ASSERT_TRUE(converter.Create("/qora-unit/out.caf", 44100.0, 2, 16));
    unsigned char frames[] = {1, 2, 3, 4, 5};
    EXPECT_TRUE(converter.DataProc(frames, sizeof frames));
    EXPECT_EQ(std::memcmp(frames, "\1\2\3\4\5", 5), 0);
    // A null pointer with a length of 100 would crash if the bytes were read, so success shows
    // that they are not.
    EXPECT_TRUE(converter.DataProc(nullptr, 100));
}

}  // namespace
