// A test that cannot run says why. On a developer's machine it is skipped;
// in CI (CI set to anything but "false" or "0") it fails, for CI must not
// pass on less than it claims. A part a build leaves out by design (a cross
// build starts none of the build machine's programs) is skipped everywhere,
// its reason marked so that the test command's summary tells the two apart.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace test_support {

inline bool InContinuousIntegration() {
    const char* ci = std::getenv("CI");
    return ci && *ci && std::strcmp(ci, "false") != 0 && std::strcmp(ci, "0") != 0;
}

// The start of the reason of a skip that is intended.
constexpr const char kByDesign[] = "by design: ";

}  // namespace test_support

// Ends the test: skipped with the reason, or failed in CI.
#define QORA_CANNOT_RUN(reason)                                                       \
    do {                                                                              \
        if (::test_support::InContinuousIntegration()) FAIL() << "cannot run in CI: " << reason; \
        GTEST_SKIP() << reason;                                                       \
    } while (0)

// Ends the test as skipped, in CI too: this build has no such part.
#define QORA_ABSENT_BY_DESIGN(reason) GTEST_SKIP() << ::test_support::kByDesign << reason
