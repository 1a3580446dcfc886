#include <cstdio>

#include "host/cli/commandline.h"
#include "host/cli/descriptionformat.h"
#include "host/cli/pluginsession.h"
#include "host/cli/verbs.h"

namespace sidecar {

namespace {
const char* const kInfoHelp = "usage: sidecar-host info PLUGIN [options]\n"
                              "\n"
                              "Loads the plug-in in a bridge and prints its description: names, pins,\n"
                              "parameters, programs, MIDI key names, shell entries.\n"
                              "\n"
                              "  --json           print JSON instead of text\n";
} // namespace

int RunInfo(const std::vector<std::string>& arguments) {
    TCommandLine commandLine("info", {{"json", false}}, arguments);
    if (commandLine.Help()) {
        std::printf("%s%s", kInfoHelp, kCommonOptionsHelp);
        return 0;
    }
    TPluginToLoad toLoad = PluginToLoadFromCommandLine(commandLine, 44100, 512, 120.0);
    auto host = StartBridge(commandLine);
    const TPluginDescription& description = host->Load(toLoad);
    std::string text = commandLine.Has("json") ? DescriptionJson(description, toLoad.PluginType)
                                               : DescriptionText(description, toLoad.PluginType);
    std::fputs(text.c_str(), stdout);
    host->Close();
    return 0;
}

} // namespace sidecar
