// qoraconv's usage: the whole, for --help and `help`, or one command's part,
// for `help CMD` and `CMD --help`.
#pragma once

#include <cstdio>
#include <string>

// Whether `command` is one of qoraconv's.
bool IsCommand(const std::string& command);

// The whole usage when `command` is empty, else that command's part alone.
void PrintUsage(std::FILE* out, const std::string& command = {});
