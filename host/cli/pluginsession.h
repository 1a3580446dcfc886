#pragma once
// What the verbs share: the bridge options and the load request from the command line, checked
// before any bridge is started.
#include <memory>
#include <string>

#include "host/bridgehost.h"
#include "host/cli/commandline.h"

namespace sidecar {

// The plug-in argument as a load request; raises TUsageError or TPluginFileError.
TPluginToLoad PluginToLoadFromCommandLine(const TCommandLine& commandLine, int32_t sampleRate,
                                          int32_t blockSize, double tempo);
// The same for verbs that take more positional arguments than the plug-in.
TPluginToLoad PluginToLoadFor(const TCommandLine& commandLine, const std::string& plugin, int32_t sampleRate,
                              int32_t blockSize, double tempo);

// A started and connected bridge; in verbose mode what it sends is printed on stderr.
std::unique_ptr<TBridgeHost> StartBridge(const TCommandLine& commandLine, DWORD audioTimeoutMs = 750);

} // namespace sidecar
