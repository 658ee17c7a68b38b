// qoraconv: a command-line host for the plug-in. It loads the library with
// dlopen, as an application does, and uses nothing but the public header.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "tools/qoraconv/commands/ConvertCommand.h"
#include "tools/qoraconv/commands/DemoCommand.h"
#include "tools/qoraconv/commands/InfoCommand.h"
#include "tools/qoraconv/commands/ListCommand.h"
#include "tools/qoraconv/host/PluginHost.h"
#include "tools/qoraconv/writing/PartialOutputs.h"

namespace {

void Usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: qoraconv [--plugin PATH] list [--json]\n"
                 "       qoraconv [--plugin PATH] convert [OPTIONS] IN... [-o OUT | -d DIR] [--format FORMAT]\n"
                 "       qoraconv info FILE\n"
                 "       qoraconv [--plugin PATH] demo [--format caf|sd2] DIR\n"
                 "       qoraconv help | --help | --version\n\n"
                 "  list      the plug-in's formats, encoders and version (--json for scripts)\n"
                 "  convert   any file libsndfile reads, or a CAF or SD2 file the plug-in wrote, to CAF\n"
                 "            (IMA 4:1 ADPCM) or SD2 through the plug-in, or to any format libsndfile\n"
                 "            writes (wav, flac, aiff, w64, ...); the format comes from --format or the\n"
                 "            extension of -o; with -d, or beside each input, the name is the input's\n"
                 "            with the format's extension\n"
                 "    -j N      convert N files at once (default: one per core)\n"
                 "    -n, --no-clobber   skip outputs that exist (default: overwrite them)\n"
                 "    -q, --quiet        errors only: no progress, warnings or plug-in lines on a terminal\n"
                 "    -v, --verbose      keep the plug-in's [ MSG ] lines even with --quiet\n"
                 "  info      rate, channels, format, codec, frames and duration of a CAF or SD2 file\n"
                 "  demo      a generated two-second test signal as DIR/demo.caf and DIR/demo.sd2\n"
                 "  --plugin  load this plug-in instead of the one beside qoraconv\n"
                 "  --        ends the options: every later argument is a file name\n\n"
                 "exit status: 0 success, 1 a file could not be read or written, 2 usage error,\n"
                 "128+N stopped by signal N (its unfinished outputs removed)\n");
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "qoraconv: %s\n", message.c_str());
    std::fprintf(stderr, "Try 'qoraconv --help'.\n");
    return 2;
}

// What was printed must have reached standard output: a full disk or a
// closed pipe is a failure like any other.
int FinishStandardOutput(int status) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && !std::ferror(stdout)) return status;
    std::fprintf(stderr, "qoraconv: writing to standard output failed%s%s\n", flushed ? "" : ": ",
                 flushed ? "" : std::strerror(errno));
    return status == 0 ? 1 : status;
}

// The plug-in prints its "[ MSG ]" lines on the process's standard output;
// a quiet run on a terminal sends them nowhere.
void SilencePluginLines() {
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0) return;
    std::fflush(stdout);
    dup2(null, STDOUT_FILENO);
    close(null);
}

int Run(int argc, char** argv) {
    std::string pluginPath = PluginBesideExecutable();
    std::string command;
    std::vector<std::string> arguments;
    ConvertOptions convert;
    std::vector<std::string> formats;
    bool json = false, verbose = false, optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        // "--name=value" and "-jN" stand for "--name value" and "-j N".
        std::string attached;
        bool hasAttached = false;
        if (!optionsEnded && argument.rfind("--", 0) == 0 && argument.find('=') != std::string::npos) {
            attached = argument.substr(argument.find('=') + 1);
            argument = argument.substr(0, argument.find('='));
            hasAttached = true;
        } else if (!optionsEnded && argument.size() > 2 && argument[0] == '-' && argument[1] != '-' &&
                   std::strchr("ojd", argument[1])) {
            attached = argument.substr(2);
            argument = argument.substr(0, 2);
            hasAttached = true;
        }
        auto value = [&](std::string* out) {
            if (hasAttached) {
                *out = attached;
                return true;
            }
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string text;
        if (optionsEnded || argument == "-" || argument.empty() || argument[0] != '-') {
            if (command.empty()) {
                command = argument;
            } else {
                arguments.push_back(argument);
            }
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--help" || argument == "-h") {
            Usage(stdout);
            return FinishStandardOutput(0);
        } else if (argument == "--version") {
            std::printf("qoraconv %s\n", QORA_VERSION);
            return FinishStandardOutput(0);
        } else if (argument == "--plugin" || argument == "--format" || argument == "-o" || argument == "-d" ||
                   argument == "-j") {
            if (!value(&text)) return UsageError(argument + " needs a value");
            if (argument == "--plugin") pluginPath = text;
            if (argument == "--format") formats.push_back(text);
            if (argument == "-o") convert.output = text;
            if (argument == "-d") convert.directory = text;
            if (argument == "-j") {
                char* end = nullptr;
                const long jobs = std::strtol(text.c_str(), &end, 10);
                if (text.empty() || *end != '\0' || jobs <= 0 || jobs > 4096) return UsageError("-j needs a positive number");
                convert.jobs = unsigned(jobs);
            }
        } else if (hasAttached) {
            return UsageError(argument + " takes no value");
        } else if (argument == "--quiet" || argument == "-q") {
            convert.quiet = true;
        } else if (argument == "--verbose" || argument == "-v") {
            verbose = true;
        } else if (argument == "--no-clobber" || argument == "-n") {
            convert.noClobber = true;
        } else if (argument == "--json") {
            json = true;
        } else {
            return UsageError("unknown option " + argument);
        }
    }

    if (command == "help") {
        Usage(stdout);
        return FinishStandardOutput(0);
    }
    if (command == "info") {
        if (arguments.size() != 1) return UsageError("info takes one file");
        return FinishStandardOutput(ShowFileInfo(arguments[0]));
    }
    if (command != "list" && command != "convert" && command != "demo") {
        return UsageError(command.empty() ? "no command given" : "unknown command " + command);
    }
    if (command == "list" && !arguments.empty()) return UsageError("list takes no arguments");
    if (command == "demo" && arguments.size() != 1) return UsageError("demo takes one output directory");
    if (command == "convert" && formats.size() > 1) return UsageError("convert takes one --format");
    if (command != "list" && convert.quiet && !verbose && isatty(STDOUT_FILENO)) SilencePluginLines();

    PluginHost plugin;
    std::string error;
    if (!plugin.Load(pluginPath, &error)) {
        std::fprintf(stderr, "qoraconv: %s\n", error.c_str());
        return 1;
    }
    if (command == "list") return FinishStandardOutput(ListCatalogue(plugin, json));
    if (command == "demo") {
        return FinishStandardOutput(WriteDemoFiles(plugin, arguments[0],
                                                   formats.empty() ? std::vector<std::string>{"caf", "sd2"} : formats));
    }
    convert.format = formats.empty() ? std::string() : formats[0];
    convert.inputs = arguments;
    return FinishStandardOutput(ConvertFiles(plugin, convert));
}

}  // namespace

int main(int argc, char** argv) {
    InstallSignalHandling();
    // Nothing is thrown on purpose; out of memory ends with a message and a
    // failure status, never an abort. Each conversion catches its own, with
    // its output removed on the way.
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "qoraconv: out of memory\n");
    } catch (const std::exception& exception) {
        std::fprintf(stderr, "qoraconv: %s\n", exception.what());
    }
    return 1;
}
