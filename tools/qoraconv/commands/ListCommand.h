// qoraconv list: the plug-in's formats, encoders and version.
#pragma once

#include "tools/qoraconv/host/PluginHost.h"

int ListCatalogue(const PluginHost& plugin, bool json);
