// A part of a test run in a child process, so that what it changes (limits,
// identities, a kill) stays there.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <functional>

namespace test_support {

// Runs `body` in a child process: its exit status, the negated signal that
// ended it, or INT_MIN when it could not be waited for. Output buffered
// before is flushed first, so that the child does not write it again.
inline int InChild(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) _exit(body());
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return INT_MIN;
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : INT_MIN;
}

}  // namespace test_support
