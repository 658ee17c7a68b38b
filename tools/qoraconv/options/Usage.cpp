#include "tools/qoraconv/options/Usage.h"

namespace {

struct CommandUsage {
    const char* name;
    const char* synopsis;
    const char* text;
};

const CommandUsage kCommands[] = {
    {"list", "qoraconv [--plugin PATH] list [--json]",
     "  list      the plug-in's formats, encoders and version (--json for scripts)\n"},
    {"convert", "qoraconv [--plugin PATH] convert [OPTIONS] IN... [-o OUT | -d DIR] [-f FORMAT]",
     "  convert   any file libsndfile reads, or a CAF or SD2 file the plug-in wrote, to CAF\n"
     "            (IMA 4:1 ADPCM) or SD2 through the plug-in, or to any format libsndfile\n"
     "            writes (wav, flac, aiff, w64, ...); the format comes from -f or the\n"
     "            extension of -o; with -d, or beside each input, the name is the input's\n"
     "            with the format's extension; an earlier output stays until the new one is whole;\n"
     "            every output is checked before anything is written\n"
     "    -o OUT             the output; - (or a name for standard output) streams wav, au,\n"
     "                       flac, ogg or raw to a pipe, any libsndfile format to a file\n"
     "    -d DIR             the directory of the outputs, made when missing\n"
     "    -f, --format FORMAT  caf, sd2 or a format libsndfile writes\n"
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
     "    -q, --quiet        errors only: no progress, summary or warnings\n"
     "    -v, --verbose      the plug-in's [ MSG ] lines on a terminal too\n"},
    {"info", "qoraconv info FILE...",
     "  info      rate, channels, format, codec, frames and duration of each file\n"},
    {"demo", "qoraconv [--plugin PATH] demo [-q] [-f caf|sd2] DIR",
     "  demo      a generated two-second test signal as DIR/demo.caf and DIR/demo.sd2;\n"
     "            DIR is made when missing\n"},
};

const CommandUsage* FindCommand(const std::string& name) {
    for (const CommandUsage& command : kCommands) {
        if (name == command.name) return &command;
    }
    return nullptr;
}

}  // namespace

bool IsCommand(const std::string& command) { return FindCommand(command) != nullptr; }

void PrintUsage(std::FILE* out, const std::string& command) {
    if (const CommandUsage* only = FindCommand(command)) {
        std::fprintf(out, "usage: %s\n\n%s", only->synopsis, only->text);
        return;
    }
    const char* lead = "usage: ";
    for (const CommandUsage& each : kCommands) {
        std::fprintf(out, "%s%s\n", lead, each.synopsis);
        lead = "       ";
    }
    std::fprintf(out, "%sqoraconv help [COMMAND] | --help | --version\n\n", lead);
    for (const CommandUsage& each : kCommands) std::fputs(each.text, out);
    std::fprintf(out,
                 "  --plugin  load this plug-in instead of the one beside qoraconv\n"
                 "  --        ends the options: every later argument is a file name\n"
                 "  each command takes only its own options; short options may share one word,\n"
                 "  and long ones be shortened, as getopt reads them\n\n"
                 "exit status: 0 success, 1 a file could not be read or written, 2 usage error\n"
                 "(nothing is made), 128+N stopped by signal N (its unfinished outputs removed)\n");
}
