// sidecar-host scan and sync as a user runs them: a folder of our test plug-ins mixed with ones that
// crash, hang or show a message box while they load, a 64-bit module and a file that is no module;
// a scan killed in the middle and resumed; a folder of wrapped plug-ins kept in step, each wrapped
// plug-in rendering in the 64-bit test host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <windows.h>

#include "host/childprocess.h"
#include "host/cli/jsonvalue.h"
#include "host/programlocator.h"
#include "tests/e2e/shimsupport.h"
#include "tests/e2e/vst2support.h"
#include "tests/support/hostrun.h"

using namespace sidecar;
using namespace sidecar::e2e;

namespace {

const char kDxGain[] = "{5C1DE0A1-0001-4A11-9D3B-534944454301}";
const char kDxSynth[] = "{5C1DE0A1-0001-4A11-9D3B-534944454308}";
// Long enough for a healthy plug-in to load on a slow machine that emulates 32-bit code, short
// enough to keep the tests that wait for it out quick.
const char kTimeout[] = "15";

std::string NewFolder(const std::string& name) {
    std::string folder = UniqueTempPath(name);
    CreateDirectoryA(folder.c_str(), nullptr);
    return folder + "\\";
}

void CopyInto(const std::string& from, const std::string& folder, const std::string& name) {
    ASSERT_TRUE(CopyFileA(from.c_str(), (folder + name).c_str(), FALSE)) << from << " -> " << folder << name;
}

void WriteFile(const std::string& path, const std::string& text) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    std::fputs(text.c_str(), file);
    std::fclose(file);
}

bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string FileNameOf(const std::string& key) {
    return key.substr(key.find_last_of('\\') + 1);
}

// The records of scan --json by file name (by class id for DirectX plug-ins).
std::map<std::string, TJsonValue> RecordsByName(const TJsonValue& document) {
    std::map<std::string, TJsonValue> records;
    for (const TJsonValue& record : document["plugins"].Items())
        records[FileNameOf(record["key"].AsString())] = record;
    return records;
}

TJsonValue ParseOrFail(const std::string& text) {
    try {
        return ParseJson(text);
    } catch (const TJsonError& e) {
        ADD_FAILURE() << e.what() << "\n" << text;
        return TJsonValue::Object();
    }
}

std::vector<std::string> Sorted(std::vector<std::string> items) {
    std::sort(items.begin(), items.end());
    return items;
}

std::vector<std::string> WrappedIn(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((folder + "*.dll").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return names;
    do
        names.push_back(entry.cFileName);
    while (FindNextFileA(search, &entry));
    FindClose(search);
    return Sorted(names);
}

// Lines of sync's report that start with what (added, updated, kept, removed, skipped, orphaned).
std::vector<std::string> Reported(const std::string& out, const std::string& what) {
    std::vector<std::string> lines;
    for (const std::string& line : Lines(out))
        if (line.compare(0, what.size() + 1, what + " ") == 0) {
            std::string rest = line.substr(line.find_first_not_of(' ', what.size()));
            lines.push_back(rest.substr(0, rest.find("  (")));
        }
    return Sorted(lines);
}

} // namespace

