// The host's commands once the plug-in runs: list, share and capture-card.
// Each drives the plug-in through its methods, records what it delivers and
// returns the exit code, or throws Failure. [main thread]
#pragma once

#include "host/command_line.h"
#include "host/plugin_host.h"

namespace VANTRELL_HOST {

// backend: the capture backend that served, for --json.
int List(PluginHost& host, const ListOptions& options, const std::string& backend);
int Share(PluginHost& host, const ShareOptions& options, bool quiet);
int CaptureCard(PluginHost& host, const ShareOptions& options, bool quiet);

}  // namespace VANTRELL_HOST
