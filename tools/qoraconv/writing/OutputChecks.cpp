#include "tools/qoraconv/writing/OutputChecks.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "tools/qoraconv/files/PathNames.h"
#include "tools/qoraconv/host/WidePath.h"
#include "tools/qoraconv/writing/OutputWriter.h"
#include "tools/qoraconv/writing/WorkingNames.h"

namespace {

// The plug-in takes paths of at most this many bytes of UTF-8.
constexpr std::size_t kPluginPathLimit = 511;
constexpr std::size_t kNameLimit = NAME_MAX;

// Why the file at `file` cannot be replaced by a new one, as an errno value;
// 0 when nothing is there or nothing prevents it.
int ReplaceError(const std::string& file) {
    struct stat status, directory;
    if (lstat(file.c_str(), &status) != 0) return 0;
    const std::string directoryPath = DirectoryPart(file);
    if (access(directoryPath.c_str(), W_OK | X_OK) != 0) return errno;
    if (stat(directoryPath.c_str(), &directory) != 0) return errno;
    // In a sticky directory only the file's owner, the directory's or a
    // privileged process may replace it.
    const uid_t user = geteuid();
    if ((directory.st_mode & S_ISVTX) && user != 0 && status.st_uid != user && directory.st_uid != user) return EPERM;
    // An immutable or append-only file cannot be replaced, by anyone.
    if (S_ISREG(status.st_mode)) {
        const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        int flags = 0;
        const bool fixed = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL));
        if (fd >= 0) close(fd);
        if (fixed) return EPERM;
    }
    return 0;
}

std::string Absolute(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// Whether the file system that would hold `path` has no room left; a
// file system of no blocks at all (/proc) is not full.
bool OnAFullDisk(const std::string& path) {
    struct statvfs volume;
    return statvfs(DirectoryPart(path).c_str(), &volume) == 0 && volume.f_blocks > 0 && volume.f_bavail == 0;
}

const char kDiskFull[] = "the disk is full";

// Whether `file` is a name in /proc, or a link that leads into it through
// any links (/dev/stderr, /dev/fd/3): such a name stands for a descriptor of
// whichever process opens it, not for a file in a directory, and the link
// is the system's. Replacing it would replace it for every program.
bool LeadsIntoProc(std::string file) {
    for (int hop = 0; hop < 40; ++hop) {  // as many links as the system follows
        struct statfs volume;
        if (statfs(DirectoryPart(file).c_str(), &volume) == 0 && volume.f_type == PROC_SUPER_MAGIC) return true;
        char target[PATH_MAX];
        const ssize_t length = readlink(file.c_str(), target, sizeof target);
        if (length <= 0 || std::size_t(length) >= sizeof target) return false;
        const std::string next(target, std::size_t(length));
        file = next[0] == '/' ? next : JoinPath(DirectoryPart(file), next);
    }
    return false;
}

}  // namespace

