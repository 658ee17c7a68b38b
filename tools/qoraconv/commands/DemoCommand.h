// qoraconv demo: a generated test signal written through the plug-in, for
// trying it without any input of one's own.
#pragma once

#include <string>
#include <vector>

#include "tools/qoraconv/host/PluginHost.h"

// 0 when every file was written, 1 when any failed, 2 for a format the
// plug-in does not offer (then nothing is made).
int WriteDemoFiles(const PluginHost& plugin, const std::string& directory, const std::vector<std::string>& formats,
                   bool quiet);
