/*
 * Explains why a path named .sd2 cannot be read as SD2, judging by the resource fork file that
 * belongs to it. Sd2ForkProblem returns nothing for other extensions or when the fork parses;
 * otherwise it narrows the failure down to a sentence, on which OpenSd2 refuses the file.
 */
#include "tools/qoraconv/reading/Sd2ForkCheck.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "tools/qoraconv/files/FileHead.h"
#include "tools/qoraconv/files/PathNames.h"
#include "tools/readers/Sd2Reader.h"

bool HasSd2Extension(const std::string& path) {
    const std::string extension = Extension(path);
    // Setting bit 0x20 lowers ASCII capitals, so .SD2 and .Sd2 match too.
    return extension.size() == 4 && extension[0] == '.' && (extension[1] | 0x20) == 's' &&
           (extension[2] | 0x20) == 'd' && extension[3] == '2';
}

std::string Sd2ForkProblem(const std::string& path) {
    if (!HasSd2Extension(path)) return {};
    const std::string forkPath = Sd2SidecarPath(path);
    const readers::Sd2Sidecar fork = readers::ParseSd2Sidecar(ReadHead(forkPath, kHeadBytes));
    if (fork.valid) return {};
    const std::string name = BaseName(path);
    // "._song.sd2" given itself: the fork of "song.sd2", which is what is meant.
    if (name.rfind("._", 0) == 0 && name.size() > 2) {
        const readers::Sd2Sidecar itself = readers::ParseSd2Sidecar(ReadHead(path, kHeadBytes));
        if (itself.valid) {
            // The directory stays and the two leading characters go: dir/._song.sd2 gives
            // dir/song.sd2.
            const std::string dataFile = path.substr(0, path.size() - name.size()) + name.substr(2);
            return "it is the resource fork of '" + dataFile + "', not audio: name the data file '" + dataFile + "'";
        }
    }
    struct stat status;
    // The fork has already failed to parse; stat only tells a file that cannot be reached from one
    // with other contents.
    if (stat(forkPath.c_str(), &status) != 0) {
        return "it has no SD2 resource fork beside it ('" + forkPath + "' is " +
               (errno == ENOENT ? std::string("missing") : "unreadable: " + std::string(std::strerror(errno))) +
               "); copy the data file and its fork together";
    }
    return "it has no SD2 resource fork beside it ('" + forkPath + "' is not a resource fork)";
}
