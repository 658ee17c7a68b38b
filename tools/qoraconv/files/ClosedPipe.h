// A pipe whose reader has gone (`| head -c 1000`): the end of what it wanted,
// not a failure to report.
#pragma once

#include <poll.h>

// The status of a program ended by SIGPIPE, as a shell reports it.
constexpr int kClosedPipeStatus = 128 + 13;

// Whether `fd` is the writing end of a pipe or socket nobody reads any more.
inline bool ReaderGone(int fd) {
    struct pollfd watched = {fd, 0, 0};
    return poll(&watched, 1, 0) == 1 && (watched.revents & POLLERR);
}
