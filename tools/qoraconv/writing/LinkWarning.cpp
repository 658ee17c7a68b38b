/*
 * Words the warning in the singular for one remaining link and the plural for more, or returns
 * nothing.
 */
#include "tools/qoraconv/writing/LinkWarning.h"

std::string LinkWarning(const std::string& path, std::uint64_t otherLinks) {
    if (otherLinks == 0) return {};
    const bool one = otherLinks == 1;
    return "'" + path + "' has " + std::to_string(otherLinks) +
           (one ? " other hard link, which keeps" : " other hard links, which keep") + " the earlier audio";
}
