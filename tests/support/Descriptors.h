// How many descriptors this process holds open, counted from /proc.
#pragma once

#include <dirent.h>

namespace test_support {

// The listing's own descriptor is counted too, the same in every call.
inline int OpenDescriptors() {
    int count = 0;
    if (DIR* listing = opendir("/proc/self/fd")) {
        while (readdir(listing)) ++count;
        closedir(listing);
    }
    return count;
}

}  // namespace test_support
