// qoraconv: a command-line host for the plug-in. It loads the library with
// dlopen, as an application does, and uses nothing but the public header.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "tools/qoraconv/commands/ConvertCommand.h"
#include "tools/qoraconv/commands/DemoCommand.h"
#include "tools/qoraconv/commands/InfoCommand.h"
#include "tools/qoraconv/commands/ListCommand.h"
#include "tools/qoraconv/host/PluginHost.h"
#include "tools/qoraconv/writing/OutputChecks.h"
#include "tools/qoraconv/writing/OutputWriter.h"
#include "tools/qoraconv/writing/PartialOutputs.h"

namespace {

// Each command's part of the usage, so that `help CMD` and `CMD --help`
// print one.
struct CommandUsage {
    // Matched exactly by FindCommand, case included.
    const char* name;
    // Holds no newline, since Usage adds its own after each synopsis.
    const char* synopsis;
    // Printed as it stands, so each entry has to bring its own indentation and closing newline.
    const char* text;
};

// The order here is the order of the help output. An entry only makes a command known to the help:
// Run compares command names itself, so a new command needs a branch there as well.
const CommandUsage kCommands[] = {
    {"list", "qoraconv [--plugin PATH] list [--json]",
     "  list      the plug-in's formats, encoders and version (--json for scripts)\n"},
    {"convert", "qoraconv [--plugin PATH] convert [OPTIONS] IN... [-o OUT | -d DIR] [--format FORMAT]",
     "  convert   any file libsndfile reads, or a CAF or SD2 file the plug-in wrote, to CAF\n"
     "            (IMA 4:1 ADPCM) or SD2 through the plug-in, or to any format libsndfile\n"
     "            writes (wav, flac, aiff, w64, ...); the format comes from --format or the\n"
     "            extension of -o; with -d, or beside each input, the name is the input's\n"
     "            with the format's extension; an earlier output stays until the new one is whole\n"
     "    -o OUT             the output; - (or a name for standard output) streams wav, au,\n"
     "                       flac, ogg or raw to a pipe, any libsndfile format to a file\n"
     "    -d DIR             the directory of the outputs, made when missing\n"
     "    -b, --bits BITS    the output's sample size: 8, 16, 24, 32, or float where the format\n"
     "                       holds it (default: the input's; 24 for floating point and coded audio)\n"
     "    -j N               convert N files at once (default: one per core)\n"
     "    -n, --no-clobber   skip outputs that exist (default: replace them)\n"
     "    -q, --quiet        errors only: no progress or warnings\n"
     "    -v, --verbose      the plug-in's [ MSG ] lines on a terminal too\n"},
    {"info", "qoraconv info FILE...",
     "  info      rate, channels, format, codec, frames and duration of each file\n"},
    {"demo", "qoraconv [--plugin PATH] demo [--format caf|sd2] DIR",
     "  demo      a generated two-second test signal as DIR/demo.caf and DIR/demo.sd2;\n"
     "            DIR is made when missing\n"},
};

// The pointer leads into the static table and stays valid for the whole run. An empty name matches
// no entry and gives null, which Run relies on to print the general usage.
const CommandUsage* FindCommand(const std::string& name) {
    for (const CommandUsage& command : kCommands) {
        if (name == command.name) return &command;
    }
    return nullptr;
}

// With `only` set, one synopsis and its text are printed; with null, all synopses come first, then
// all texts, then the options common to the commands and the exit statuses.
void Usage(std::FILE* out, const CommandUsage* only = nullptr) {
    if (only) {
        std::fprintf(out, "usage: %s\n\n%s", only->synopsis, only->text);
        return;
    }
    // The first synopsis follows "usage: " and later ones seven spaces, so that they line up in
    // one column.
    const char* lead = "usage: ";
    for (const CommandUsage& command : kCommands) {
        std::fprintf(out, "%s%s\n", lead, command.synopsis);
        lead = "       ";
    }
    std::fprintf(out, "%sqoraconv help [COMMAND] | --help | --version\n\n", lead);
    for (const CommandUsage& command : kCommands) std::fputs(command.text, out);
    // This text is itself the format string, so a percent sign added to it would have to be
    // doubled.
    std::fprintf(out,
                 "  --plugin  load this plug-in instead of the one beside qoraconv\n"
                 "  --        ends the options: every later argument is a file name\n"
                 "  short options may share one word, as getopt reads them\n\n"
                 "exit status: 0 success, 1 a file could not be read or written, 2 usage error,\n"
                 "128+N stopped by signal N (its unfinished outputs removed)\n");
}

// The options whose value is the next word.
bool TakesValue(const std::string& option) {
    // SpelledOut and Run both ask this list, which keeps them agreed on which word is a value and
    // which an option. An option added here also needs its case in Run, where a value without one
    // would be read and dropped.
    for (const char* name : {"-o", "-d", "-j", "-b", "--plugin", "--format", "--bits"}) {
        if (option == name) return true;
    }
    return false;
}

// Short options combined ("-nqj4") spelled out one by one ("-n" "-q" "-j"
// "4"), as getopt reads them: an option that takes a value takes the rest.
std::vector<std::string> SpelledOut(int argc, char** argv) {
    std::vector<std::string> words;
    bool ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // Once "--" is seen the flag stays set, and later words pass through unsplit. The "--"
        // itself is passed on too, because Run has to see it to stop looking for options.
        ended = ended || word == "--";
        // A lone "-" has one character and counts as a plain word, not as an option without a
        // letter.
        if (ended || word.size() < 2 || word[0] != '-') {
            words.push_back(word);
            continue;
        }
        // An option's value is taken whole, as getopt takes it: "-o -x.caf".
        if (word[1] == '-') {
            words.push_back(word);
            // "--format caf" moves over as a pair, so a value that begins with a dash is not
            // split. "--format=caf" is not in the list as written, so the word after it is left
            // alone.
            if (TakesValue(word) && i + 1 < argc) words.push_back(argv[++i]);
            continue;
        }
        // For "-nqj4" this pushes "-n", then "-q", then "-j", and the rest, "4", as the value of
        // "-j". Nothing is looked up here, so an unknown letter becomes an option of its own that
        // Run refuses.
        for (std::size_t at = 1; at < word.size(); ++at) {
            const std::string option = std::string("-") + word[at];
            words.push_back(option);
            if (TakesValue(option)) {
                // In "-qo out.caf" the value is the next argument, and ++i keeps the outer loop
                // from visiting it again. With no argument left the option ends the list, and Run
                // reports the lacking value.
                if (at + 1 < word.size()) words.push_back(word.substr(at + 1));
                else if (i + 1 < argc) words.push_back(argv[++i]);
                break;
            }
        }
    }
    return words;
}

