// scan: the user's 32-bit plug-ins, each loaded in a bridge of its own, the results kept in the
// scan cache and shown as a table (or JSON). A plug-in that fails is a result, not a failure of
// the scan: the exit code is 0 whenever the scan ran.
#include <cstdio>
#include <thread>

#include <windows.h>

#include "host/cli/scancommand.h"
#include "host/cli/scanreport.h"
#include "host/cli/verbs.h"
#include "host/pluginfile.h"
#include "host/programlocator.h"

namespace sidecar {

const std::vector<TOptionInfo> kScanOptions = {
    {"jobs", true}, {"cache", true}, {"skip-list", true}, {"rescan", false}, {"no-progress", false},
};

const char* const kScanOptionsHelp =
    "  PATH             a folder (walked, with its sub-folders), a plug-in file, or the class id of\n"
    "                   a DirectX plug-in; none: the usual 32-bit VST 2 and VST 3 folders and every\n"
    "                   registered DirectX plug-in\n"
    "  --jobs N         plug-ins loaded at once, each in a bridge of its own (default: the cores)\n"
    "  --timeout S      seconds a plug-in may take to load before its bridge is ended (default 20)\n"
    "  --cache FILE     the scan cache (default %LOCALAPPDATA%\\Sidecar\\scan-cache.json)\n"
    "  --skip-list FILE plug-ins never to load, one a line: a path, a file name or a class id\n"
    "                   (default scan-skip.txt beside the default cache)\n"
    "  --rescan         load every plug-in again, also those unchanged or that an earlier scan died on\n"
    "  --no-progress    no progress line on stderr\n"
    "  --bridge PATH    the bridge program (default: Sidecar32.exe beside this program)\n";

namespace {

const char* const kScanHelp =
    "usage: sidecar-host scan [PATH...] [options]\n"
    "\n"
    "Loads each 32-bit plug-in in a bridge of its own, several at once, each within a time limit,\n"
    "and shows what it found: its description, or why it failed (crashed, hung, refused, not a\n"
    "32-bit plug-in). A shell's sub-plug-ins and a VST 3 module's classes are entries of their own.\n"
    "The results go to the scan cache as each plug-in finishes; a later scan loads only what\n"
    "changed, and one that was killed goes on where it stopped (the plug-in it was loading then is\n"
    "marked and not loaded again without --rescan). Exit code 0 when the scan ran.\n"
    "\n"
    "  --json           the results as JSON on stdout instead of the table\n";

int CoreCount() {
    unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 2 : int(cores);
}

} // namespace

TScanRun ScanFromCommandLine(const TCommandLine& commandLine) {
    for (const char* option : {"type", "shell-id", "class"})
        if (commandLine.Has(option))
            throw TUsageError(std::string("--") + option +
                              " does not apply to a scan: it finds the types itself");
    TScanOptions options;
    options.Jobs = commandLine.Integer("jobs", CoreCount(), 1, 64);
    options.Limits.LoadTimeoutMs = DWORD(commandLine.Number("timeout", 20, 1, 3600) * 1000);
    options.Rescan = commandLine.Has("rescan");
    options.Progress = !commandLine.Has("no-progress");
    options.Limits.BridgePath = commandLine.Has("bridge") ? ToWindowsPath(commandLine.Value("bridge"))
                                                          : FindCompanionProgram("Sidecar32.exe");
    if (options.Limits.BridgePath.empty())
        throw std::runtime_error("Sidecar32.exe not found (give --bridge PATH or set SIDECAR_BIN32)");
    if (GetFileAttributesA(options.Limits.BridgePath.c_str()) == INVALID_FILE_ATTRIBUTES)
        throw std::runtime_error("The bridge " + options.Limits.BridgePath + " does not exist");

    const std::string cachePath =
        commandLine.Has("cache") ? ToWindowsPath(commandLine.Value("cache")) : TScanCache::DefaultPath();
    TScanCache cache(cachePath);
    for (const std::string& problem : cache.Problems())
        std::fprintf(stderr, "sidecar-host: %s\n", problem.c_str());
    TSkipList skipList = commandLine.Has("skip-list")
                             ? TSkipList(ToWindowsPath(commandLine.Value("skip-list")), false)
                             : TSkipList(TSkipList::DefaultPath(), true);
    std::vector<TScanSource> sources = SourcesFromArguments(commandLine.Positionals());
    // Written once up front, so that a cache that cannot be written stops the scan before any load.
    cache.Save();

    TScanRun run;
    run.CachePath = cachePath;
    run.Results = ScanSources(sources, cache, skipList, options, run.Summary);
    return run;
}

int RunScan(const std::vector<std::string>& arguments) {
    std::vector<TOptionInfo> options = kScanOptions;
    options.push_back({"json", false});
    TCommandLine commandLine("scan", options, arguments);
    if (commandLine.Help()) {
        std::printf("%s%s", kScanHelp, kScanOptionsHelp);
        return 0;
    }
    if (commandLine.Has("group"))
        throw TUsageError("scan loads each plug-in in a bridge of its own; --group is for sync, wrap and the "
                          "verbs that load one plug-in");
    TScanRun run = ScanFromCommandLine(commandLine);
    std::string text = commandLine.Has("json") ? ScanJson(run.Results, run.Summary, run.CachePath)
                                               : ScanTable(run.Results, run.Summary, run.CachePath);
    std::fputs(text.c_str(), stdout);
    return 0;
}

} // namespace sidecar
