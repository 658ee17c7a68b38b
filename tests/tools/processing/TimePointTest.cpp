// --start and --duration as written: each spelling to its time, the frame
// it names at a rate exact by integer arithmetic, and text that is no time
// refused with a reason.
#include <gtest/gtest.h>

#include "tools/qoraconv/processing/TimePoint.h"

TEST(TimePoint, SpellingsNameTheirTimes) {
    struct Case {
        const char* text;
        std::uint64_t seconds;
        std::uint32_t nanoseconds;
    };
    const Case cases[] = {
        {"0", 0, 0},
        {"90", 90, 0},
        {"1.5", 1, 500000000},
        {"0.000000001", 0, 1},
        {"1:30", 90, 0},
        {"01:02:03", 3723, 0},
        {"0:00:01.25", 1, 250000000},
        {"100:00", 6000, 0},
        {"4000000000", 4000000000u, 0},
    };
    for (const Case& c : cases) {
        std::string error;
        const std::optional<TimePoint> time = ParseTimePoint(c.text, &error);
        ASSERT_TRUE(time) << c.text << ": " << error;
        EXPECT_EQ(time->seconds, c.seconds) << c.text;
        EXPECT_EQ(time->nanoseconds, c.nanoseconds) << c.text;
    }
}

TEST(TimePoint, TextThatIsNoTimeIsRefusedWithAReason) {
    for (const char* text : {"", "-1", "1.", ".5", "1e3", "1:2:3:4", "1:60", "1:00:75", "a", "1.5s", "1.0000000001",
                             "5000000000", "1::2", "1.2.3"}) {
        std::string error;
        EXPECT_FALSE(ParseTimePoint(text, &error)) << text;
        EXPECT_NE(error.find(text), std::string::npos) << text << ": " << error;
    }
}

TEST(TimePoint, FramesAreTheNearestAtTheRate) {
    struct Case {
        const char* text;
        std::int32_t rate;
        std::uint64_t frames;
    };
    const Case cases[] = {
        {"0.5", 44100, 22050},
        {"1:00:00", 48000, 172800000},
        {"0.00001", 44100, 0},           // 0.441 of a frame
        {"0.0000114", 44100, 1},         // 0.50274 of a frame
        {"0.5", 1, 1},                   // a half rounds up
        {"0.000000001", 2147483647, 2},  // 2.147 frames
        {"4294967295.999999999", 768000, 4294967295ull * 768000 + 768000},
    };
    for (const Case& c : cases) {
        std::string error;
        const std::optional<TimePoint> time = ParseTimePoint(c.text, &error);
        ASSERT_TRUE(time) << c.text;
        EXPECT_EQ(time->FramesAt(c.rate), c.frames) << c.text << " at " << c.rate;
    }
}
