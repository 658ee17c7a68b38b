// convert's inputs, each checked before any output is written: it exists,
// is a file, opens, and holds audio qoraconv reads. One that does not fails
// the whole command, so a slip such as an output named where an input
// stands ("convert in.oga new.caf") never replaces anything.
#pragma once

#include <string>
#include <vector>

// Why `path` cannot be converted; empty when it can, as far as its head
// shows. A FIFO or device is read as a stream and only checked to exist.
std::string InputProblem(const std::string& path);

// Every input checked, each failure said on standard error; false when
// any failed. `outputNamed`: -o or -d was given, so a last input that is
// missing is not taken for a mistyped output.
bool CheckInputs(const std::vector<std::string>& inputs, bool outputNamed);
