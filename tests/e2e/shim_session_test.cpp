// Wrapped plug-ins as a user's project holds them: several open at once in one 64-bit host
// process, the same wrapped file twice and two wraps of one plug-in among them (one a whole copy
// of the shim), one replaced by
// another while the rest play, and every one's state saved, the plug-in unloaded, loaded again
// and its state restored. Each must do exactly what the same plug-in does when a 32-bit host
// holds the same session with the plug-ins loaded directly, whether each wrapped plug-in has a
// bridge of its own or all of them share one group's bridge.
#include <gtest/gtest.h>

#include <cstring>

#include "host/programlocator.h"
#include "tests/e2e/shimsupport.h"
#include "tests/e2e/vst2support.h"

namespace sidecar::e2e {
namespace {

struct TSessionRun {
    THostRun Process;
    std::string Folder;
};

TSessionRun RunSession(const std::string& host, const std::vector<std::string>& plugins,
                       const std::string& replacement, const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    TSessionRun run;
    run.Folder = UniqueTempPath("session");
    std::vector<std::string> all = {"--session"};
    all.insert(all.end(), plugins.begin(), plugins.end());
    all.insert(all.end(), {"--out", run.Folder});
    if (!replacement.empty()) all.insert(all.end(), {"--replace-at", "20:3=" + replacement});
    all.insert(all.end(), args.begin(), args.end());
    run.Process = RunProgram(host, all, environment);
    return run;
}

TEST(ShimSession, FiveWrappedPluginsPlayTogetherOneIsReplacedAndEachReloadsItsState) {
    const std::string gain = Vst2PluginPath("sidecar_gain_delay"), synth = Vst2PluginPath("sidecar_synth"),
                      programs = Vst2PluginPath("sidecar_programs"),
                      chunks = Vst2PluginPath("sidecar_chunks");
    // Each wrapped plug-in in a bridge of its own, then all of them in one group's bridge.
    for (const std::string& group : {std::string(), "session-" + std::to_string(GetCurrentProcessId())}) {
        SCOPED_TRACE(group.empty() ? "bridges of their own" : "one group");
        std::vector<std::string> grouped;
        if (!group.empty()) grouped = {"--group", group};
        auto wrap = [&](std::vector<std::string> args) {
            args.insert(args.end(), grouped.begin(), grouped.end());
            return Wrap(args);
        };
        const std::string wrappedGain = wrap({gain}), secondGain = wrap({gain, "--name", "second_gain"}),
                          wrappedSynth = wrap({synth}), wrappedPrograms = wrap({programs}),
                          wrappedChunks = wrap({chunks});
        for (const std::string& file :
             {wrappedGain, secondGain, wrappedSynth, wrappedPrograms, wrappedChunks})
            ASSERT_FALSE(file.empty());
        // The second wrap as earlier versions of wrap made it: a whole copy of the shim, a module of
        // its own beside the one shim library the others load, with its own window classes.
        ASSERT_TRUE(CopyFileA((OwnFolder() + "SidecarShim64.dll").c_str(), secondGain.c_str(), FALSE));

        // Slot 3 (the synth) is replaced at block 20; everything is reloaded at block 32.
        const std::vector<std::string> args = {"--blocks",    "48",
                                               "--set",       "4:0=0.75",
                                               "--set",       "26:1=0.25",
                                               "--program",   "1",
                                               "--midi",      "2:10:90:45:64",
                                               "--midi",      "6:3:80:45:00",
                                               "--midi",      "24:5:90:40:50",
                                               "--reload-at", "32",
                                               "--midi",      "36:7:90:3C:50"};
        const std::string bridgeLog = UniqueTempPath("session-bridges.log");
        TSessionRun direct = RunSession(TestHost32(), {gain, gain, gain, synth, programs}, chunks, args);
        TSessionRun wrapped =
            RunSession(TestHost64(), {wrappedGain, wrappedGain, secondGain, wrappedSynth, wrappedPrograms},
                       wrappedChunks, args, {{"SIDECAR_BRIDGE_LOG", bridgeLog}});
        ASSERT_EQ(direct.Process.ExitCode, 0u) << direct.Process.Err;
        ASSERT_EQ(wrapped.Process.ExitCode, 0u) << wrapped.Process.Err;

        // Six plug-ins were loaded in all: the five slots and the replacement.
        for (int load = 0; load < 6; ++load) {
            SCOPED_TRACE("plug-in " + std::to_string(load));
            TTestRun one = ReadTestRun(direct.Folder + "\\" + std::to_string(load)),
                     other = ReadTestRun(wrapped.Folder + "\\" + std::to_string(load));
            ASSERT_NE(one.Log.find("\nend\n"), std::string::npos) << one.Log;
            if (load != 3) { // 3 was replaced
                EXPECT_NE(one.Log.find("param.reload"), std::string::npos) << one.Log;
            }
            ExpectSameRuns(TTestRun{direct.Process, one.Log, one.Audio, one.Folder},
                           TTestRun{wrapped.Process, other.Log, other.Audio, other.Folder});
        }
        // The three copies of the effect sound, and alike: no plug-in took another's parameters.
        TTestRun first = ReadTestRun(wrapped.Folder + "\\0");
        for (int load : {1, 2})
            EXPECT_EQ(first.Audio, ReadTestRun(wrapped.Folder + "\\" + std::to_string(load)).Audio) << load;
        for (int block : {0, 10, 40})
            EXPECT_GT(Peak(first, block), 0.1f) << block << "\n" << first.Log;
        for (const std::string& file :
             {wrappedGain, secondGain, wrappedSynth, wrappedPrograms, wrappedChunks})
            EXPECT_EQ(ShimLogOf(file), "") << file;
        // In the group, the plug-ins that opened while another was open joined its bridge.
        const std::string log = ReadText(bridgeLog);
        size_t joins = 0;
        for (size_t at = log.find("a plug-in joined"); at != std::string::npos;
             at = log.find("a plug-in joined", at + 1))
            ++joins;
        if (group.empty()) {
            EXPECT_EQ(joins, 0u) << log;
        } else {
            EXPECT_GE(joins, 4u) << log;
        }
        DeleteFileA(bridgeLog.c_str());
    }
}

// A group's process that ends takes every member with it: each one's blocks fail from then on, and
// at the next resume every member starts again, all in one new group, with what the host had set.
TEST(ShimSession, AGroupWhoseProcessEndsRestartsEveryMemberWithItsStateInOneNewGroup) {
    const std::string group = "crash-" + std::to_string(GetCurrentProcessId());
    const std::vector<std::string> plugins = {Vst2PluginPath("sidecar_gain_delay"),
                                              Vst2PluginPath("sidecar_fault_matrix"),
                                              Vst2PluginPath("sidecar_programs")};
    std::vector<std::string> wrapped;
    for (const std::string& plugin : plugins) {
        wrapped.push_back(Wrap({plugin, "--no-check", "--group", group}));
        ASSERT_FALSE(wrapped.back().empty());
    }
    // The fault matrix ends the process in its first block; the bridge started at the resume does
    // not inherit the fault.
    const std::string bridgeLog = UniqueTempPath("group-crash-bridges.log");
    TSessionRun run =
        RunSession(TestHost64(), wrapped, "",
                   {"--blocks", "10", "--set", "0:0=0.3", "--env-at", "3:SIDECAR_FAULT=", "--resume-at", "5"},
                   {{"SIDECAR_FAULT", "process:exit"}, {"SIDECAR_BRIDGE_LOG", bridgeLog}});
    ASSERT_EQ(run.Process.ExitCode, 0u) << run.Process.Err;
    for (size_t slot = 0; slot < wrapped.size(); ++slot) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        TTestRun one = ReadTestRun(run.Folder + "\\" + std::to_string(slot));
        for (int block : {1, 4})
            EXPECT_EQ(Peak(one, block), 0.0f) << block << "\n" << one.Log;
        for (int block : {5, 9})
            EXPECT_GT(Peak(one, block), 0.0f) << block << "\n" << one.Log;
        EXPECT_NE(one.Log.find("value=0.300000"), std::string::npos) << one.Log;
        const std::vector<std::string> reports = Lines(ShimLogOf(wrapped[slot]));
        ASSERT_EQ(reports.size(), 2u) << ShimLogOf(wrapped[slot]);
        EXPECT_NE(reports[0].find("the audio block failed"), std::string::npos) << reports[0];
        EXPECT_NE(reports[1].find("started again"), std::string::npos) << reports[1];
    }
    // Two processes of the group, one after the other, each with all three members.
    const std::string log = ReadText(bridgeLog);
    size_t starts = 0, full = 0;
    for (const std::string& line : Lines(log)) {
        if (line.find("Group \"" + group + "\" started") != std::string::npos) ++starts;
        if (line.find("a plug-in joined (3 members)") != std::string::npos) ++full;
    }
    EXPECT_EQ(starts, 2u) << log;
    EXPECT_EQ(full, 2u) << log;
    DeleteFileA(bridgeLog.c_str());
}

} // namespace
} // namespace sidecar::e2e
