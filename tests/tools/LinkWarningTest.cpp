// The warning for a replaced output whose earlier file had other names.
#include <gtest/gtest.h>

#include "tools/qoraconv/writing/LinkWarning.h"

namespace {

TEST(LinkWarning, NamesTheOutputAndCountsItsOtherLinks) {
    struct Case {
        std::uint64_t links;
        const char* warning;
    };
    for (const Case& c : {Case{0, ""}, Case{1, "'x.caf' has 1 other hard link, which keeps the earlier audio"},
                          Case{2, "'x.caf' has 2 other hard links, which keep the earlier audio"},
                          Case{65000, "'x.caf' has 65000 other hard links, which keep the earlier audio"}}) {
        EXPECT_EQ(LinkWarning("x.caf", c.links), c.warning);
    }
}

}  // namespace
