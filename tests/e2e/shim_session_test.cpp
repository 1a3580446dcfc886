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
    all.insert(all.end(), {"--out", run.Folder, "--replace-at", "20:3=" + replacement});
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

} // namespace
} // namespace sidecar::e2e
