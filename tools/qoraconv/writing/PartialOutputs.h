// The outputs being written, so that no half-written file outlives the
// process: SIGINT, SIGTERM and SIGHUP remove every one of them (both files of
// an SD2 pair, and only the files this process made) before the process ends
// with the signal's usual status.
// SIGPIPE and SIGXFSZ are ignored, so a closed standard output or the
// file-size limit comes back as a failed write that is reported.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Before any other thread starts: the three signals are blocked in every
// thread and taken by a thread of their own.
void InstallSignalHandling();

// Runs `create`, with no lock of this process held, which gives the names of
// the files it made (none when it failed), and counts them as partial, each with the file that stands under
// its name, so that a signal either comes before the files exist or removes
// them; a file that another program has put under one of the names since is
// left alone. False, with nothing registered, when `create` fails or the
// process is already stopping.
bool BeginOutput(const std::function<std::vector<std::string>()>& create);

// Runs `finish` (which closes the files, and removes them if they are not
// to stay) and then forgets `files`: from here on a signal leaves them.
void EndOutput(const std::vector<std::string>& files, const std::function<void()>& finish);

// A stop signal has come. A create or finish under way runs to its end
// (neither waits on anything but its own calls), notes what it made, and
// then BeginOutput and EndOutput never return: the signal's thread removes
// what is unfinished and ends the process with the signal.
bool StopRequested();
