#include "host/cli/pluginsession.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "comms/groupblock.h"
#include "host/dxregistry.h"
#include "host/pluginfile.h"
#include "util/numberformat.h"

namespace sidecar {

TPluginToLoad PluginToLoadFromCommandLine(const TCommandLine& commandLine, int32_t sampleRate,
                                          int32_t blockSize, double tempo) {
    const auto& positionals = commandLine.Positionals();
    if (positionals.empty()) throw TUsageError("No plug-in given");
    if (positionals.size() > 1)
        throw TUsageError("Only one plug-in can be given, not \"" + positionals[1] + "\"");
    return PluginToLoadFor(commandLine, positionals[0], sampleRate, blockSize, tempo);
}

TPluginToLoad PluginToLoadFor(const TCommandLine& commandLine, const std::string& plugin, int32_t sampleRate,
                              int32_t blockSize, double tempo) {
    TPluginToLoad toLoad;
    if (commandLine.Has("type")) {
        if (!ParsePluginType(commandLine.Value("type"), toLoad.PluginType))
            throw TUsageError("Unknown plug-in type \"" + commandLine.Value("type") +
                              "\" (vst2, vst3, dx or dxi)");
    } else if (ParseClassId(plugin, toLoad.ClassId)) {
        toLoad.PluginType = kTypeDirectX;
    } else if (!GuessPluginType(plugin, toLoad.PluginType)) {
        // Say what is wrong with the file first: a missing file is the likelier mistake.
        CheckPluginModule(ToWindowsPath(plugin), kTypeVst2, plugin);
        throw TPluginFileError(plugin + " is not a plug-in (expected a .dll or .vst3 file; or give --type)");
    }
    if (toLoad.PluginType == kTypeDirectX || toLoad.PluginType == kTypeDirectXAlt) {
        // DirectX plug-ins are registered COM classes: the argument is the class id.
        if (!ParseClassId(plugin, toLoad.ClassId))
            throw TUsageError(
                "A DirectX plug-in is named by its class id, {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx} "
                "(sidecar-host list-dx shows them)");
        toLoad.DisplayName = RegisteredClassName(toLoad.ClassId);
        if (toLoad.DisplayName.empty()) toLoad.DisplayName = plugin;
    } else {
        toLoad.FileName = ToWindowsPath(plugin);
        if (toLoad.PluginType == kTypeVst3) toLoad.FileName = Vst3ModuleOf(toLoad.FileName);
        CheckPluginModule(toLoad.FileName, toLoad.PluginType, plugin);
        size_t slash = toLoad.FileName.find_last_of("\\/");
        toLoad.DisplayName = slash == std::string::npos ? toLoad.FileName : toLoad.FileName.substr(slash + 1);
        size_t dot = toLoad.DisplayName.rfind('.');
        if (dot != std::string::npos && dot > 0) toLoad.DisplayName.resize(dot);
    }
    if (commandLine.Has("class")) {
        if (toLoad.PluginType != kTypeVst3)
            throw TUsageError("--class chooses a class of a VST 3 module; use --shell-id for a VST 2 shell");
        if (!ParseClassId(commandLine.Value("class"), toLoad.ClassId))
            throw TUsageError("--class needs a class id, {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}, not \"" +
                              commandLine.Value("class") + "\"");
    }
    if (commandLine.Has("shell-id")) {
        double id = 0;
        if (!ParseNumber(commandLine.Value("shell-id"), id) || id != std::floor(id) || id < INT32_MIN ||
            id > INT32_MAX)
            throw TUsageError("--shell-id needs a whole number, not \"" + commandLine.Value("shell-id") +
                              "\"");
        toLoad.CreateShellSubPlugin = true;
        toLoad.ShellPluginId = int32_t(id);
    }
    toLoad.SampleRate = sampleRate;
    toLoad.BlockSize = blockSize;
    toLoad.Tempo = tempo;
    return toLoad;
}

std::unique_ptr<TBridgeHost> StartBridge(const TCommandLine& commandLine, DWORD audioTimeoutMs) {
    TBridgeOptions options;
    if (commandLine.Has("bridge")) options.BridgePath = ToWindowsPath(commandLine.Value("bridge"));
    if (commandLine.Has("timeout")) {
        DWORD ms = DWORD(commandLine.Number("timeout", 30, 0.1, 3600) * 1000);
        options.ConnectTimeoutMs = ms;
        options.LoadTimeoutMs = ms;
    }
    options.AudioTimeoutMs = audioTimeoutMs;
    if (commandLine.Has("group")) {
        options.Group = commandLine.Value("group");
        if (!ValidGroupName(options.Group))
            throw TUsageError("--group needs a name of 1 to 64 letters, digits, '-', '_' or '.', not \"" +
                              options.Group + "\"");
    }
    bool verbose = commandLine.Verbose();
    if (verbose)
        options.OnLog = [](const std::string& line) { std::fprintf(stderr, "channel: %s\n", line.c_str()); };
    auto host = std::make_unique<TBridgeHost>(options);
    if (verbose)
        host->Services().SetObserver([](const THostCall& call) {
            std::fprintf(stderr, "bridge: %s\n", DescribeHostCall(call).c_str());
        });
    host->Start();
    if (verbose) {
        TChildProcess& bridge = host->Connection().Bridge();
        std::fprintf(stderr, "bridge: %s (pid %lu) connected\n", host->Connection().BridgePath().c_str(),
                     bridge.Id());
    }
    return host;
}

} // namespace sidecar
