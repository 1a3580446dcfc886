// sync: keeps a folder of wrapped plug-ins in step with the scan. Every plug-in that scanned ok is
// wrapped (one wrapped plug-in per shell sub-plug-in and per VST 3 class; with --as vst3 each a VST 3
// module folder); what is current is left alone, what changed (the plug-in, the loader of the shim, the
// bridge or shim it names) is wrapped again, and with --prune a wrapped plug-in whose original is gone is
// removed. Only files that sync wrote (their side file starts with its mark) are ever replaced or removed.
#include <cstdio>
#include <map>
#include <set>

#include <windows.h>

#include "comms/groupblock.h"
#include "comms/wirerecords.h"
#include "host/cli/scancommand.h"
#include "host/cli/verbs.h"
#include "host/cli/wholefile.h"
#include "host/cli/wrapping.h"
#include "host/dxregistry.h"
#include "host/pluginfile.h"

namespace sidecar {

namespace {

const char* const kSyncHelp =
    "usage: sidecar-host sync [PATH...] --out DIR [--as vst2|vst3] [--prune] [options]\n"
    "\n"
    "Scans (as sidecar-host scan does, with its cache: only what changed is loaded) and wraps every\n"
    "plug-in that scanned ok into DIR, one 64-bit plug-in per shell sub-plug-in and per VST 3 class.\n"
    "What is current is kept, what changed is wrapped again; prints what it added, updated, kept,\n"
    "removed and skipped, and why.\n"
    "\n"
    "  --out DIR        the folder of wrapped plug-ins (a 64-bit host's VST 2 or VST 3 folder)\n"
    "  --as vst2|vst3   wrap as 64-bit VST 2 plug-ins (the default) or as VST 3 module folders\n"
    "  --prune          remove wrapped plug-ins whose original is gone\n"
    "  --group NAME     every wrapped plug-in runs in the bridge of group NAME (one process for\n"
    "                   all of them; a crash of one ends them all); without, each has its own\n";

const char kSyncMark[] = "# sidecar-host sync:";

struct TWrapped {
    std::string Name; // without ".dll" or ".vst3"
    std::string Text; // the side file
    TSideFile Side;
    bool OurOwn = false; // written by sync
};

struct TWanted {
    TSideFile Side;
    std::string Identity;
    std::string BaseName;
    std::string Text;
    std::string Shown; // the plug-in's name, for the report
};

std::string Identity(const TSideFile& side) {
    std::string identity = LowerText(side.Plugin) + "|" + std::to_string(side.PluginType);
    if (side.HasShellId) identity += "|shell " + std::to_string(side.ShellId);
    if (side.HasClassId) identity += "|class " + ClassIdText(side.ClassId);
    return identity;
}

std::string StemOf(const std::string& path) {
    size_t slash = path.find_last_of('\\');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The side file of a wrapped plug-in of that name.
std::string SidePathOf(const std::string& folder, const std::string& name, bool vst3) {
    return vst3 ? SideFilePathFor(WrappedModulePath(folder, name)) : folder + name + ".sidecar";
}

// The wrapped plug-ins already in folder, by lower-case name: NAME.sidecar beside NAME.dll, or a
// module folder NAME.vst3 with its side file inside.
std::map<std::string, TWrapped> WrappedIn(const std::string& folder, bool vst3) {
    std::map<std::string, TWrapped> wrapped;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((folder + (vst3 ? "*.vst3" : "*.sidecar")).c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return wrapped;
    do {
        TWrapped item;
        item.Name = StemOf(entry.cFileName);
        if (vst3 && !(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        item.Text = ReadWholeFile(SidePathOf(folder, item.Name, vst3));
        if (item.Text.empty()) continue; // a module folder sync did not write
        item.OurOwn = item.Text.compare(0, sizeof kSyncMark - 1, kSyncMark) == 0;
        try {
            item.Side = ParseSideFile(item.Text);
        } catch (const TSideFileError&) {
            item.OurOwn = false; // not ours to change
        }
        wrapped[LowerText(item.Name)] = item;
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    return wrapped;
}

TWanted WantedFor(const TScanRecord& record, const TScannedPlugin& plugin, const TWrapParts& parts,
                  bool vst3, const std::string& group) {
    TSideFile side;
    side.PluginType = plugin.PluginType;
    side.Group = group;
    side.Bridge = parts.Bridge;
    side.Shim = parts.Shim;
    TWanted wanted;
    wanted.Shown = plugin.Name;
    if (record.Source.PluginType == kTypeDirectX) {
        side.HasClassId = ParseClassId(record.Source.Key, side.ClassId);
        wanted.BaseName = plugin.Name.empty() ? "DirectX " + record.Source.Key : plugin.Name;
    } else {
        side.Plugin = record.Source.Path;
        wanted.BaseName = StemOf(record.Source.Path);
        if (plugin.HasShellId) {
            // Sub-plug-ins of one shell may differ only in letter case: their ids keep the files apart.
            side.HasShellId = true;
            side.ShellId = plugin.ShellId;
            wanted.BaseName += "_" + std::to_string(plugin.ShellId);
        }
        if (!plugin.ClassId.empty() && ParseClassId(plugin.ClassId, side.ClassId)) {
            side.HasClassId = true;
            wanted.BaseName += "_" + plugin.Name;
        }
    }
    wanted.BaseName = SafeFileName(wanted.BaseName + "_x64");
    wanted.Identity = Identity(side);
    if (vst3) {
        TVst3Source source;
        source.PluginType = plugin.PluginType;
        source.HasClassId = side.HasClassId;
        source.ClassId = side.ClassId;
        source.UniqueId = plugin.UniqueId;
        source.Name = plugin.Name;
        source.Vendor = plugin.Vendor;
        source.Version = plugin.Version;
        source.Category = plugin.Category;
        source.Synth = plugin.Synth;
        source.FileName = wanted.BaseName;
        side.Vst3 = Vst3FaceFor(source);
    }
    wanted.Side = side;
    wanted.Text = std::string(kSyncMark) + " size=" + std::to_string(record.Source.Size) +
                  " modified=" + record.Source.Modified + "\n" + SideFileText(side);
    return wanted;
}

// The first line of a side file sync wrote: the original's size and time when it was wrapped.
std::string MarkOf(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

bool OriginalIsGone(const TSideFile& side) {
    if (side.PluginType == kTypeDirectX || side.PluginType == kTypeDirectXAlt)
        return RegisteredClassName(side.ClassId).empty();
    return !side.Plugin.empty() && GetFileAttributesA(side.Plugin.c_str()) == INVALID_FILE_ATTRIBUTES;
}

void Report(const char* what, const std::string& file, const std::string& why) {
    std::printf("%-8s %s%s\n", what, file.c_str(), why.empty() ? "" : ("  (" + why + ")").c_str());
}

// A wrapped plug-in a host has loaded cannot be replaced: that one is reported, the others go on.
bool TryWrite(const std::string& folder, const std::string& name, const TWanted& wanted,
              const TWrapParts& parts, bool vst3) {
    try {
        if (vst3)
            WriteWrappedVst3Module(folder, name, wanted.Text, ModuleInfoFor(wanted.Side.Vst3), parts);
        else
            WriteWrappedPlugin(folder, name, wanted.Text, parts);
        return true;
    } catch (const std::exception& e) {
        Report("failed", name + (vst3 ? ".vst3" : ".dll"), e.what());
        return false;
    }
}

} // namespace

int RunSync(const std::vector<std::string>& arguments) {
    std::vector<TOptionInfo> options = kScanOptions;
    options.push_back({"out", true});
    options.push_back({"as", true});
    options.push_back({"prune", false});
    TCommandLine commandLine("sync", options, arguments);
    if (commandLine.Help()) {
        std::printf("%s%s", kSyncHelp, kScanOptionsHelp);
        return 0;
    }
    if (!commandLine.Has("out")) throw TUsageError("sync needs --out DIR");
    const std::string face = commandLine.Value("as", "vst2");
    if (face != "vst2" && face != "vst3") throw TUsageError("--as needs vst2 or vst3, not \"" + face + "\"");
    const bool vst3 = face == "vst3";
    const char* const extension = vst3 ? ".vst3" : ".dll";
    // The scan still loads each plug-in in a bridge of its own; the group is the wrapped plug-ins'.
    const std::string group = commandLine.Value("group");
    if (commandLine.Has("group") && !ValidGroupName(group))
        throw TUsageError("--group needs a name of 1 to 64 letters, digits, '-', '_' or '.', not \"" + group +
                          "\"");
    const TWrapParts parts =
        FindWrapParts(commandLine.Has("bridge") ? ToWindowsPath(commandLine.Value("bridge")) : "");
    const std::string folder = WrapFolder(ToWindowsPath(commandLine.Value("out")));
    if (GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES)
        throw std::runtime_error("Cannot create the folder " + folder);
    const std::string loaderBytes = ReadWholeFile(parts.Loader);

    TScanRun run = ScanFromCommandLine(commandLine);
    std::map<std::string, TWrapped> existing = WrappedIn(folder, vst3);
    std::map<std::string, std::string> nameOfIdentity; // identity -> lower-case name already in the folder
    for (const auto& [lowerName, item] : existing)
        if (item.OurOwn) nameOfIdentity[Identity(item.Side)] = lowerName;

    int added = 0, updated = 0, kept = 0, removed = 0, skipped = 0, failed = 0;
    std::set<std::string> taken; // lower-case names given out in this run
    for (const TScanRecord& record : run.Results) {
        const size_t slash = record.Source.Key.find_last_of('\\');
        const std::string file =
            slash == std::string::npos ? record.Source.Key : record.Source.Key.substr(slash + 1);
        if (record.Status != TScanStatus::Ok) {
            Report("skipped", file, record.Reason.empty() ? ScanStatusName(record.Status) : record.Reason);
            ++skipped;
            continue;
        }
        for (const TScannedPlugin& plugin : record.Plugins) {
            if (plugin.Status != TScanStatus::Ok) {
                Report("skipped", file + (plugin.Name.empty() ? "" : " " + plugin.Name), plugin.Reason);
                ++skipped;
                continue;
            }
            TWanted wanted = WantedFor(record, plugin, parts, vst3, group);
            std::string name;
            auto same = nameOfIdentity.find(wanted.Identity);
            if (same != nameOfIdentity.end() && !taken.count(same->second)) {
                name = existing[same->second].Name;
            } else {
                // A name of its own: one another plug-in (or a file sync did not write) holds is not taken
                // over.
                name = wanted.BaseName;
                for (int n = 2; taken.count(LowerText(name)) || existing.count(LowerText(name)); ++n)
                    name = wanted.BaseName + "_" + std::to_string(n);
            }
            taken.insert(LowerText(name));
            const std::string dll = name + extension;
            auto present = existing.find(LowerText(name));
            if (present != existing.end()) {
                const TWrapped& item = present->second;
                bool loaderCurrent =
                    ReadWholeFile(vst3 ? WrappedModulePath(folder, name) : folder + dll) == loaderBytes;
                if (item.Text == wanted.Text && loaderCurrent) {
                    Report("kept", dll, wanted.Shown);
                    ++kept;
                    continue;
                }
                std::string why = MarkOf(item.Text) != MarkOf(wanted.Text) ? "the plug-in changed"
                                  : !loaderCurrent                         ? "the shim's loader changed"
                                                                           : "the bridge or shim moved";
                if (!TryWrite(folder, name, wanted, parts, vst3)) {
                    ++failed;
                    continue;
                }
                Report("updated", dll, why);
                ++updated;
                continue;
            }
            if (!TryWrite(folder, name, wanted, parts, vst3)) {
                ++failed;
                continue;
            }
            Report("added", dll, wanted.Shown);
            ++added;
        }
    }

    for (const auto& [lowerName, item] : existing) {
        if (!item.OurOwn || taken.count(lowerName) || !OriginalIsGone(item.Side)) continue;
        const std::string original =
            item.Side.Plugin.empty() ? ClassIdText(item.Side.ClassId) : item.Side.Plugin;
        if (!commandLine.Has("prune")) {
            Report("orphaned", item.Name + extension, original + " is gone; --prune removes it");
            continue;
        }
        if (vst3)
            RemoveWrappedVst3Module(folder, item.Name);
        else
            for (const char* part : {".dll", ".sidecar", ".log"})
                DeleteFileA((folder + item.Name + part).c_str());
        Report("removed", item.Name + extension, original + " is gone");
        ++removed;
    }
    std::printf("\nSynced %s: %d added, %d updated, %d kept, %d removed, %d skipped", folder.c_str(), added,
                updated, kept, removed, skipped);
    if (failed) std::printf(", %d could not be written", failed);
    std::printf("\n");
    return 0;
}

} // namespace sidecar
