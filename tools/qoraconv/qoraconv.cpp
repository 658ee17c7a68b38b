// qoraconv: a command-line host for the plug-in. It loads the library with
// dlopen, as an application does, and uses nothing but the public header.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "tools/qoraconv/commands/ConvertCommand.h"
#include "tools/qoraconv/commands/DemoCommand.h"
#include "tools/qoraconv/commands/InfoCommand.h"
#include "tools/qoraconv/commands/ListCommand.h"
#include "tools/qoraconv/files/ClosedPipe.h"
#include "tools/qoraconv/host/PluginHost.h"
#include "tools/qoraconv/options/CommandLine.h"
#include "tools/qoraconv/options/Usage.h"
#include "tools/qoraconv/writing/OutputChecks.h"
#include "tools/qoraconv/writing/OutputWriter.h"
#include "tools/qoraconv/writing/PartialOutputs.h"

namespace {

// Ends the process as a program that wrote to a closed pipe is ended: no
// message, and the status a shell gives it (128 + SIGPIPE).
[[noreturn]] void EndAsByClosedPipe() {
    std::fflush(stderr);
    std::signal(SIGPIPE, SIG_DFL);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
    std::raise(SIGPIPE);
    _exit(kClosedPipeStatus);
}

// Returns the usage status, so that a caller can report and leave in one statement.
int UsageError(const std::string& message) {
    std::fprintf(stderr, "qoraconv: %s\n", message.c_str());
    std::fprintf(stderr, "Try 'qoraconv --help'.\n");
    return 2;
}

// What was printed must have reached standard output: a full disk is a
// failure like any other; a pipe whose reader has gone ends the program as
// SIGPIPE would.
int FinishStandardOutput(int status) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const bool failed = !flushed || std::ferror(stdout);
    if (status == kClosedPipeStatus || (failed && (errno == EPIPE || ReaderGone(STDOUT_FILENO)))) EndAsByClosedPipe();
    if (!failed) return status;
    std::fprintf(stderr, "qoraconv: writing to standard output failed%s%s\n", flushed ? "" : ": ",
                 flushed ? "" : WriteFailureReason({}, errno).c_str());
    return status == 0 ? 1 : status;
}

// The plug-in prints its "[ MSG ]" lines on the process's standard output.
// They are no errors: under --quiet they go nowhere, or to standard error
// when --verbose asks for them too; on a terminal they would hide progress
// and results, so they go nowhere unless --verbose asks for them. Otherwise
// a pipe or a file keeps them. Standard output itself is kept aside for the
// audio streamed to it.
void RoutePluginLines(bool quiet, bool verbose) {
    int target = -1;
    if (quiet) {
        target = verbose ? dup(STDERR_FILENO) : open("/dev/null", O_WRONLY | O_CLOEXEC);
    } else if (!verbose && isatty(STDOUT_FILENO)) {
        target = open("/dev/null", O_WRONLY | O_CLOEXEC);
    } else {
        return;
    }
    if (target < 0) return;
    std::fflush(stdout);
    const int kept = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (kept < 0) {
        close(target);
        return;  // the lines stay rather than a stream being lost
    }
    KeepStandardOutput(kept);
    dup2(target, STDOUT_FILENO);
    close(target);
}

int Run(int argc, char** argv) {
    CommandLine line;
    std::string error;
    if (!ParseCommandLine(argc, argv, &line, &error)) return UsageError(error);
    if (line.version) {
        std::printf("qoraconv %s\n", QORA_VERSION);
        return FinishStandardOutput(0);
    }
    const std::string& command = line.command;
    const std::vector<std::string>& arguments = line.arguments;
    if (line.help || command == "help") {
        // "help CMD" and "CMD --help": that command's part alone.
        const std::string about = command == "help" ? (arguments.empty() ? std::string() : arguments[0]) : command;
        if (!about.empty() && !IsCommand(about)) return UsageError("no command " + about);
        if (command == "help" && arguments.size() > 1) return UsageError("help takes one command at most");
        PrintUsage(stdout, about);
        return FinishStandardOutput(0);
    }
    if (!IsCommand(command)) return UsageError(command.empty() ? "no command given" : "unknown command " + command);
    if (command == "info") {
        if (arguments.empty()) return UsageError("info takes one file or more");
        return FinishStandardOutput(ShowFilesInfo(arguments, line.json));
    }
    if (command == "list" && !arguments.empty()) return UsageError("list takes no arguments");
    if (command == "demo" && arguments.size() != 1) return UsageError("demo takes one output directory");
    if (command == "convert" && line.formats.size() > 1) return UsageError("convert takes one --format");
    if (command != "list") RoutePluginLines(line.convert.quiet, line.verbose);

    PluginHost plugin;
    if (!plugin.Load(line.pluginPath.empty() ? PluginBesideExecutable() : line.pluginPath, &error)) {
        std::fprintf(stderr, "qoraconv: %s\n", error.c_str());
        if (line.pluginPath.empty()) std::fprintf(stderr, "qoraconv: give the plug-in's path with --plugin PATH\n");
        return 1;
    }
    if (command == "list") return FinishStandardOutput(ListCatalogue(plugin, line.json));
    if (command == "demo") {
        return FinishStandardOutput(WriteDemoFiles(
            plugin, arguments[0], line.formats.empty() ? std::vector<std::string>{"caf", "sd2"} : line.formats,
            line.convert.quiet));
    }
    ConvertOptions convert = line.convert;
    convert.format = line.formats.empty() ? std::string() : line.formats[0];
    convert.inputs = arguments;
    return FinishStandardOutput(ConvertFiles(plugin, convert));
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before Run, so the handling is in place before a command can create an output.
    InstallSignalHandling();
    // Nothing is thrown on purpose; out of memory ends with a message and a
    // failure status, never an abort. Each conversion catches its own, with
    // its output removed on the way.
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        // The message is a literal, so no string has to be built when memory has run out. This
        // handler must stand before the general one, which would also match bad_alloc.
        std::fprintf(stderr, "qoraconv: out of memory\n");
    } catch (const std::exception& exception) {
        std::fprintf(stderr, "qoraconv: %s\n", exception.what());
    }
    return 1;
}
