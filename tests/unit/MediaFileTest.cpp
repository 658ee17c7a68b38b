// The media-file functions as a host drives them, through the pointers of
// the catalogue, over the platform double.
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "QoraMacOS.h"
#include "tests/support/Allocation.h"
#include "tests/support/StdoutCapture.h"
#include "tests/unit/PlatformDoubleFixture.h"

using platform_double::AllReleased;
using test_support::StdoutCapture;

namespace {

const std::string kCreated = "[ MSG ] Create file convert success!\n";
const std::string kDestroyed = "[ MSG ] Destroy file convert success!\n";

// Copies the byte at the lowest address of the number 1: it is 1 where the low byte comes first
// and 0 where the high byte does.
bool LittleEndianHost() {
    const std::uint32_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// A parameter record followed by bytes that must never show.
struct ParamsWithTrailer {
    ParamsWithTrailer(FourCC code, std::int32_t rate, std::uint32_t channels, std::uint32_t bits)
        : storage(sizeof(EncodeParam) + 8, 'X') {
        params().fourCC = code;
        params().sampleRate = rate;
        params().channels = channels;
        params().bitsPerSample = bits;
    }
    // The record lives in the vector's buffer, so the reference is good only while this object
    // lives and storage is not resized.
    EncodeParam& params() { return *reinterpret_cast<EncodeParam*>(storage.data()); }
    std::vector<char> storage;
};

class MediaFileTest : public WithPlatformDouble {
protected:
    const FileFormat& format = GetFileFormats()[0];
    void* Create(const std::wstring& path, FourCC code, std::int32_t rate = 44100, std::uint32_t channels = 2,
                 std::uint32_t bits = 16) {
        // The record is gone when Create returns, so a handle used later cannot depend on the
        // caller's parameters staying alive.
        ParamsWithTrailer record(code, rate, channels, bits);
        return format.createMediaFile(path.c_str(), &record.params());
    }
    int Write(void* handle, void* data, std::uint32_t size, std::uint32_t kind = QORA_FRAME_KIND_AUDIO,
              int* reserved = nullptr) {
        MEDIA_FRAME frame;
        std::memset(&frame, 0, sizeof frame);
        frame.frameKind = kind;
        frame.data = data;
        frame.dataSize = size;
        return format.writeAudioPacket(handle, &frame, reserved);
    }
};

TEST_F(MediaFileTest, NoHandleForMissingArgumentsOrUnknownCodes) {
    ParamsWithTrailer caf(QORA_FOURCC_CAF, 44100, 2, 16);
    // Counted after the record is built, so that its own storage does not show up as a difference
    // at the end.
    const long allocations = test_support::LiveAllocations();
    StdoutCapture out;
    EXPECT_EQ(format.createMediaFile(nullptr, &caf.params()), nullptr);
    EXPECT_EQ(format.createMediaFile(L"/qora-unit/out.caf", nullptr), nullptr);
    FourCC textOrderCaf;
    std::memcpy(&textOrderCaf, "caf ", 4);  // matches only where the low byte comes first
    // Both branches give 0x63616620, the bytes of "caf " read high byte first. Where the low byte
    // comes first, the copied bytes would make 0x20666163, which is the real CAF code and would be
    // accepted.
    for (FourCC code : {FourCC(0), FourCC(0x12345678), LittleEndianHost() ? FourCC(0x63616620) : textOrderCaf}) {
        EXPECT_EQ(Create(L"/qora-unit/out.caf", code), nullptr) << std::hex << code;
    }
    EXPECT_EQ(out.Take(), "");
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(test_support::LiveAllocations(), allocations);
}

// The line shows the code's bytes in memory order, six decimals of the rate,
// and nothing that follows the code field.
TEST_F(MediaFileTest, PrintsTheParameterLineBeforeAnythingCanFail) {
    const bool little = LittleEndianHost();
    struct Line {
        FourCC code;
        std::int32_t rate;
        std::uint32_t channels, bits;
        std::string expected;
    };
    for (const Line& line :
         {Line{QORA_FOURCC_CAF, 44100, 2, 16,
               std::string("[ MSG ] FourCC = ") + (little ? "caf " : " fac") +
                   ", SampleRate = 44100.000000, Channels = 2, BitsPerSample = 16\n"},
          Line{QORA_FOURCC_SD2, 8000, 1, 24,
               std::string("[ MSG ] FourCC = ") + (little ? "sd2f" : "f2ds") +
                   ", SampleRate = 8000.000000, Channels = 1, BitsPerSample = 24\n"},
          Line{QORA_FOURCC_SD2, -44100, 6, 32,
               std::string("[ MSG ] FourCC = ") + (little ? "sd2f" : "f2ds") +
                   ", SampleRate = -44100.000000, Channels = 6, BitsPerSample = 32\n"}}) {
        platform_double::Reset();
        // Creation is refused, so the handle is null, yet the parameter line must already be out.
        script().createStatus = -1;
        StdoutCapture out;
        EXPECT_EQ(Create(L"/qora-unit/out", line.code, line.rate, line.channels, line.bits), nullptr);
        EXPECT_EQ(out.Take(), line.expected);
        EXPECT_TRUE(AllReleased());
    }
}

TEST_F(MediaFileTest, NegativeRateReachesTheConverterAsANegativeFloat) {
    void* handle = Create(L"/qora-unit/out.sd2", QORA_FOURCC_SD2, -8000);
    ASSERT_NE(handle, nullptr);
    // A rate taken as unsigned 32-bit on the way would arrive as 4294959296 instead of -8000.
    EXPECT_EQ(platform().creations.at(0).format.mSampleRate, -8000.0);
    format.closeMediaFile(handle, nullptr, nullptr);
}

TEST_F(MediaFileTest, WritesThroughTheHandleAndCompletesOnClose) {
    StdoutCapture out;
    void* handle = Create(L"/qora-unit/out.caf", QORA_FOURCC_CAF);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(platform().creations.at(0).fileType, kAudioFileCAFType);
    EXPECT_EQ(platform().creations.at(0).name, "out.caf");

    unsigned char frames[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    int reserved = 77;
    EXPECT_EQ(Write(handle, frames, sizeof frames, QORA_FRAME_KIND_AUDIO, &reserved), 10);
    EXPECT_EQ(reserved, 77);
    // Two channels of 16 bits make 4 bytes a frame, so 10 bytes hold 2 whole frames and the last 2
    // bytes are left out of the count; the result above is still the full 10.
    EXPECT_EQ(platform().writes.at(0).frames, 2u);
    EXPECT_EQ(platform().writes.at(0).data, frames);
    EXPECT_EQ(frames[0], 1) << "CAF frames go on unchanged";
    // An empty write is no error: it gives 0 and still reaches the converter, which is why 2
    // writes are expected below.
    EXPECT_EQ(Write(handle, frames, 0), 0);

    for (std::uint32_t kind : {0u, 1u, 2u, 4u}) EXPECT_EQ(Write(handle, frames, 4, kind), -1) << kind;
    EXPECT_EQ(format.writeAudioPacket(handle, nullptr, nullptr), -1);
    EXPECT_EQ(Write(nullptr, frames, 4), -1);
    EXPECT_EQ(platform().writes.size(), 2u) << "rejected frames reach no converter";

    script().writeStatus = -1;
    EXPECT_EQ(Write(handle, frames, 4), -1);
    script().writeStatus = 0;
    EXPECT_EQ(Write(handle, frames, 4), 4) << "the handle takes data after a failed write";

    bool called = false;
    // The callback is a plain function pointer, so the lambda may capture nothing; it reaches the
    // local flag through this static pointer.
    static bool* calledFlag;
    calledFlag = &called;
    format.closeMediaFile(
        handle,
        [](void*, unsigned, unsigned, unsigned) -> unsigned {
            *calledFlag = true;
            return 0;
        },
        nullptr);
    EXPECT_FALSE(called);
    format.closeMediaFile(nullptr, nullptr, nullptr);
    const std::string printed = out.Take();
    // Skips the parameter line. The rest must match exactly, so neither the failed writes nor
    // closing a null handle may print anything.
    EXPECT_EQ(printed.substr(printed.find('\n') + 1), kCreated + kDestroyed);
    EXPECT_TRUE(AllReleased());
}

TEST_F(MediaFileTest, Sd2FramesAreSwappedInTheHostsBuffer) {
    void* handle = Create(L"/qora-unit/out.sd2", QORA_FOURCC_SD2, 44100, 2, 16);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(platform().creations.at(0).fileType, kAudioFileSoundDesigner2Type);
    // Samples 0x1234 and 0x5678 with the low byte first. The swap to high byte first happens in
    // the caller's own array, so a host must not count on its data staying as it was.
    unsigned char frames[4] = {0x34, 0x12, 0x78, 0x56};
    EXPECT_EQ(Write(handle, frames, sizeof frames), 4);
    const unsigned char bigEndian[4] = {0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(std::memcmp(frames, bigEndian, 4), 0);
    format.closeMediaFile(handle, nullptr, nullptr);
    EXPECT_TRUE(AllReleased());
}

// The converters take 511 bytes of UTF-8 at most: a longer path gets no
// handle rather than a cut one naming another file.
TEST_F(MediaFileTest, PathsUpTo511BytesOfUtf8ReachTheConverterWhole) {
    const std::wstring directory = L"/qora-unit/";
    // The directory takes 11 bytes, the n's 498 and the accented letter 2, which makes exactly
    // 511.
    const std::wstring fits = directory + std::wstring(511 - directory.size() - 2, L'n') + L"\u00e9";
    void* handle = Create(fits, QORA_FOURCC_SD2);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(platform().creations.at(0).name.size(), 511 - directory.size());
    format.closeMediaFile(handle, nullptr, nullptr);

    // Clears the calls of the first session, or the empty list expected below could not hold.
    platform_double::Reset();
    // One more n makes 11 + 499 + 2 = 512 bytes but only 511 characters, so a check that counted
    // characters would let it through.
    const std::wstring tooLong = directory + std::wstring(511 - directory.size() - 1, L'n') + L"\u00e9";
    const long allocations = test_support::LiveAllocations();
    EXPECT_EQ(Create(tooLong, QORA_FOURCC_SD2), nullptr);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(test_support::LiveAllocations(), allocations) << "the converter is destroyed";
}

TEST_F(MediaFileTest, ValuesAboveTheUnicodeRangeBecomeReplacementCharacters) {
    // 0x110000 is one past the highest Unicode code point; wchar_t must be 32 bits wide to hold
    // it, as it is on macOS.
    const std::wstring path = std::wstring(L"/qora-unit/a") + wchar_t(0x110000) + L"b";
    void* handle = Create(path, QORA_FOURCC_CAF);
    ASSERT_NE(handle, nullptr);
    // EF BF BD is U+FFFD in UTF-8. The literal is split because b is a hex digit and would
    // otherwise be read into the last escape.
    EXPECT_EQ(platform().creations.at(0).name, "a\xEF\xBF\xBD" "b");
    format.closeMediaFile(handle, nullptr, nullptr);
}

TEST_F(MediaFileTest, FailedConstructionGivesNoHandle) {
    ParamsWithTrailer record(QORA_FOURCC_CAF, 44100, 2, 16);
    StdoutCapture out;
    void* handle;
    {
        test_support::FailNextAllocation fail;  // the converter's
        // Called directly and not through Create, whose path and record would allocate first and
        // take the failure meant for the converter.
        handle = format.createMediaFile(L"/qora-unit/out.caf", &record.params());
    }
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(out.Take().find("[ MSG ] FourCC = "), 0u) << "only the parameter line";
    EXPECT_TRUE(calls().empty());
}

// An exception from inside Create reaches the host, but the converter and
// everything it made are gone first.
TEST_F(MediaFileTest, ExceptionFromCreateDestroysTheConverterOnItsWayOut) {
    const long allocations = test_support::LiveAllocations();
    // This call comes after the file object is made, so the exception arrives with something to
    // dispose and a converter to free.
    script().throwAt = "ExtAudioFileSetProperty";
    bool threw = false;
    try {
        Create(L"/qora-unit/out.sd2", QORA_FOURCC_SD2);
    } catch (const std::bad_alloc&) {
        threw = true;
    }
    EXPECT_TRUE(threw);
    // Has to be asked before the reset below, which starts the double's records afresh.
    EXPECT_TRUE(AllReleased()) << "the file object was disposed";
    platform_double::Reset();  // drops the double's own records of the calls
    EXPECT_EQ(test_support::LiveAllocations(), allocations) << "the converter was freed";
}

}  // namespace
