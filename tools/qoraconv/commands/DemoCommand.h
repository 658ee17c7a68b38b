// qoraconv demo: a generated test signal written through the plug-in, for
// trying it without any input of one's own.
#pragma once

#include <string>
#include <vector>

#include "tools/qoraconv/host/PluginHost.h"

int WriteDemoFiles(const PluginHost& plugin, const std::string& directory, const std::vector<std::string>& formats);