// Returns the usage status, so that a caller can report and leave in one statement.
int UsageError(const std::string& message) {
    std::fprintf(stderr, "qoraconv: %s\n", message.c_str());
    std::fprintf(stderr, "Try 'qoraconv --help'.\n");
    return 2;
}

// What was printed must have reached standard output: a full disk or a
// closed pipe is a failure like any other.
int FinishStandardOutput(int status) {
    // Cleared so that the reason printed below belongs to this flush and not to an earlier call.
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    // A flush can succeed although an earlier write failed; the stream's error flag still
    // remembers that one. Its errno is long overwritten by then, so the message gives no reason in
    // that case.
    if (flushed && !std::ferror(stdout)) return status;
    std::fprintf(stderr, "qoraconv: writing to standard output failed%s%s\n", flushed ? "" : ": ",
                 flushed ? "" : WriteFailureReason({}, errno).c_str());
    // A failure status from the command itself is kept; only a success turns into 1.
    return status == 0 ? 1 : status;
}

// The plug-in prints its "[ MSG ]" lines on the process's standard output;
// on a terminal they would hide progress and results, so they go nowhere
// unless --verbose asks for them. A pipe or a file keeps them.
void SilencePluginLines() {
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0) return;
    // Text still buffered must leave before the descriptor changes, or it would end in /dev/null.
    std::fflush(stdout);
    // The copy gets a number of 3 or more, clear of the standard streams, and is closed on exec.
    const int kept = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (kept < 0) {
        close(null);
        return;  // the lines stay rather than a stream being lost
    }
    // The copy is the one remaining way to the terminal once dup2 has replaced the descriptor, so
    // it is handed over first.
    KeepStandardOutput(kept);
    // This redirects the descriptor for the whole process, the loaded library included. The
    // descriptor from open is then superfluous and is closed.
    dup2(null, STDOUT_FILENO);
    close(null);
}

