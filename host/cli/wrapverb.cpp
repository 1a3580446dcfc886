// wrap: a copy of the small loader of the 64-bit shim under a name derived from the plug-in's, and
// beside it the side file that names the 32-bit plug-in, its type, the bridge and the shim. Any 64-bit VST 2
// host that scans DIR then loads the plug-in through the bridge; with --as vst3 the copy and its side
// file go into a VST 3 module folder, for any 64-bit VST 3 host.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include <windows.h>

#include "comms/groupblock.h"
#include "host/cli/commandline.h"
#include "host/cli/pluginsession.h"
#include "host/cli/verbs.h"
#include "host/cli/wrapping.h"
#include "host/dxregistry.h"
#include "host/pluginfile.h"
#include "host/shim/core/sidefile.h"

namespace sidecar {

namespace {

const char* const kWrapHelp =
    "usage: sidecar-host wrap PLUGIN --out DIR [options]\n"
    "\n"
    "Makes a 64-bit VST 2 plug-in for any 64-bit host out of a 32-bit plug-in: writes a copy of\n"
    "the small SidecarLoader64.dll into DIR as NAME.dll and beside it NAME.sidecar, a text file\n"
    "naming the 32-bit plug-in, its type, the bridge and the shim library (SidecarShim64.dll,\n"
    "which stays where it is installed: an update of it needs no new wrap). The host loads\n"
    "NAME.dll; it runs the plug-in in Sidecar32.exe. The plug-in is loaded once first, to check\n"
    "that it works.\n"
    "\n"
    "With --as vst3 it writes the VST 3 module folder DIR/NAME.vst3 instead (the loader as\n"
    "Contents/x86_64-win/NAME.vst3, the side file beside it, Contents/moduleinfo.json), for a\n"
    "64-bit host that loads only VST 3. A VST 2 plug-in gets the class id that hosts derive from\n"
    "its unique id and name, so they put it in place of the VST 2 plug-in in old projects; a\n"
    "VST 3 plug-in keeps its own (give --class for a module with one class); a DirectX plug-in\n"
    "gets one derived from its COM class. The plug-in is always loaded first, to learn who it is.\n"
    "\n"
    "  --out DIR        the folder to write into (a 64-bit host's VST 2 or VST 3 folder)\n"
    "  --as vst2|vst3   the kind of 64-bit plug-in to make (default vst2)\n"
    "  --name NAME      the file name to use (default: the plug-in's, with \"_x64\")\n"
    "  --no-check       do not load the plug-in first (VST 2 only)\n"
    "  --group NAME     the wrapped plug-in runs in the bridge of group NAME with the other plug-ins\n"
    "                   of that group (one process; a crash of one ends them all)\n"
    "  --type dx|dxi --class ID   a DirectX effect or DXi synth by its class id\n";

} // namespace

int RunWrap(const std::vector<std::string>& arguments) {
    TCommandLine commandLine("wrap", {{"out", true}, {"as", true}, {"name", true}, {"no-check", false}},
                             arguments);
    if (commandLine.Help()) {
        std::printf("%s%s", kWrapHelp, kCommonOptionsHelp);
        return 0;
    }
    if (!commandLine.Has("out")) throw TUsageError("wrap needs --out DIR");
    const std::string face = commandLine.Has("as") ? commandLine.Value("as") : "vst2";
    if (face != "vst2" && face != "vst3")
        throw TUsageError("Unknown kind of plug-in to make \"" + face + "\" (vst2 or vst3)");
    const bool asVst3 = face == "vst3";
    int32_t type = kTypeVst2;
    if (commandLine.Has("type") && !ParsePluginType(commandLine.Value("type"), type))
        throw TUsageError("Unknown plug-in type \"" + commandLine.Value("type") +
                          "\" (vst2, vst3, dx or dxi)");
    bool directX = type == kTypeDirectX || type == kTypeDirectXAlt;

    TPluginToLoad toLoad;
    if (directX) {
        std::string id = commandLine.Has("class")            ? commandLine.Value("class")
                         : commandLine.Positionals().empty() ? std::string()
                                                             : commandLine.Positionals()[0];
        if (!ParseClassId(id, toLoad.ClassId))
            throw TUsageError("A DirectX plug-in is wrapped by its class id: --type dx --class {...}");
        toLoad.PluginType = type;
        toLoad.DisplayName = RegisteredClassName(toLoad.ClassId);
        if (toLoad.DisplayName.empty()) toLoad.DisplayName = "DirectX " + ClassIdText(toLoad.ClassId);
    } else {
        toLoad = PluginToLoadFromCommandLine(commandLine, 44100, 512, 120.0);
    }

    TSideFile side;
    side.PluginType = toLoad.PluginType;
    side.Plugin = toLoad.FileName;
    side.HasShellId = toLoad.CreateShellSubPlugin;
    side.ShellId = toLoad.ShellPluginId;
    side.HasClassId = directX || commandLine.Has("class");
    side.ClassId = toLoad.ClassId;
    TWrapParts parts =
        FindWrapParts(commandLine.Has("bridge") ? ToWindowsPath(commandLine.Value("bridge")) : "");
    side.Bridge = parts.Bridge;
    side.Shim = parts.Shim;
    if (commandLine.Has("group")) {
        side.Group = commandLine.Value("group");
        if (!ValidGroupName(side.Group))
            throw TUsageError("--group needs a name of 1 to 64 letters, digits, '-', '_' or '.', not \"" +
                              side.Group + "\"");
    }

    TPluginDescription description;
    if (!commandLine.Has("no-check") || asVst3) {
        auto host = StartBridge(commandLine);
        description = host->Load(toLoad);
        host->Close();
    }

    // Sub-plug-ins of one shell may differ only in letter case: their ids keep the files apart.
    std::string name = toLoad.DisplayName;
    if (toLoad.CreateShellSubPlugin) name += "_" + std::to_string(toLoad.ShellPluginId);
    name = SafeFileName(commandLine.Has("name") ? commandLine.Value("name") : name + "_x64");
    std::string folder = WrapFolder(ToWindowsPath(commandLine.Value("out")));
    std::string target = folder + name + ".dll";
    if (!toLoad.FileName.empty() && lstrcmpiA(target.c_str(), toLoad.FileName.c_str()) == 0)
        throw TUsageError("The copy would replace the plug-in itself; give another --out or --name");
    if (asVst3) {
        TVst3Source source;
        source.PluginType = toLoad.PluginType;
        source.HasClassId = side.HasClassId;
        source.ClassId = toLoad.ClassId;
        source.UniqueId = description.UniqueId;
        source.Name = description.DisplayName;
        source.Vendor = description.Vendor;
        source.Version = description.VersionText;
        source.Category = description.Category;
        source.Synth = description.IsSynth;
        source.FileName = name;
        if (toLoad.PluginType == kTypeVst3 && !side.HasClassId)
            std::fprintf(stderr, "Note: give --class {ID} to keep the VST 3 plug-in's own class id, so that "
                                 "projects of a 32-bit host find it\n");
        side.Vst3 = Vst3FaceFor(source);
        target = WriteWrappedVst3Module(folder, name, SideFileText(side), ModuleInfoFor(side.Vst3), parts);
        std::printf("Wrote %s%s.vst3\n  class %s%s\n", folder.c_str(), name.c_str(),
                    side.Vst3.ClassHex.c_str(),
                    side.Vst3.ReplacesVst2 ? " (replaces the VST 2 plug-in in old projects)" : "");
        return 0;
    }
    WriteWrappedPlugin(folder, name, SideFileText(side), parts);
    std::string sidePath = SideFilePathFor(target);
    std::printf("Wrote %s\n  and %s\n", target.c_str(), sidePath.c_str());
    return 0;
}

} // namespace sidecar
