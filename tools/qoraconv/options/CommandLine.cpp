#include "tools/qoraconv/options/CommandLine.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace {

// The commands an option belongs to, as bits.
enum CommandSet : unsigned {
    kList = 1u << 0,
    kConvert = 1u << 1,
    kInfo = 1u << 2,
    kDemo = 1u << 3,
    kHelp = 1u << 4,
    kEvery = kList | kConvert | kInfo | kDemo | kHelp,
};

unsigned CommandBit(const std::string& command) {
    if (command == "list") return kList;
    if (command == "convert") return kConvert;
    if (command == "info") return kInfo;
    if (command == "demo") return kDemo;
    if (command == "help") return kHelp;
    return 0;  // an unknown command: its own usage error, after the options
}

// Codes of the options with no short form, beyond every character.
enum LongOnly : int { kVersion = 256, kPlugin, kJson, kStart, kDuration, kNoDither };

struct OptionSpec {
    const char* name;  // the long form; null for a short option alone
    int code;          // getopt's: the short form's character, or a LongOnly code
    bool takesValue;
    unsigned commands;
};

const OptionSpec kOptions[] = {
    {"help", 'h', false, kEvery},
    {"version", kVersion, false, kEvery},
    {"plugin", kPlugin, true, kList | kConvert | kDemo},
    {"json", kJson, false, kList | kInfo},
    {"format", 'f', true, kConvert | kDemo},
    {"quiet", 'q', false, kConvert | kDemo},
    {"verbose", 'v', false, kConvert | kDemo},
    {nullptr, 'o', true, kConvert},
    {nullptr, 'd', true, kConvert},
    {nullptr, 'j', true, kConvert},
    {"bits", 'b', true, kConvert},
    {"no-clobber", 'n', false, kConvert},
    // What a conversion does to the audio on the way (ProcessingOptions):
    // parsed here, carried out by the conversion.
    {"rate", 'r', true, kConvert},
    {"channels", 'c', true, kConvert},
    {"start", kStart, true, kConvert},
    {"duration", kDuration, true, kConvert},
    {"no-dither", kNoDither, false, kConvert},
};

const OptionSpec* SpecByCode(int code) {
    for (const OptionSpec& spec : kOptions) {
        if (spec.code == code) return &spec;
    }
    return nullptr;
}

const OptionSpec* SpecByName(const std::string& name) {
    for (const OptionSpec& spec : kOptions) {
        if (spec.name && name == spec.name) return &spec;
    }
    return nullptr;
}

bool HasShortForm(const OptionSpec& spec) { return spec.code > 0 && spec.code < 256; }

// "-" first: every word comes back in its order, a file as code 1, whatever
// POSIXLY_CORRECT says; ":" next: a missing value is told apart.
std::string ShortOptions() {
    std::string text = "-:";
    for (const OptionSpec& spec : kOptions) {
        if (!HasShortForm(spec)) continue;
        text += char(spec.code);
        if (spec.takesValue) text += ':';
    }
    return text;
}

std::vector<option> LongOptions() {
    std::vector<option> table;
    for (const OptionSpec& spec : kOptions) {
        if (!spec.name) continue;
        table.push_back({spec.name, spec.takesValue ? required_argument : no_argument, nullptr, spec.code});
    }
    table.push_back({nullptr, 0, nullptr, 0});
    return table;
}

// A long option's name written with one dash ("-version"), which getopt
// would read as short options: the word that was meant, or "" for none.
// Values of options are passed over, so "-o -json.wav" stays a name.
std::string SingleDashLongWord(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") return {};
        if (word.rfind("--", 0) == 0) {
            const OptionSpec* spec = SpecByName(word.substr(2, word.find('=') - 2));
            if (spec && spec->takesValue && word.find('=') == std::string::npos) ++i;
            continue;
        }
        if (word.size() < 2 || word[0] != '-') continue;
        const std::string name = word.substr(1, word.find('=') - 1);
        if (name.size() > 1 && SpecByName(name)) return word;
        for (std::size_t at = 1; at < word.size(); ++at) {
            const OptionSpec* spec = SpecByCode(static_cast<unsigned char>(word[at]));
            if (spec && spec->takesValue) {
                if (at + 1 == word.size()) ++i;
                break;
            }
        }
    }
    return {};
}

// The long options that `typed` ("--form") is the start of.
std::vector<const OptionSpec*> LongMatches(const std::string& typed) {
    std::vector<const OptionSpec*> matches;
    for (const OptionSpec& spec : kOptions) {
        if (!spec.name) continue;
        if (typed == spec.name) return {&spec};
        if (std::string(spec.name).rfind(typed, 0) == 0) matches.push_back(&spec);
    }
    return matches;
}

// What getopt refused, in a sentence: `word` is the word it was reading,
// `code` its optopt, `missing` whether a value was missing.
std::string RefusedOption(const std::string& word, int code, bool missing) {
    if (word.rfind("--", 0) == 0) {
        const std::string typed = word.substr(2, word.find('=') - 2);
        const std::vector<const OptionSpec*> matches = LongMatches(typed);
        if (matches.empty()) return "unknown option --" + typed;
        if (matches.size() > 1) {
            std::string names;
            for (const OptionSpec* spec : matches) names += std::string(names.empty() ? "" : ", ") + "--" + spec->name;
            return "--" + typed + " is ambiguous: it may be " + names;
        }
        return "--" + std::string(matches[0]->name) + (missing ? " needs a value" : " takes no value");
    }
    const std::string spelled = std::string("-") + char(code);
    return missing ? spelled + " needs a value" : "unknown option " + spelled;
}

