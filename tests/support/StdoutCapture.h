// Everything written to standard output while a capture lives.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace test_support {

class StdoutCapture {
public:
    StdoutCapture() {
        std::fflush(stdout);
        testing::internal::CaptureStdout();
    }
    ~StdoutCapture() {
        if (!m_taken) testing::internal::GetCapturedStdout();
    }
    std::string Take() {
        std::fflush(stdout);
        m_taken = true;
        return testing::internal::GetCapturedStdout();
    }

private:
    bool m_taken = false;
};

}  // namespace test_support
