/*
 * Turns a directory name into an absolute path without links, creating it first where asked.
 * MakeDirectories makes each leading part in turn and leaves the final check to AbsoluteDirectory,
 * so both report failure as an empty string with a reason. Parents already made stay when a later
 * part fails.
 */
#include "tools/qoraconv/files/Directories.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

std::string AbsoluteDirectory(const std::string& directory, std::string* error) {
    const std::string named = directory.empty() ? "." : directory;
    const auto fail = [&](const std::string& reason) {
        if (error) *error = reason;
        return std::string();
    };
    char resolved[PATH_MAX];
    if (!realpath(named.c_str(), resolved)) {
        if (errno == ENOENT) return fail("output directory '" + named + "' does not exist");
        if (errno == ENAMETOOLONG) {
            return fail("the absolute path of output directory '" + named + "' is longer than the system takes (" +
                        std::to_string(PATH_MAX) + " bytes)");
        }
        return fail("output directory '" + named + "' cannot be reached: " + std::strerror(errno));
    }
    struct stat status;
    // realpath also accepts plain files, hence this test.
    if (stat(resolved, &status) != 0 || !S_ISDIR(status.st_mode)) return fail("'" + named + "' is not a directory");
    return resolved;
}

std::string MakeDirectories(const std::string& directory, std::string* error) {
    for (std::size_t slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
        const std::string part = directory.substr(0, slash);
        // For "/a/b" the parts are "/a" and "/a/b", the search starting after the root's slash.
        // EEXIST passes even where the name is a plain file; the next mkdir or the check at the
        // end then fails.
        if (!part.empty() && mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            *error = "cannot create '" + part + "': " + std::strerror(errno);
            return {};
        }
        if (slash == std::string::npos) break;
    }
    return AbsoluteDirectory(directory, error);
}
