#include "tools/qoraconv/files/Directories.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

std::string AbsoluteDirectory(const std::string& directory) {
    char resolved[PATH_MAX];
    if (!realpath(directory.empty() ? "." : directory.c_str(), resolved)) return {};
    struct stat status;
    if (stat(resolved, &status) != 0 || !S_ISDIR(status.st_mode)) return {};
    return resolved;
}

std::string MakeDirectories(const std::string& directory, std::string* error) {
    for (std::size_t slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
        const std::string part = directory.substr(0, slash);
        if (!part.empty() && mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            *error = "cannot create '" + part + "': " + std::strerror(errno);
            return {};
        }
        if (slash == std::string::npos) break;
    }
    const std::string absolute = AbsoluteDirectory(directory);
    if (absolute.empty()) *error = "'" + directory + "' is not a directory";
    return absolute;
}
