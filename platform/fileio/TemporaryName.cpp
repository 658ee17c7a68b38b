#include "platform/fileio/TemporaryName.h"

#include <unistd.h>

#include <atomic>

namespace platform {

std::string TemporaryName() {
    // One counter for every user, so that no two names in flight coincide.
    static std::atomic<unsigned> counter{0};
    return ".qora-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

}  // namespace platform
