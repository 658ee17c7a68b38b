// qoraconv info: what a CAF or SD2 file we wrote holds.
#pragma once

#include <string>

int ShowFileInfo(const std::string& path);
