#include <cstdio>

#include "host/cli/commandline.h"
#include "host/cli/verbs.h"
#include "host/dxregistry.h"

namespace sidecar {

namespace {
const char* const kListDxHelp =
    "usage: sidecar-host list-dx [--all]\n"
    "\n"
    "Lists the DirectX plug-ins registered for 32-bit programs (the DirectShow filters whose\n"
    "server is not part of the system) with their class ids and names. Pass the class id to\n"
    "info, render or state; give --type dxi for a DXi synth.\n"
    "\n"
    "  --all            also the system's own DirectShow filters\n";
} // namespace

int RunListDx(const std::vector<std::string>& arguments) {
    TCommandLine commandLine("list-dx", {{"all", false}}, arguments);
    if (commandLine.Help()) {
        std::printf("%s", kListDxHelp);
        return 0;
    }
    if (!commandLine.Positionals().empty())
        throw TUsageError("list-dx takes no plug-in, not \"" + commandLine.Positionals()[0] + "\"");
    std::vector<TRegisteredFilter> filters = RegisteredDirectShowFilters(commandLine.Has("all"));
    for (const TRegisteredFilter& filter : filters)
        std::printf("%-38s  %s\n", filter.ClassId.c_str(), filter.Name.c_str());
    if (filters.empty()) std::printf("No DirectX plug-ins are registered.\n");
    return 0;
}

} // namespace sidecar
