/*
 * Holds qoraconv's help text in one table and prints it to the stream the caller gives. Each row
 * pairs a command's name with its synopsis and its description, and both the check of a name and
 * the printing look rows up through the same search. A name found in the table prints that row
 * alone; otherwise every synopsis comes first, then every description, then the notes that apply
 * to all commands. Nothing here changes after start-up, so the calls may come in any order.
 */
#include "tools/qoraconv/options/Usage.h"

namespace {

// The synopsis carries no "usage: " and no newline, since the printing adds both; the text is
// printed as it stands and so brings its own indentation and final newline.
struct CommandUsage {
    const char* name;
    const char* synopsis;
    const char* text;
};

// The order of the rows is the order of the printed usage. A row added here is at once accepted by
// IsCommand and shown in the help, but its options still have to be parsed elsewhere.
const CommandUsage kCommands[] = {
    {"list", "qoraconv [--plugin PATH] list [--json]",
     "  list      the plug-in's formats, encoders and version (--json for scripts)\n"},
    {"convert", "qoraconv [--plugin PATH] convert [OPTIONS] IN... [-o OUT | -d DIR] [-f FORMAT]",
     "  convert   any file libsndfile reads, or a CAF or SD2 file the plug-in wrote, to CAF\n"
     "            (IMA 4:1 ADPCM) or SD2 through the plug-in, or to any format libsndfile\n"
     "            writes (wav, flac, aiff, w64, ...); the format comes from -f or the\n"
     "            extension of -o; with -d, or beside each input, the name is the input's\n"
     "            with the format's extension; an earlier output stays until the new one is whole;\n"
     "            every input and output is checked before anything is written\n"
     "    -o OUT             the output; - (or a name for standard output) streams wav, au,\n"
     "                       flac, ogg or raw to a pipe, any libsndfile format to a file;\n"
     "                       /dev/null: decode and convert, and keep nothing\n"
     "    -d DIR             the directory of the outputs, made when missing\n"
     "    -f, --format FORMAT  caf, sd2, a format libsndfile writes, or null: decode and\n"
     "                       convert, keep nothing, and report as usual\n"
     "    -b, --bits BITS    the output's sample size: 8, 16, 24, 32, or float where the format\n"
     "                       holds it (default: the input's; 24 for floating point and coded audio);\n"
     "                       a narrower one is dithered; mp3 and opus, where libsndfile codes\n"
     "                       them, take none\n"
     "    -r, --rate RATE    resample to RATE Hz, 1000 to 768000 (libsoxr, very high quality)\n"
     "    -c, --channels N   1: the channels' average; 2: mono copied or 5.1 mixed down\n"
     "    --start TIME       begin at TIME: seconds or [[hh:]mm:]ss[.frac], exact to the frame\n"
     "    --duration TIME    keep TIME of audio at most, in the same spellings\n"
     "    --no-dither        round where bits are dropped, instead of triangular dither\n"
     "    -j N               convert N files at once, 1 to 4096 (default: one per core)\n"
     "    -n, --no-clobber   skip outputs that exist (default: replace them)\n"
     "    -q, --quiet        errors only: no progress, report, warnings or plug-in lines\n"
     "    -v, --verbose      the plug-in's [ MSG ] lines on a terminal too (with -q: on\n"
     "                       standard error)\n"},
    {"info", "qoraconv info [--json] FILE...",
     "  info      rate, channels, format, codec, sample size, frames and duration of each\n"
     "            file, the frames marked where they are an estimate (Ogg, MP3); --json:\n"
     "            one array of objects, one a file\n"},
    {"demo", "qoraconv [--plugin PATH] demo [-q] [-f caf|sd2] DIR",
     "  demo      a generated two-second test signal as DIR/demo.caf and DIR/demo.sd2;\n"
     "            DIR is made when missing\n"},
};

// Compares whole names, case included, so "conv" and "List" find nothing. The pointer leads into
// the constant table and stays valid for the whole run.
const CommandUsage* FindCommand(const std::string& name) {
    for (const CommandUsage& command : kCommands) {
        if (name == command.name) return &command;
    }
    return nullptr;
}

}  // namespace

// False for "help" as well as for "", as neither has a row in the table.
bool IsCommand(const std::string& command) { return FindCommand(command) != nullptr; }

void PrintUsage(std::FILE* out, const std::string& command) {
    // An unknown name falls through to the whole usage just as an empty one does, so a caller that
    // wants to reject it has to ask IsCommand first.
    if (const CommandUsage* only = FindCommand(command)) {
        std::fprintf(out, "usage: %s\n\n%s", only->synopsis, only->text);
        return;
    }
    // Only the first synopsis gets the word; the later ones get seven spaces, the width of "usage:
    // ", so that they line up beneath it.
    const char* lead = "usage: ";
    for (const CommandUsage& each : kCommands) {
        std::fprintf(out, "%s%s\n", lead, each.synopsis);
        lead = "       ";
    }
    // Written by hand because help, --help and --version are not rows of the table.
    std::fprintf(out, "%sqoraconv help [COMMAND] | --help | --version\n\n", lead);
    for (const CommandUsage& each : kCommands) std::fputs(each.text, out);
    // This text is itself the format string, unlike the table's, so a percent sign added to it
    // must be doubled.
    std::fprintf(out,
                 "  --plugin  load this plug-in instead of the one beside qoraconv\n"
                 "  --        ends the options: every later argument is a file name\n"
                 "  each command takes only its own options; short options may share one word,\n"
                 "  and long ones be shortened, as getopt reads them\n\n"
                 "exit status: 0 success, 1 a file could not be read or written, 2 usage error\n"
                 "(nothing is made), 128+N stopped by signal N (its unfinished outputs removed),\n"
                 "141 standard output's reader went away, as for a program ended by SIGPIPE\n");
}
