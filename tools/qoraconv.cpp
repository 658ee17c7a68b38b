// qoraconv: a command-line host for the plug-in. It loads the library with
// dlopen, as an application does, and uses nothing but the public header.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/ConvertCommand.h"
#include "tools/DemoCommand.h"
#include "tools/InfoCommand.h"
#include "tools/ListCommand.h"
#include "tools/PluginHost.h"

namespace {

// The caller picks the stream: requested help goes to standard output, where it can be piped, and
// help after a mistake goes to standard error.
void Usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: qoraconv [--plugin PATH] list [--json]\n"
                 "       qoraconv [--plugin PATH] convert IN... [-o OUT | -d DIR] [--format caf|sd2] [-j N] [--quiet]\n"
                 "       qoraconv info FILE\n"
                 "       qoraconv [--plugin PATH] demo [--format caf|sd2] DIR\n"
                 "       qoraconv --help | --version\n\n"
                 "  list      the plug-in's formats, encoders and version (--json for scripts)\n"
                 "  convert   any file libsndfile reads to CAF (IMA 4:1 ADPCM) or SD2; the format comes from\n"
                 "            --format or the extension of -o; with -d, or beside each input, the name is\n"
                 "            the input's with the format's extension; -j converts N files at once\n"
                 "            (default: one per core); --quiet shows errors only\n"
                 "  info      rate, channels, format, frames and duration of a CAF or SD2 file\n"
                 "  demo      a generated two-second test signal as DIR/demo.caf and DIR/demo.sd2\n"
                 "  --plugin  load this plug-in instead of the one beside qoraconv\n");
}

// Returns 2, so that scripts can tell a wrong command line from the 1 that main returns when the
// plug-in does not load.
int UsageError(const std::string& message) {
    std::fprintf(stderr, "qoraconv: %s\n", message.c_str());
    Usage(stderr);
    return 2;
}

}  // namespace

// Reads the whole command line before running anything, so options may stand before or after the
// command.
int main(int argc, char** argv) {
    std::string pluginPath = PluginBesideExecutable();
    std::string command;
    std::vector<std::string> arguments;
    ConvertOptions convert;
    std::vector<std::string> formats;
    bool json = false;
    // An option that needs a value matches its branch only when another argument follows. A
    // trailing "-o" therefore falls through to the unknown option branch instead of reading past
    // the end of argv.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--help" || argument == "-h") {
            Usage(stdout);
            return 0;
        } else if (argument == "--version") {
            std::printf("qoraconv %s\n", QORA_VERSION);
            return 0;
        } else if (argument == "--plugin" && hasValue) {
            // Advancing i here consumes the value, so the loop does not see it again as an
            // argument; it may therefore start with a dash itself.
            pluginPath = argv[++i];
        } else if (argument == "--format" && hasValue) {
            // Formats are collected, not overwritten, because demo accepts several; convert checks
            // for more than one further down.
            formats.push_back(argv[++i]);
        } else if (argument == "-o" && hasValue) {
            convert.output = argv[++i];
        } else if (argument == "-d" && hasValue) {
            convert.directory = argv[++i];
        } else if (argument == "-j" && hasValue) {
            const int jobs = std::atoi(argv[++i]);
            // atoi gives 0 for text without a leading number, so "-j abc" is refused here together
            // with "-j 0" and "-j -2".
            if (jobs <= 0) return UsageError("-j needs a positive number");
            convert.jobs = unsigned(jobs);
        } else if (argument == "--quiet" || argument == "-q") {
            convert.quiet = true;
        } else if (argument == "--json") {
            json = true;
        } else if (!argument.empty() && argument[0] == '-' && argument != "-") {
            // A lone "-" is no option and passes on as a plain argument.
            return UsageError("unknown option " + argument);
        } else if (command.empty()) {
            command = argument;
        } else {
            arguments.push_back(argument);
        }
    }

    // Handled before the plug-in is loaded, so info works without one.
    if (command == "info") {
        if (arguments.size() != 1) return UsageError("info takes one file");
        return ShowFileInfo(arguments[0]);
    }
    // Checked before loading, so that a mistyped command is reported as such and not hidden behind
    // a plug-in that fails to load.
    if (command != "list" && command != "convert" && command != "demo") {
        return UsageError(command.empty() ? "no command given" : "unknown command " + command);
    }
    // Lives until main returns, and so outlasts the commands that borrow it by reference.
    PluginHost plugin;
    std::string error;
    if (!plugin.Load(pluginPath, &error)) {
        std::fprintf(stderr, "qoraconv: %s\n", error.c_str());
        return 1;
    }
    if (command == "list") return ListCatalogue(plugin, json);
    if (command == "demo") {
        if (arguments.size() != 1) return UsageError("demo takes one output directory");
        return WriteDemoFiles(plugin, arguments[0], formats.empty() ? std::vector<std::string>{"caf", "sd2"} : formats);
    }
    if (formats.size() > 1) return UsageError("convert takes one --format");
    convert.format = formats.empty() ? std::string() : formats[0];
    convert.inputs = arguments;
    return ConvertFiles(plugin, convert);
}
