// Unit tests run against the recording platform double, reset for each test.
#pragma once

#include <gtest/gtest.h>

#include "tests/double/PlatformDouble.h"

class WithPlatformDouble : public testing::Test {
protected:
    void SetUp() override { platform_double::Reset(); }
    platform_double::State& platform() { return platform_double::Platform(); }
    platform_double::Script& script() { return platform_double::Platform().script; }
    const std::vector<std::string>& calls() { return platform_double::Platform().calls; }
};