std::string CreateObstacle(const std::string& path, const OutputKind& kind) {
    const std::string name = BaseName(path);
    const std::string directory = DirectoryPart(path);
    // A file under such a name is taken for one in passing, and cleared by
    // the next conversion or create in the directory once no one holds it.
    if (IsWorkingName(path)) {
        return "'" + name + "' is a name of the kind qoraconv and the plug-in give files in passing, which are "
               "cleared away: choose another name";
    }
    // The plug-in is given the working name beside the output, never the
    // output's own name, which may be any bytes.
    const std::size_t pluginPath = JoinPath(directory, BaseName(WorkingNameBeside(path))).size();
    if (kind.plugin && pluginPath > kPluginPathLimit) {
        return "the plug-in takes at most " + std::to_string(kPluginPathLimit) + " bytes of path, and its file in '" +
               directory + "' would have " + std::to_string(pluginPath) + ": use a shorter directory";
    }
    if (kind.plugin && !ValidUtf8(directory)) {
        return "the plug-in takes UTF-8 paths, and the directory '" + directory +
               "' is not valid UTF-8: use another directory (the output's own name may be any bytes)";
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
    // A FIFO, device or socket at the name is never replaced, nor a link to
    // one (/dev/stdout): what the name stands for is not a file of audio.
    // A link to a regular file is replaced by the new file, never written
    // through.
    for (const std::string& file : files) {
        if (LeadsIntoProc(file)) {
            return (file == path ? std::string("it") : "'" + file + "'") +
                   " stands for an open descriptor (a link into /proc), not for a file, and is never replaced: " +
                   "name the file itself, or -o - for standard output";
        }
        struct stat atName, target;
        if (lstat(file.c_str(), &atName) != 0) continue;
        if (S_ISLNK(atName.st_mode)) {
            if (stat(file.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) {
                return "'" + file + "' is a link to something that is not a regular file; only a link to a file is replaced";
            }
        } else if (!S_ISREG(atName.st_mode)) {
            return "'" + file + "' is not a regular file";
        }
    }
    struct stat status;
    if (stat(directory.c_str(), &status) != 0) return "the directory '" + directory + "' does not exist";
    if (!S_ISDIR(status.st_mode)) return "'" + directory + "' is not a directory";
    if (access(directory.c_str(), W_OK | X_OK) != 0) {
        return "the directory '" + directory + "' is not writable (" + std::strerror(errno) + ")";
    }
    for (const std::string& file : files) {
        const int error = ReplaceError(file);
        if (error != 0) return "an existing file '" + file + "' cannot be replaced (" + std::strerror(error) + ")";
    }
    return {};
}

std::string StreamObstacle(const OutputKind& kind) {
    const std::string format = kind.extension.substr(1);
    if (kind.plugin) {
        return "the plug-in writes " + format +
               " only as a file (it goes back to complete the file; SD2 is two files): name an output file";
    }
    struct stat status;
    if (fstat(StandardOutput(), &status) != 0) return std::strerror(errno);
    if (isatty(StandardOutput())) return "it is a terminal: redirect it to a file or a pipe";
    // RAW has no header to complete, and WAV is streamed with sizes that say
    // "to the end".
    if (AppendsOnly(StandardOutput()) && kind.sndfileFormat != SF_FORMAT_RAW && kind.sndfileFormat != SF_FORMAT_WAV) {
        return "it is a file opened for appending (>>), where libsndfile cannot go back to complete the " + format +
               " header: use wav or raw, or > instead of >>";
    }
    if (!S_ISREG(status.st_mode) && !StreamableFormat(kind.sndfileFormat)) {
        return "libsndfile cannot write " + format +
               " as a stream to a pipe: use wav, au, flac, ogg or raw, or redirect standard output to a file";
    }
    return {};
}

std::string CreateFailureReason(const std::string& path, const std::string& working, const OutputKind& kind,
                                const AudioShape& shape) {
    const std::string obstacle = CreateObstacle(path, kind);
    if (!obstacle.empty()) return obstacle;
    if (OnAFullDisk(working)) return kDiskFull;
    return "the plug-in does not write " + std::to_string(shape.channels) + " channels of " +
           std::to_string(shape.bits) + "-bit audio at " + std::to_string(shape.rate) + " Hz";
}

std::string WriteFailureReason(const std::string& path, int error) {
    // The failing call's errno is the reason; what the disk and the limits
    // look like afterwards can say something else (another program freed
    // space meanwhile, a file near the limit written by a short write).
    switch (error) {
        case 0:
            break;
        case ENOSPC:
            return kDiskFull;
        case EFBIG:
            return "the file-size limit was reached";
        case EDQUOT:
            return "the disk quota is exhausted";
        default:
            return std::strerror(error);
    }
    // No errno (the plug-in's writes report none): what the system shows now.
    if (!path.empty() && OnAFullDisk(path)) return kDiskFull;
    struct rlimit limit;
    struct stat status;
    if (!path.empty() && getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        stat(path.c_str(), &status) == 0 && rlim_t(status.st_size) + (1u << 20) > limit.rlim_cur) {
        return "the file-size limit was reached";
    }
    return "the write was refused, for no reason the system gives";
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
        if (job.kind.discard) continue;
        if (job.output == kStandardOutput) {
            const std::optional<FileIdentity> standardOutput = StandardOutputIdentity();
            const auto input = standardOutput ? inputs.find(*standardOutput) : inputs.end();
            if (input != inputs.end()) {
                conflicts.push_back("refusing to write standard output for '" + job.input + "': it is " + input->second);
            }
            continue;
        }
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
