// The state and preset verbs: a bridged plug-in's state, and FXP/FXB preset files, to and from
// disk. Each run starts a bridge of its own, so every verb prints the plug-in's parameters and
// programs afterwards: a file saved by one bridge and loaded into another can be compared.
#include <cstdio>

#include "host/cli/commandline.h"
#include "host/cli/pluginsession.h"
#include "host/cli/settingstransfer.h"
#include "host/cli/verbs.h"
#include "host/pluginfile.h"

namespace sidecar {

namespace {

const char* const kStateHelp =
    "usage: sidecar-host state save PLUGIN FILE [options]\n"
    "       sidecar-host state load PLUGIN FILE [options]\n"
    "\n"
    "save writes the plug-in's state (what a host keeps in its project) to FILE; load gives it\n"
    "back to the plug-in in a fresh bridge. Both print the plug-in's parameters and programs\n"
    "afterwards.\n"
    "\n"
    "  --then-save FILE after load: save the state again, into FILE\n";

const char* const kPresetHelp =
    "usage: sidecar-host preset save PLUGIN FILE [--bank] [options]\n"
    "       sidecar-host preset load PLUGIN FILE [options]\n"
    "\n"
    "save writes the current program as a program file (FXP), or with --bank every program as a\n"
    "bank file (FXB); load reads either kind into the plug-in. Both print the plug-in's parameters\n"
    "and programs afterwards.\n"
    "\n"
    "  --bank           save a bank (FXB) instead of the current program (FXP)\n"
    "  --then-save FILE after load: save a preset again (with --bank a bank), into FILE\n"
    "  --invalid-id yes|no  answer the bridge's question whether to load a preset without a\n"
    "                   valid ID (default: leave it to whoever sees the question)\n";

// The data the bridge saves, named for the messages; state or preset by the verb.
struct TSaveKind {
    int32_t What;
    const char* Name;
};

TSaveKind SaveKind(bool preset, bool bank) {
    if (!preset) return {kStatePlugin, "state"};
    return bank ? TSaveKind{kStateBankPreset, "bank"} : TSaveKind{kStateProgramPreset, "program"};
}

std::vector<uint8_t> SaveToFile(TBridgeHost& host, const TSaveKind& kind, const std::string& path) {
    ForgetBridgeReports(host.Services());
    std::vector<uint8_t> data = host.SaveState(kind.What);
    ThrowOnBridgeError(host.Services());
    if (data.empty())
        throw TBridgeError(std::string("The bridge saved no ") + kind.Name + " for this plug-in");
    WriteSettingsFile(path, data);
    std::printf("Saved %u bytes of %s to %s\n", unsigned(data.size()), kind.Name, path.c_str());
    return data;
}

int RunSettingsVerb(bool preset, const std::vector<std::string>& arguments) {
    const char* verb = preset ? "preset" : "state";
    const char* help = preset ? kPresetHelp : kStateHelp;
    std::vector<std::string> rest = arguments;
    if (!rest.empty() && (rest[0] == "--help" || rest[0] == "-h")) {
        std::printf("%s\n%s\n%s", help, kSettingsChangeHelp, kCommonOptionsHelp);
        return 0;
    }
    if (rest.empty() || (rest[0] != "save" && rest[0] != "load"))
        throw TUsageError(std::string(verb) + " needs save or load (see sidecar-host " + verb + " --help)");
    const bool save = rest[0] == "save";
    rest.erase(rest.begin());

    std::vector<TOptionInfo> options = kSettingsChangeOptions;
    if (!save) options.push_back({"then-save", true});
    if (preset) options.push_back({"bank", false});
    if (preset && !save) options.push_back({"invalid-id", true});
    TCommandLine commandLine(std::string(verb) + (save ? " save" : " load"), options, rest);
    if (commandLine.Help()) {
        std::printf("%s\n%s\n%s", help, kSettingsChangeHelp, kCommonOptionsHelp);
        return 0;
    }
    const auto& positionals = commandLine.Positionals();
    if (positionals.size() != 2)
        throw TUsageError(std::string(verb) + (save ? " save" : " load") + " needs PLUGIN and FILE");
    if (preset && !save && commandLine.Has("bank") && !commandLine.Has("then-save"))
        throw TUsageError("preset load reads either kind; --bank only says what --then-save writes");
    int invalidIdAnswer = 0;
    if (commandLine.Has("invalid-id")) {
        std::string answer = commandLine.Value("invalid-id");
        if (answer != "yes" && answer != "no")
            throw TUsageError("--invalid-id needs yes or no, not \"" + answer + "\"");
        invalidIdAnswer = answer == "yes" ? IDYES : IDNO;
    }
    TSettingsChanges changes = ParseSettingsChanges(commandLine);
    TPluginToLoad toLoad = PluginToLoadFor(commandLine, positionals[0], 44100, 512, 120.0);
    std::string path = ToWindowsPath(positionals[1]);
    std::vector<uint8_t> data;
    if (!save) data = ReadSettingsFile(path);
    const TSaveKind kind = SaveKind(preset, commandLine.Has("bank"));

    auto host = StartBridge(commandLine);
    host->Load(toLoad);
    ApplySettingsChanges(*host, changes);
    if (save) {
        SaveToFile(*host, kind, path);
    } else {
        ForgetBridgeReports(host->Services());
        {
            TInvalidIdAnswer answer(host->Connection().Bridge().Id(), invalidIdAnswer);
            host->LoadState(data, preset ? kStatePresetData : kStatePlugin);
        }
        ThrowOnBridgeError(host->Services());
        std::printf("Loaded %u bytes of %s from %s\n", unsigned(data.size()), preset ? "preset" : "state",
                    path.c_str());
    }
    std::fputs(CurrentSettingsText(*host).c_str(), stdout);
    if (commandLine.Has("then-save")) SaveToFile(*host, kind, ToWindowsPath(commandLine.Value("then-save")));
    host->Close();
    return 0;
}

} // namespace

int RunState(const std::vector<std::string>& arguments) {
    return RunSettingsVerb(false, arguments);
}

int RunPreset(const std::vector<std::string>& arguments) {
    return RunSettingsVerb(true, arguments);
}

} // namespace sidecar
