// qoraconv list: the plug-in's formats, encoders and version.
#pragma once

#include "tools/PluginHost.h"

int ListCatalogue(const PluginHost& plugin, bool json);