TEST(ScanSync, AMixedFolderIsReportedEntryByEntryAndASecondScanLoadsNothing) {
    const std::string folder = NewFolder("scan_mixed");
    for (const char* plugin : {"sidecar_gain_delay", "sidecar_synth", "sidecar_shell", "sidecar_crash_entry",
                               "sidecar_hang_entry", "sidecar_dialog_entry"})
        CopyInto(Vst2PluginPath(plugin), folder, std::string(plugin) + ".dll");
    CopyInto(Vst3ModulePath("sidecar_vst3_shell"), folder, "sidecar_vst3_shell.vst3");
    CopyInto(OwnFolder() + "SidecarLoader64.dll", folder, "sidecar_64bit.dll");
    WriteFile(folder + "readme_not_a_plugin.dll", "just some text, not a module\n");
    WriteFile(folder + "notes.txt", "not looked at: neither .dll nor .vst3\n");
    const std::string cache = UniqueTempPath("scan_mixed_cache.json");
    const std::string skipList = UniqueTempPath("scan_mixed_skip.txt");
    const std::vector<std::string> scan = {"scan",    folder, kDxGain,       kDxSynth,
                                           "--cache", cache,  "--skip-list", skipList,
                                           "--jobs",  "2",    "--timeout",   kTimeout};

    std::vector<std::string> asJson = scan;
    asJson.push_back("--json");
    THostRun run = RunSidecarHost(asJson);
    ASSERT_EQ(run.ExitCode, 0u) << run.Err;
    EXPECT_NE(run.Err.find("scan [1/11] failures "), std::string::npos) << "no progress line:\n" << run.Err;
    TJsonValue document = ParseOrFail(run.Out);
    EXPECT_EQ(document["loaded"].AsNumber(), 11);
    EXPECT_EQ(document["from-cache"].AsNumber(), 0);
    std::map<std::string, TJsonValue> records = RecordsByName(document);
    EXPECT_EQ(records.size(), 11u) << run.Out;
    EXPECT_EQ(records.count("notes.txt"), 0u);

    struct Expected {
        const char* file;
        const char* status;
        const char* type;
        const char* reasonPart;         // the record's reason contains it
        std::vector<std::string> names; // the plug-ins' names, in order
    } cases[] = {
        {"sidecar_gain_delay.dll", "ok", "vst2", "", {"Sidecar Gain Delay"}},
        {"sidecar_synth.dll", "ok", "vst2", "", {"Sidecar Synth"}},
        {"sidecar_shell.dll", "ok", "vst2", "", {}},
        {"sidecar_crash_entry.dll", "crashed", "vst2", "crashed: main() crashed - EXCEPTION", {}},
        {"sidecar_hang_entry.dll", "hung", "vst2", "hung (no answer within 15 s", {}},
        {"sidecar_dialog_entry.dll", "hung", "vst2", "hung (a window was open: Sidecar Licence Check)", {}},
        {"sidecar_64bit.dll", "not-a-plugin", "vst2", "64-bit module", {}},
        {"readme_not_a_plugin.dll", "not-a-plugin", "vst2", "not a Windows module", {}},
        {"sidecar_vst3_shell.vst3", "ok", "vst3", "", {}},
        {kDxGain, "ok", "dx", "", {"Sidecar DX Gain"}},
        {kDxSynth, "ok", "dx", "", {}},
    };
    for (const Expected& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(records.count(c.file), 1u) << run.Out;
        const TJsonValue& record = records[c.file];
        EXPECT_EQ(record["status"].AsString(), c.status) << record.Text();
        EXPECT_EQ(record["type"].AsString(), c.type);
        EXPECT_NE(record["reason"].AsString().find(c.reasonPart), std::string::npos) << record.Text();
        if (!c.names.empty()) {
            std::vector<std::string> names;
            for (const TJsonValue& plugin : record["plugins"].Items())
                names.push_back(plugin["name"].AsString());
            EXPECT_EQ(names, c.names);
        }
        // A hung plug-in had its whole time limit before its bridge was ended.
        if (std::string(c.status) == "hung") {
            EXPECT_GE(record["seconds"].AsNumber(), 14.9);
        }
    }

    const TJsonValue& gain = records["sidecar_gain_delay.dll"]["plugins"].Items().at(0);
    EXPECT_EQ(gain["vendor"].AsString(), "Sidecar Test Plug-ins");
    EXPECT_EQ(gain["unique-id"].AsNumber(), 0x53634744);
    EXPECT_EQ(gain["inputs"].AsNumber(), 2);
    EXPECT_EQ(gain["outputs"].AsNumber(), 2);
    EXPECT_EQ(gain["parameters"].AsNumber(), 2);
    EXPECT_EQ(gain["programs"].AsNumber(), 3);
    EXPECT_FALSE(gain["synth"].AsBool());
    EXPECT_TRUE(records["sidecar_synth.dll"]["plugins"].Items().at(0)["synth"].AsBool());
    // A shell: each sub-plug-in the shell lists is an entry of its own, loaded by its id.
    std::vector<std::string> subNames;
    for (const TJsonValue& sub : records["sidecar_shell.dll"]["plugins"].Items()) {
        EXPECT_EQ(sub["status"].AsString(), "ok");
        EXPECT_EQ(sub["unique-id"].AsNumber(), sub["shell-id"].AsNumber()) << sub.Text();
        subNames.push_back(sub["name"].AsString());
    }
    ASSERT_GE(subNames.size(), 2u);
    EXPECT_EQ(subNames.front(), "Quiet Gain");
    EXPECT_EQ(subNames.back(), "SHELL PAD");
    // A module with several classes: each class an entry with its class id.
    const auto& classes = records["sidecar_vst3_shell.vst3"]["plugins"].Items();
    ASSERT_EQ(classes.size(), 2u) << records["sidecar_vst3_shell.vst3"].Text();
    EXPECT_NE(classes[0]["class-id"].AsString(), classes[1]["class-id"].AsString());
    EXPECT_NE(classes[0]["synth"].AsBool(), classes[1]["synth"].AsBool()) << "an effect and an instrument";
    for (const TJsonValue& entry : classes)
        EXPECT_EQ(entry["status"].AsString(), "ok");
    // A registered DirectX class is an effect or a DXi synth.
    const TJsonValue& dxSynth = records[kDxSynth]["plugins"].Items().at(0);
    EXPECT_EQ(dxSynth["type"].AsString(), "dxi");
    EXPECT_TRUE(dxSynth["synth"].AsBool());
    EXPECT_EQ(records[kDxGain]["plugins"].Items().at(0)["type"].AsString(), "dx");

    // Nothing changed: nothing is loaded, and the table shows what the cache holds.
    run = RunSidecarHost(scan);
    ASSERT_EQ(run.ExitCode, 0u) << run.Err;
    EXPECT_NE(run.Out.find("Loaded 0 now, 11 unchanged from the cache"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("sidecar_dialog_entry.dll: hung (a window was open: Sidecar Licence Check)"),
              std::string::npos)
        << run.Out;
    EXPECT_NE(run.Out.find("sidecar_shell.dll #1003"), std::string::npos) << run.Out;
    const size_t plugins = 11 + subNames.size() - 1 + classes.size() - 1;
    EXPECT_NE(run.Out.find(std::to_string(plugins) + " plug-ins in 11 files and classes: " +
                           std::to_string(plugins - 5) + " ok, 1 crashed, 2 hung, 2 not-a-plugin"),
              std::string::npos)
        << run.Out;

    // A plug-in on the skip list is not loaded, even when it changed.
    WriteFile(skipList, "# never again\nsidecar_crash_entry.dll\n");
    CopyInto(Vst2PluginPath("sidecar_gain_delay"), folder, "sidecar_crash_entry.dll");
    asJson.push_back("--no-progress");
    run = RunSidecarHost(asJson);
    ASSERT_EQ(run.ExitCode, 0u) << run.Err;
    EXPECT_EQ(run.Err, "");
    records = RecordsByName(ParseOrFail(run.Out));
    EXPECT_EQ(records["sidecar_crash_entry.dll"]["status"].AsString(), "skipped");
}

TEST(ScanSync, AScanKilledWhileLoadingResumesAndMarksThePluginItWasOn) {
    const std::string folder = NewFolder("scan_killed");
    CopyInto(Vst2PluginPath("sidecar_gain_delay"), folder, "a_gain.dll");
    CopyInto(Vst2PluginPath("sidecar_hang_entry"), folder, "b_hangs.dll");
    CopyInto(Vst2PluginPath("sidecar_synth"), folder, "c_synth.dll");
    const std::string cache = UniqueTempPath("scan_killed_cache.json");
    const std::string skipList = UniqueTempPath("scan_killed_skip.txt");

    // One plug-in at a time, in name order, with no limit that could end the hang first.
    TChildProcess scan;
    scan.Start(OwnFolder() + "sidecar-host.exe",
               "scan " + QuoteArgument(folder) + " --cache " + QuoteArgument(cache) + " --skip-list " +
                   QuoteArgument(skipList) + " --jobs 1 --timeout 3600 --no-progress");
    bool onTheHang = false;
    for (int waited = 0; waited < 2400 && !onTheHang && scan.Running(); ++waited) {
        Sleep(100);
        std::string text = ReadText(cache);
        if (text.empty()) continue;
        try {
            std::map<std::string, TJsonValue> records = RecordsByName(ParseJson(text));
            onTheHang = records["b_hangs.dll"]["status"].AsString() == "in-progress";
        } catch (const TJsonError& e) {
            FAIL() << "the cache was read half written: " << e.what();
        }
    }
    ASSERT_TRUE(onTheHang) << ReadText(cache);
    scan.Kill();

    THostRun run = RunSidecarHost({"scan", folder, "--cache", cache, "--skip-list", skipList, "--jobs", "1",
                                   "--timeout", kTimeout, "--json"});
    ASSERT_EQ(run.ExitCode, 0u) << run.Err;
    TJsonValue document = ParseOrFail(run.Out);
    EXPECT_EQ(document["loaded"].AsNumber(), 1) << "only the plug-in the killed scan never reached";
    std::map<std::string, TJsonValue> records = RecordsByName(document);
    EXPECT_EQ(records["a_gain.dll"]["status"].AsString(), "ok");
    EXPECT_TRUE(records["a_gain.dll"]["from-cache"].AsBool());
    EXPECT_EQ(records["b_hangs.dll"]["status"].AsString(), "interrupted");
    EXPECT_NE(records["b_hangs.dll"]["reason"].AsString().find("--rescan"), std::string::npos);
    EXPECT_EQ(records["c_synth.dll"]["status"].AsString(), "ok");
    EXPECT_FALSE(records["c_synth.dll"]["from-cache"].AsBool());

    // It stays marked, until --rescan tries it again.
    run = RunSidecarHost({"scan", folder + "b_hangs.dll", "--cache", cache, "--skip-list", skipList,
                          "--timeout", kTimeout, "--json"});
    records = RecordsByName(ParseOrFail(run.Out));
    EXPECT_EQ(records["b_hangs.dll"]["status"].AsString(), "interrupted");
    run = RunSidecarHost({"scan", folder + "b_hangs.dll", "--cache", cache, "--skip-list", skipList,
                          "--timeout", kTimeout, "--json", "--rescan"});
    records = RecordsByName(ParseOrFail(run.Out));
    EXPECT_EQ(records["b_hangs.dll"]["status"].AsString(), "hung") << run.Out;
}

TEST(ScanSync, SyncWrapsWhatScannedOkRewrapsWhatChangedAndPrunesWhatIsGone) {
    const std::string folder = NewFolder("sync_plugins");
    for (const char* plugin : {"sidecar_gain_delay", "sidecar_synth", "sidecar_shell", "sidecar_crash_entry"})
        CopyInto(Vst2PluginPath(plugin), folder, std::string(plugin) + ".dll");
    CopyInto(Vst3ModulePath("sidecar_vst3_shell"), folder, "sidecar_vst3_shell.vst3");
    // The same file name in a sub-folder: its wrapped plug-in needs a name of its own.
    CreateDirectoryA((folder + "more").c_str(), nullptr);
    CopyInto(Vst2PluginPath("sidecar_gain_delay"), folder, "more\\sidecar_gain_delay.dll");
    const std::string out = NewFolder("sync_wrapped");
    const std::string cache = UniqueTempPath("sync_cache.json");
    const std::string skipList = UniqueTempPath("sync_skip.txt");
    auto sync = [&](std::vector<std::string> extra) {
        std::vector<std::string> arguments = {"sync",    folder,      kDxGain,       "--out",  out,
                                              "--cache", cache,       "--skip-list", skipList, "--jobs",
                                              "2",       "--timeout", kTimeout};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        THostRun run = RunSidecarHost(arguments);
        EXPECT_EQ(run.ExitCode, 0u) << run.Err;
        return run;
    };

    THostRun run = sync({});
    std::vector<std::string> expected = {
        "Sidecar DX Gain_x64.dll",
        "sidecar_gain_delay_x64.dll",
        "sidecar_gain_delay_x64_2.dll",
        "sidecar_synth_x64.dll",
        "sidecar_vst3_shell_Shell Synth B_x64.dll",
        "sidecar_vst3_shell_Shell Through A_x64.dll",
    };
    // One per sub-plug-in the shell lists, named by its id (two of its names differ only in case).
    for (const char* id : {"1001", "1002", "1003"})
        if (Exists(out + "sidecar_shell_" + id + "_x64.dll"))
            expected.push_back(std::string("sidecar_shell_") + id + "_x64.dll");
    EXPECT_GE(expected.size(), 7u);
    EXPECT_TRUE(Exists(out + "sidecar_shell_1001_x64.dll"));
    EXPECT_TRUE(Exists(out + "sidecar_shell_1003_x64.dll"));
    expected = Sorted(expected);
    EXPECT_EQ(Reported(run.Out, "added"), expected) << run.Out;
    EXPECT_EQ(WrappedIn(out), expected);
    EXPECT_EQ(Reported(run.Out, "skipped"), std::vector<std::string>{"sidecar_crash_entry.dll"}) << run.Out;

    for (const std::string& wrapped : WrappedIn(out)) {
        SCOPED_TRACE(wrapped);
        const bool synth = wrapped.find("synth") != std::string::npos;
        TTestRun render =
            RunTestHost(TestHost64(), out + wrapped,
                        synth ? std::vector<std::string>{"--blocks", "6", "--midi", "1:0:90:45:64"}
                              : std::vector<std::string>{"--blocks", "6"});
        ASSERT_EQ(render.Process.ExitCode, 0u) << render.Process.Err;
        EXPECT_NE(render.Log.find("\nend\n"), std::string::npos) << render.Log;
        EXPECT_EQ(ShimLogOf(out + wrapped), "") << "the shim reported a problem";
        // The module's instrument class makes no sound of its own; everything else does.
        if (wrapped.find("Shell Synth B") == std::string::npos) {
            EXPECT_GT(Peak(render, 4), 0.0f) << render.Log;
        }
    }

    run = sync({});
    EXPECT_EQ(Reported(run.Out, "kept"), expected) << run.Out;
    EXPECT_NE(run.Out.find(": 0 added, 0 updated, " + std::to_string(expected.size()) +
                           " kept, 0 removed, 1 skipped"),
              std::string::npos)
        << run.Out;

    // A plug-in that changed is loaded and wrapped again, and so is a copy of an older loader of the
    // shim; the rest stays as it is.
    WriteFile(out + "Sidecar DX Gain_x64.dll", "an older loader");
    CopyInto(Vst2PluginPath("sidecar_synth"), folder, "sidecar_synth.dll");
    HANDLE file = CreateFileA((folder + "sidecar_synth.dll").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    FILETIME now, later;
    GetSystemTimeAsFileTime(&now);
    const uint64_t tenMinutesOn =
        (uint64_t(now.dwHighDateTime) << 32 | now.dwLowDateTime) + 600ull * 10000000;
    later.dwLowDateTime = DWORD(tenMinutesOn);
    later.dwHighDateTime = DWORD(tenMinutesOn >> 32);
    SetFileTime(file, nullptr, nullptr, &later);
    CloseHandle(file);
    run = sync({});
    EXPECT_EQ(Reported(run.Out, "updated"), Sorted({"Sidecar DX Gain_x64.dll", "sidecar_synth_x64.dll"}))
        << run.Out;
    EXPECT_NE(run.Out.find("sidecar_synth_x64.dll  (the plug-in changed)"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("Sidecar DX Gain_x64.dll  (the shim's loader changed)"), std::string::npos)
        << run.Out;
    EXPECT_EQ(ReadText(out + "Sidecar DX Gain_x64.dll"),
              ReadText(OwnFolder() + "SidecarLoader64.dll"));
    EXPECT_EQ(Reported(run.Out, "kept").size(), expected.size() - 2) << run.Out;

    // An original that is gone: reported, and removed with --prune only.
    ASSERT_TRUE(DeleteFileA((folder + "more\\sidecar_gain_delay.dll").c_str()));
    run = sync({});
    EXPECT_EQ(Reported(run.Out, "orphaned"), std::vector<std::string>{"sidecar_gain_delay_x64.dll"})
        << run.Out;
    EXPECT_TRUE(Exists(out + "sidecar_gain_delay_x64.dll"));
    run = sync({"--prune"});
    EXPECT_EQ(Reported(run.Out, "removed"), std::vector<std::string>{"sidecar_gain_delay_x64.dll"})
        << run.Out;
    EXPECT_FALSE(Exists(out + "sidecar_gain_delay_x64.dll"));
    EXPECT_FALSE(Exists(out + "sidecar_gain_delay_x64.sidecar"));
    EXPECT_EQ(WrappedIn(out).size(), expected.size() - 1);

    run = RunSidecarHost({"sync", folder, "--out", out, "--as", "vst4", "--cache", cache});
    EXPECT_EQ(run.ExitCode, 2u);
    EXPECT_NE(run.Err.find("--as needs vst2 or vst3"), std::string::npos) << run.Err;
}

// With --as vst3 each plug-in becomes a VST 3 module folder; they render, are kept when current,
// and one whose original is gone is removed, folder and all.
TEST(ScanSync, SyncAsVst3WritesModuleFoldersKeepsThemAndPrunesWhatIsGone) {
    const std::string folder = NewFolder("sync3_plugins");
    for (const char* plugin : {"sidecar_gain_delay", "sidecar_synth"})
        CopyInto(Vst2PluginPath(plugin), folder, std::string(plugin) + ".dll");
    const std::string out = NewFolder("sync3_wrapped");
    const std::string cache = UniqueTempPath("sync3_cache.json");
    auto sync = [&](std::vector<std::string> extra) {
        std::vector<std::string> arguments = {"sync", folder,    "--out", out,         "--as",
                                              "vst3", "--cache", cache,   "--timeout", kTimeout};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        THostRun run = RunSidecarHost(arguments);
        EXPECT_EQ(run.ExitCode, 0u) << run.Err;
        return run;
    };
    const std::vector<std::string> expected = {"sidecar_gain_delay_x64.vst3", "sidecar_synth_x64.vst3"};
    THostRun run = sync({});
    EXPECT_EQ(Reported(run.Out, "added"), expected) << run.Out;
    for (const std::string& module : expected) {
        SCOPED_TRACE(module);
        const std::string file = out + module + "\\Contents\\x86_64-win\\" + module;
        EXPECT_EQ(ReadText(file), ReadText(OwnFolder() + "SidecarLoader64.dll"));
        EXPECT_TRUE(Exists(out + module + "\\Contents\\moduleinfo.json"));
        const bool synth = module.find("synth") != std::string::npos;
        TTestRun render =
            RunTestHost(TestHost64(), out + module,
                        synth ? std::vector<std::string>{"--blocks", "6", "--midi", "1:0:90:45:64"}
                              : std::vector<std::string>{"--blocks", "6"});
        ASSERT_EQ(render.Process.ExitCode, 0u) << render.Process.Err;
        EXPECT_NE(render.Log.find("vst3 class=565354"), std::string::npos) << render.Log;
        EXPECT_GT(Peak(render, 4), 0.0f) << render.Log;
    }
    EXPECT_NE(ReadText(out + "sidecar_synth_x64.vst3\\Contents\\moduleinfo.json").find("\"Instrument\""),
              std::string::npos);

    run = sync({});
    EXPECT_EQ(Reported(run.Out, "kept"), expected) << run.Out;

    ASSERT_TRUE(DeleteFileA((folder + "sidecar_synth.dll").c_str()));
    run = sync({});
    EXPECT_EQ(Reported(run.Out, "orphaned"), std::vector<std::string>{"sidecar_synth_x64.vst3"}) << run.Out;
    run = sync({"--prune"});
    EXPECT_EQ(Reported(run.Out, "removed"), std::vector<std::string>{"sidecar_synth_x64.vst3"}) << run.Out;
    EXPECT_FALSE(Exists(out + "sidecar_synth_x64.vst3"));
    EXPECT_TRUE(Exists(out + "sidecar_gain_delay_x64.vst3"));
}

TEST(ScanSync, APluginThatEndsItsBridgeCrashedAndOneThatDeclinesRefused) {
    const std::string folder = NewFolder("scan_ends");
    CopyInto(Vst2PluginPath("sidecar_fault_matrix"), folder, "sidecar_fault_matrix.dll");
    CopyInto(Vst3ModulePath("sidecar_vst3_refuse_init"), folder, "sidecar_vst3_refuse_init.vst3");
    // The scan's bridges inherit its environment: the fault-matrix plug-in ends its process in effOpen.
    THostRun run = RunProgram(OwnFolder() + "sidecar-host.exe",
                              {"scan", folder, "--cache", folder + "cache.json", "--skip-list",
                               folder + "skip.txt", "--timeout", kTimeout, "--json", "--no-progress"},
                              {{"SIDECAR_FAULT", "open:exit"}});
    ASSERT_EQ(run.ExitCode, 0u) << run.Err;
    std::map<std::string, TJsonValue> records = RecordsByName(ParseOrFail(run.Out));
    const TJsonValue& ended = records["sidecar_fault_matrix.dll"];
    EXPECT_EQ(ended["status"].AsString(), "crashed") << ended.Text();
    EXPECT_NE(ended["reason"].AsString().find("its bridge ended (exit code 0x00000003)"), std::string::npos)
        << ended.Text();
    const TJsonValue& declined = records["sidecar_vst3_refuse_init.vst3"];
    EXPECT_EQ(declined["status"].AsString(), "refused") << declined.Text();
    EXPECT_EQ(declined["reason"].AsString().rfind("refused: ", 0), 0u) << declined.Text();
    EXPECT_EQ(declined["plugins"].Items().at(0)["status"].AsString(), "refused");
}

TEST(ScanSync, AScanThatCannotRunEndsWithExitCodeOne) {
    const std::string folder = NewFolder("scan_cannot_run");
    const std::string notACache = folder + "not_a_cache.json";
    WriteFile(notACache, "{\"something\": \"else\"}\n");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        DWORD exitCode;
        const char* fragment;
    } cases[] = {
        {"missing folder",
         {"scan", "C:\\nowhere\\plugins", "--cache", folder + "c.json"},
         1,
         "no such file or folder"},
        {"a file that is no cache", {"scan", folder, "--cache", notACache}, 1, "is not a scan cache"},
        {"a cache that cannot be written",
         {"scan", folder, "--cache", notACache + "\\c.json"},
         1,
         "Cannot write the scan cache"},
        {"no bridge",
         {"scan", folder, "--cache", folder + "c.json", "--bridge", "C:\\nowhere\\Sidecar32.exe"},
         1,
         "does not exist"},
        {"bad jobs", {"scan", folder, "--jobs", "0"}, 2, "--jobs needs a number"},
        {"type given", {"scan", folder, "--type", "vst2"}, 2, "does not apply to a scan"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        THostRun run = RunSidecarHost(c.arguments);
        EXPECT_EQ(run.ExitCode, c.exitCode) << run.Err;
        EXPECT_NE(run.Err.find(c.fragment), std::string::npos) << run.Err;
    }
    // An empty folder is a scan that ran.
    THostRun run = RunSidecarHost(
        {"scan", folder, "--cache", folder + "empty.json", "--skip-list", folder + "skip.txt"});
    EXPECT_EQ(run.ExitCode, 0u) << run.Err;
    EXPECT_NE(run.Out.find("0 plug-ins in 0 files and classes: none"), std::string::npos) << run.Out;
}
