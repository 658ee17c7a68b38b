// qoraconv's command line read with getopt_long: the command, its files and
// its options, each option checked against the commands that take it.
#pragma once

#include <string>
#include <vector>

#include "tools/qoraconv/commands/ConvertCommand.h"

struct CommandLine {
    std::string command;                 // "" when none was given
    std::vector<std::string> arguments;  // the command's files, in order
    std::string pluginPath;              // --plugin; "" for the one beside qoraconv
    std::vector<std::string> formats;    // -f, --format, as often as given
    ConvertOptions convert;              // convert's options but its inputs and format
    bool json = false, verbose = false, help = false, version = false;
};

// False, with the sentence of the usage error in `error`, when the words are
// no command line of qoraconv's; the command itself is not checked here
// unless an option is given that it does not take.
bool ParseCommandLine(int argc, char** argv, CommandLine* line, std::string* error);