// A whole number from `low` to `high`, or false.
bool WholeNumber(const std::string& text, long long low, long long high, long long* number) {
    if (text.empty() || !(text[0] >= '0' && text[0] <= '9')) return false;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < low || value > high) return false;
    *number = value;
    return true;
}

constexpr long long kMaxJobs = 4096;
// The rates of telephone speech to those of the fastest converters: the
// resampler's ratio, and so its buffers, stay bounded.
constexpr long long kMinRate = 1000, kMaxRate = 768000;

// An option's value into `line`; false with the usage error in `error`.
bool TakeValue(const OptionSpec& spec, const std::string& spelled, const std::string& value, CommandLine* line,
               std::string* error) {
    long long number = 0;
    ConvertOptions& convert = line->convert;
    switch (spec.code) {
        case kPlugin:
            line->pluginPath = value;
            return true;
        case 'f':
            line->formats.push_back(value);
            return true;
        case 'o':
            convert.output = value;
            return true;
        case 'd':
            convert.directory = value;
            return true;
        case 'j':
            if (!WholeNumber(value, 1, kMaxJobs, &number)) {
                *error = spelled + " takes a number of files from 1 to " + std::to_string(kMaxJobs) + ", not '" + value + "'";
                return false;
            }
            convert.jobs = unsigned(number);
            return true;
        case 'b':
            if (value == "float") {
                convert.floating = true;
                convert.bits = 0;
            } else if (value == "8" || value == "16" || value == "24" || value == "32") {
                convert.bits = unsigned(std::stoul(value));
                convert.floating = false;
            } else {
                *error = spelled + " takes 8, 16, 24, 32 or float";
                return false;
            }
            return true;
        case 'r':
            if (!WholeNumber(value, kMinRate, kMaxRate, &number)) {
                *error = spelled + " takes a rate in hertz from " + std::to_string(kMinRate) + " to " +
                         std::to_string(kMaxRate) + ", not '" + value + "'";
                return false;
            }
            convert.processing.rate = std::int32_t(number);
            return true;
        case 'c':
            // One is the average of any count; two are copies of one or a
            // mix of 5.1: no other count has a mix everyone agrees on.
            if (value != "1" && value != "2") {
                *error = spelled + " takes 1 (the channels' average) or 2 (mono copied, 5.1 mixed down), not '" +
                         value + "'";
                return false;
            }
            convert.processing.channels = std::uint32_t(std::stoul(value));
            return true;
        case kStart:
            convert.processing.start = value;
            return true;
        case kDuration:
            convert.processing.duration = value;
            return true;
        default:
            return true;
    }
}

void TakeFlag(const OptionSpec& spec, CommandLine* line) {
    switch (spec.code) {
        case 'h':
            line->help = true;
            break;
        case kVersion:
            line->version = true;
            break;
        case kJson:
            line->json = true;
            break;
        case 'q':
            line->convert.quiet = true;
            break;
        case 'v':
            line->verbose = true;
            break;
        case 'n':
            line->convert.noClobber = true;
            break;
        case kNoDither:
            line->convert.processing.dither = false;
            break;
        default:
            break;
    }
}

}  // namespace

bool ParseCommandLine(int argc, char** argv, CommandLine* line, std::string* error) {
    if (const std::string word = SingleDashLongWord(argc, argv); !word.empty()) {
        *error = "unknown option " + word + ": did you mean -" + word + "?";
        return false;
    }
    const std::string shortOptions = ShortOptions();
    const std::vector<option> longOptions = LongOptions();
    // Each option as it was written, checked against the command once the
    // command is known: options may stand before it or after it.
    std::vector<std::pair<const OptionSpec*, std::string>> given;
    opterr = 0;
    optind = 0;  // glibc starts afresh
    for (;;) {
        // The word getopt reads next, or goes on reading ("-nx"): what an
        // error names.
        const int word = optind == 0 ? 1 : optind;
        int longIndex = -1;
        const int code = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), &longIndex);
        if (code == -1) break;
        if (code == 1) {
            (line->command.empty() ? line->command : line->arguments.emplace_back()) = optarg;
            continue;
        }
        if (code == '?' || code == ':') {
            *error = RefusedOption(word < argc ? argv[word] : "", optopt, code == ':');
            return false;
        }
        const OptionSpec& spec = *SpecByCode(code);
        const std::string spelled = longIndex >= 0 && spec.name ? std::string("--") + spec.name : std::string("-") + char(code);
        given.emplace_back(&spec, spelled);
        if (!spec.takesValue) {
            TakeFlag(spec, line);
        } else if (!TakeValue(spec, spelled, optarg, line, error)) {
            return false;
        }
    }
    // After "--", every word is a file.
    for (int i = optind; i < argc; ++i) {
        (line->command.empty() ? line->command : line->arguments.emplace_back()) = argv[i];
    }
    const unsigned command = CommandBit(line->command);
    if (command == 0) return true;
    for (const auto& [spec, spelled] : given) {
        if (!(spec->commands & command)) {
            *error = line->command + " takes no option " + spelled;
            return false;
        }
    }
    return true;
}