int Run(int argc, char** argv) {
    // The default, which a --plugin option replaces while the words are read.
    std::string pluginPath = PluginBesideExecutable();
    std::string command;
    std::vector<std::string> arguments;
    ConvertOptions convert;
    // Each --format is collected, because demo accepts several while convert refuses more than
    // one. That can be judged only after the loop, when the command is known.
    std::vector<std::string> formats;
    bool json = false, verbose = false, optionsEnded = false, help = false;
    const std::vector<std::string> words = SpelledOut(argc, argv);
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string argument = words[i];
        // "--name=value" stands for "--name value".
        std::string attached;
        bool hasAttached = false;
        // Splits at the first equals sign: "--plugin=/a=b" becomes "--plugin" and "/a=b". Short
        // options are not split this way, so "-o=x" arrives from SpelledOut as "-o" and "=x".
        if (!optionsEnded && argument.rfind("--", 0) == 0 && argument.find('=') != std::string::npos) {
            attached = argument.substr(argument.find('=') + 1);
            argument = argument.substr(0, argument.find('='));
            hasAttached = true;
        }
        auto value = [&](std::string* out) {
            // An attached value counts even when it is empty. Otherwise the next word is consumed,
            // whatever it looks like, by advancing the loop's own index.
            if (hasAttached) {
                *out = attached;
                return true;
            }
            if (i + 1 >= words.size()) return false;
            *out = words[++i];
            return true;
        };
        std::string text;
        // The first plain word names the command and later ones are its arguments, so options may
        // stand before, between or after them.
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
            // Only noted here, since the command it asks about may still follow; --version answers
            // at once.
            help = true;
        } else if (argument == "--version") {
            std::printf("qoraconv %s\n", QORA_VERSION);
            return FinishStandardOutput(0);
        } else if (TakesValue(argument)) {
            // For options that hold one value, a repeated option overwrites the earlier one;
            // --format adds to its list.
            if (!value(&text)) return UsageError(argument + " needs a value");
            if (argument == "--plugin") pluginPath = text;
            if (argument == "--format") formats.push_back(text);
            if (argument == "-o") convert.output = text;
            if (argument == "-d") convert.directory = text;
            if (argument == "-j") {
                char* end = nullptr;
                const long jobs = std::strtol(text.c_str(), &end, 10);
                // The test of `end` refuses trailing characters such as "4x". A number too large
                // for long comes back as the largest long, which the upper limit refuses, so the
                // cast below loses nothing.
                if (text.empty() || *end != '\0' || jobs <= 0 || jobs > 4096) return UsageError("-j needs a positive number");
                convert.jobs = unsigned(jobs);
            }
            if (argument == "-b" || argument == "--bits") {
                if (text == "float") {
                    convert.floating = true;
                } else if (text == "8" || text == "16" || text == "24" || text == "32") {
                    // The text is one of four known numbers by now, so stoul cannot throw.
                    convert.bits = unsigned(std::stoul(text));
                } else {
                    return UsageError(argument + " takes 8, 16, 24, 32 or float");
                }
            }
        } else if (hasAttached) {
            // Reached by long options outside TakesValue's list, so "--quiet=1" is refused rather
            // than read as "--quiet".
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

    // Help is settled before the plug-in is loaded and works without one.
    if (help || command == "help") {
        // "help CMD" and "CMD --help": that command's part alone.
        const std::string about = command == "help" ? (arguments.empty() ? std::string() : arguments[0]) : command;
        // No name at all gives null and the full usage; a name that is not in the table is an
        // error.
        const CommandUsage* only = FindCommand(about);
        if (!about.empty() && !only) return UsageError("no command " + about);
        Usage(stdout, only);
        return FinishStandardOutput(0);
    }
    // Handled before the plug-in is loaded, because ShowFilesInfo is given nothing but the file
    // names.
    if (command == "info") {
        if (arguments.empty()) return UsageError("info takes one file or more");
        return FinishStandardOutput(ShowFilesInfo(arguments));
    }
    // The command and its argument count are checked before loading, so that a mistyped command
    // ends with status 2 even when the plug-in cannot be loaded, which gives 1.
    if (command != "list" && command != "convert" && command != "demo") {
        return UsageError(command.empty() ? "no command given" : "unknown command " + command);
    }
    if (command == "list" && !arguments.empty()) return UsageError("list takes no arguments");
    if (command == "demo" && arguments.size() != 1) return UsageError("demo takes one output directory");
    if (command == "convert" && formats.size() > 1) return UsageError("convert takes one --format");
    // Has to come before Load, so that lines printed while the library loads are caught as well.
    // The listing keeps the real standard output.
    if (command != "list" && !verbose && isatty(STDOUT_FILENO)) SilencePluginLines();

    // Lives until Run returns, and so outlasts each command called with it below.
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
    // Empty means that no --format was given.
    convert.format = formats.empty() ? std::string() : formats[0];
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
