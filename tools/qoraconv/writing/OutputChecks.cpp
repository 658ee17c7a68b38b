#include "tools/qoraconv/writing/OutputChecks.h"

#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "tools/qoraconv/files/PathNames.h"

namespace {

// The plug-in takes paths of at most this many bytes of UTF-8.
constexpr std::size_t kPluginPathLimit = 511;
constexpr std::size_t kNameLimit = NAME_MAX;

// Why the file at `file` cannot be removed to make way for a new one, as an
// errno value; 0 when nothing is there or nothing prevents it.
int ReplaceError(const std::string& file) {
    struct stat status, directory;
    if (lstat(file.c_str(), &status) != 0) return 0;
    const std::string directoryPath = DirectoryPart(file);
    if (access(directoryPath.c_str(), W_OK | X_OK) != 0) return errno;
    if (stat(directoryPath.c_str(), &directory) != 0) return errno;
    // In a sticky directory only the file's owner, the directory's or a
    // privileged process may remove it.
    const uid_t user = geteuid();
    if ((directory.st_mode & S_ISVTX) && user != 0 && status.st_uid != user && directory.st_uid != user) return EPERM;
    return 0;
}

std::string Absolute(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// Whether the file system that would hold `path` has no room left.
bool OnAFullDisk(const std::string& path) {
    struct statvfs volume;
    return statvfs(DirectoryPart(path).c_str(), &volume) == 0 && volume.f_bavail == 0;
}

}  // namespace

std::string CreateObstacle(const std::string& path, const OutputKind& kind) {
    const std::string name = BaseName(path);
    if (kind.plugin && path.size() > kPluginPathLimit) {
        return "its absolute path is " + std::to_string(path.size()) + " bytes long, and the plug-in takes at most " +
               std::to_string(kPluginPathLimit) + ": use a shorter name or directory";
    }
    if (name.size() > kNameLimit) {
        return "its name is " + std::to_string(name.size()) + " bytes long; a name holds at most " +
               std::to_string(kNameLimit);
    }
    const std::vector<std::string> files = OutputFiles(path, kind);
    if (files.size() > 1 && BaseName(files[1]).size() > kNameLimit) {
        return "the name of its SD2 resource fork '" + BaseName(files[1]) + "' would be " +
               std::to_string(BaseName(files[1]).size()) + " bytes long; a name holds at most " +
               std::to_string(kNameLimit);
    }
    for (const std::string& file : files) {
        struct stat status;
        if (stat(file.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return "a directory stands at '" + file + "'";
    }
    // A FIFO, device or socket at the name is never replaced: the plug-in
    // refuses it, and libsndfile would write into it or wait on it, as on
    // one that a link at the name leads to (it writes through links).
    struct stat atName, target;
    const bool special = lstat(path.c_str(), &atName) == 0 && !S_ISREG(atName.st_mode) && !S_ISLNK(atName.st_mode);
    const bool specialTarget = !kind.plugin && stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode);
    if (special || specialTarget) return "'" + path + "' is not a regular file";
    const std::string directory = DirectoryPart(path);
    struct stat status;
    if (stat(directory.c_str(), &status) != 0) return "the directory '" + directory + "' does not exist";
    if (!S_ISDIR(status.st_mode)) return "'" + directory + "' is not a directory";
    if (access(directory.c_str(), W_OK | X_OK) != 0) {
        return "the directory '" + directory + "' is not writable (" + std::strerror(errno) + ")";
    }
    return {};
}

std::string CreateFailureReason(const std::string& path, const OutputKind& kind, const AudioShape& shape,
                                const std::vector<std::optional<FileIdentity>>& before) {
    const std::string obstacle = CreateObstacle(path, kind);
    if (!obstacle.empty()) return obstacle;
    if (OnAFullDisk(path)) return "disk full";
    const std::vector<std::string> files = OutputFiles(path, kind);
    if (NameIdentitiesOf(files) != before) return "another program is writing the same file";
    for (const std::string& file : files) {
        const int error = ReplaceError(file);
        if (error != 0) return "an existing file '" + file + "' cannot be replaced (" + std::strerror(error) + ")";
    }
    return "the plug-in does not write " + std::to_string(shape.channels) + " channels of " +
           std::to_string(shape.bits) + "-bit audio at " + std::to_string(shape.rate) + " Hz";
}

std::string WriteFailureReason(const std::string& path, int error) {
    if (OnAFullDisk(path)) return "disk full";
    struct rlimit limit;
    struct stat status;
    if (error == EFBIG || (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
                           stat(path.c_str(), &status) == 0 && rlim_t(status.st_size) + (1u << 20) > limit.rlim_cur)) {
        return "the file-size limit was reached";
    }
    if (error == ENOSPC || error == EDQUOT || error == EIO || error == EROFS) return std::strerror(error);
    return "write failed";
}

std::vector<std::string> BatchConflicts(const std::vector<ConversionJob>& jobs) {
    std::vector<std::string> conflicts;
    // Every input file, and the SD2 resource fork beside it, by identity.
    std::map<FileIdentity, std::string> inputs;
    for (const ConversionJob& job : jobs) {
        if (const auto identity = IdentityOf(job.input)) inputs.emplace(*identity, "the input '" + job.input + "'");
        if (const auto identity = IdentityOf(Sd2SidecarPath(job.input))) {
            inputs.emplace(*identity, "the resource fork of the input '" + job.input + "'");
        }
    }
    std::map<std::string, const ConversionJob*> byPath;
    std::map<FileIdentity, const ConversionJob*> byIdentity;
    for (const ConversionJob& job : jobs) {
        for (const std::string& file : OutputFiles(job.output, job.kind)) {
            const std::optional<FileIdentity> found = IdentityOf(file);
            if (found) {
                if (const auto input = inputs.find(*found); input != inputs.end()) {
                    conflicts.push_back("refusing to write '" + file + "' for '" + job.input + "': it is " +
                                        input->second);
                    break;
                }
            }
            const ConversionJob* other = nullptr;
            const std::string path = found ? Absolute(file) : file;
            if (const auto same = byPath.find(path); same != byPath.end()) other = same->second;
            if (found) {
                if (const auto same = byIdentity.find(*found); same != byIdentity.end()) other = same->second;
            }
            if (other) {
                conflicts.push_back(other->input == job.input
                                        ? "'" + job.input + "' is named twice: both would be written to '" + file + "'"
                                        : "'" + other->input + "' and '" + job.input + "' would both be written to '" +
                                              file + "'");
                break;
            }
            byPath.emplace(path, &job);
            if (found) byIdentity.emplace(*found, &job);
        }
    }
    return conflicts;
}
