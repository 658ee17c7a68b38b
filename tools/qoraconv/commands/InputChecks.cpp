/*
 * Decides whether convert may start, by trying each input before any output is made. InputProblem
 * tests from the cheapest question to the dearest: existence, file type, size, permission, and
 * last a real open by the audio reader. CheckInputs runs it over the whole list without stopping
 * at the first failure, so all the bad inputs are named in one run.
 */
#include "tools/qoraconv/commands/InputChecks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/qoraconv/reading/AudioSource.h"

namespace {

// libsndfile reads "-" as standard input.
const char kStandardInput[] = "-";

}  // namespace

std::string InputProblem(const std::string& path) {
    if (path == kStandardInput) return {};
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        // errno is saved because the lstat below may change it. When stat finds nothing but lstat
        // succeeds, the name is a link whose target is missing.
        const int error = errno;
        struct stat link;
        if (error == ENOENT && lstat(path.c_str(), &link) == 0) return "it is a link to nothing";
        return error == ENOENT ? "it does not exist" : std::strerror(error);
    }
    if (S_ISDIR(status.st_mode)) return "it is a directory";
    // Returns before the open: opening a FIFO can block until a writer comes, and reading from a
    // stream would use up its data.
    if (!S_ISREG(status.st_mode)) return {};
    if (status.st_size == 0) return "it is empty";
    // This open only asks the system for its own reason, such as a missing permission, before the
    // reader tries the file.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return "it cannot be opened (" + std::string(std::strerror(errno)) + ")";
    close(fd);
    std::string error;
    if (!OpenSource(path, &error)) return error;
    return {};
}

bool CheckInputs(const std::vector<std::string>& inputs, bool outputNamed) {
    bool ok = true;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string problem = InputProblem(inputs[i]);
        if (problem.empty()) continue;
        ok = false;
        std::fprintf(stderr, "qoraconv: cannot read input '%s': %s\n", inputs[i].c_str(), problem.c_str());
        // The habit of other converters: input, then output.
        struct stat status;
        // The hint needs an earlier input to convert, so a sole missing input never gets it.
        const bool last = i + 1 == inputs.size() && i > 0;
        if (last && !outputNamed && stat(inputs[i].c_str(), &status) != 0) {
            std::fprintf(stderr, "qoraconv: if '%s' is to be the output, name it with -o: -o %s\n", inputs[i].c_str(),
                         inputs[i].c_str());
        }
    }
    if (!ok) std::fprintf(stderr, "qoraconv: nothing was written: every input must be readable first\n");
    return ok;
}
