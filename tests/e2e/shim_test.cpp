// The 64-bit shim through the 64-bit test host, against the same 32-bit plug-in loaded directly by
// the 32-bit build of the same test host: audio sample for sample, MIDI out at the same frames,
// parameters, programs and chunks alike; and what the shim does when it cannot run the plug-in or
// the bridge fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "host/programlocator.h"
#include "host/testhost/testsignal.h"
#include "tests/e2e/shimsupport.h"
#include "tests/e2e/vst2support.h"

namespace sidecar::e2e {
namespace {

struct TCompareCase {
    const char* Plugin;
    std::vector<std::string> WrapArgs;
    std::vector<std::string> Args;
};

// Each case renders the same script through the plug-in directly and through a wrapped copy.
TEST(Shim, RunsEachTestPluginAsA32BitHostRunsItDirectly) {
    const std::vector<TCompareCase> cases = {
        // Automation from the audio loop, a program switch, latency.
        {"sidecar_gain_delay",
         {},
         {"--blocks", "40", "--program", "2", "--set", "10:0=0.75", "--set", "20:1=0.25"}},
        // A latency the plug-in takes from a parameter, read by the host at the next resume.
        {"sidecar_gain_delay", {}, {"--blocks", "8", "--set", "2:1=0.5", "--resume-at", "4"}},
        // Notes in and out at their frames, the time information each block.
        {"sidecar_synth",
         {},
         {"--blocks", "24", "--midi", "1:10:90:45:64", "--midi", "5:3:80:45:00", "--midi", "6:33:90:3C:50",
          "--midi", "6:40:90:40:50", "--midi", "12:0:80:3C:00"}},
        {"sidecar_shell", {"--shell-id", "1002"}, {"--blocks", "16", "--shell-id", "1002"}},
        // Chunks: the id line shows effFlagsProgramChunks mirrored; the saved chunks must match.
        {"sidecar_chunks", {}, {"--blocks", "8", "--set", "2:1=0.65", "--set", "3:0=0.5", "--program", "1"}},
        // No chunks: hosts keep programs and parameters themselves.
        {"sidecar_programs", {}, {"--blocks", "8", "--program", "1", "--set", "4:2=0.5"}},
        // The plug-in's automation (lane 3) reaches the host in the block that caused it.
        {"sidecar_linked", {}, {"--blocks", "8", "--set", "3:0=0.75", "--set", "6:0=0.125"}},
        // A host whose automation handler asks the plug-in for the parameter's text and waits for
        // its own user-interface thread: from a change while suspended (the plug-in reports it
        // inside setParameter) and from the audio loop (inside the process call).
        {"sidecar_linked",
         {},
         {"--blocks", "8", "--reenter", "--set-suspended", "2:0=0.75", "--set", "5:0=0.125"}},
        // The editor in a window of the host, opened on the window's own thread.
        {"sidecar_editor", {}, {"--blocks", "2", "--editor"}},
    };
    for (const TCompareCase& c : cases) {
        SCOPED_TRACE(c.Plugin);
        std::string plugin = Vst2PluginPath(c.Plugin);
        std::string shim = Wrap(plugin, c.WrapArgs);
        ASSERT_FALSE(shim.empty());
        std::vector<std::string> shimArgs;
        for (size_t i = 0; i < c.Args.size(); ++i) {
            if (c.Args[i] == "--shell-id") { // the shim's side file names the sub-plug-in
                ++i;
                continue;
            }
            shimArgs.push_back(c.Args[i]);
        }
        TTestRun direct = RunTestHost(TestHost32(), plugin, c.Args);
        TTestRun bridged = RunTestHost(TestHost64(), shim, shimArgs);
        ExpectSameRuns(direct, bridged);
        EXPECT_EQ(ShimLogOf(shim), "") << "the shim reported a problem";
    }
}

// Lines of a log that start with one of the prefixes.
std::string LinesStarting(const std::string& log, const std::vector<std::string>& prefixes) {
    std::string out;
    for (const std::string& line : Lines(log))
        for (const std::string& prefix : prefixes)
            if (line.rfind(prefix, 0) == 0) {
                out += line + "\n";
                break;
            }
    return out;
}

// Every other bundled VST 2 test plug-in, wrapped and rendered with automation, against the same
// plug-in loaded directly. Where the shim's answers cannot be the plug-in's own, the identity,
// parameters, blocks and chunks must still be.
TEST(Shim, WrapsAndRendersEveryOtherBundledVst2TestPlugin) {
    struct TCase {
        const char* Plugin;
        bool WholeLog; // the same log as the plug-in loaded directly, line for line
    };
    const std::vector<TCase> cases = {
        {"sidecar_main_only", true},
        {"sidecar_crash_process", true},
        // These do not answer effGetProgramNameIndexed (or, as first-version plug-ins, not even
        // effGetEffectName): the shim answers from the description, which holds every program's
        // name as the bridge read it and the file's name for a plug-in without one.
        {"sidecar_chunk_fault", false},
        {"sidecar_unindexed_names", false},
        {"sidecar_vst1_programs", false},
        {"sidecar_big_state", false},
        {"sidecar_fault_matrix", false},
        {"sidecar_races", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Plugin);
        std::string plugin = Vst2PluginPath(c.Plugin);
        std::string shim = Wrap({plugin});
        ASSERT_FALSE(shim.empty());
        const std::vector<std::string> args = {"--blocks", "6", "--set", "2:0=0.375"};
        TTestRun bridged = RunTestHost(TestHost64(), shim, args);
        TTestRun direct = RunTestHost(TestHost32(), plugin, args);
        if (c.WholeLog) {
            ExpectSameRuns(direct, bridged);
        } else {
            const std::vector<std::string> kept = {"id ", "param.", "block ", "chunk.", "end"};
            EXPECT_EQ(LinesStarting(direct.Log, kept), LinesStarting(bridged.Log, kept));
            EXPECT_EQ(direct.Audio, bridged.Audio);
        }
        EXPECT_EQ(ShimLogOf(shim), "") << "the shim reported a problem";
    }
    {
        // Leaves floating-point exceptions unmasked after every call: the bridge restores its own
        // state each time (our plain 32-bit test host does not, so there is nothing to compare).
        std::string shim = Wrap({Vst2PluginPath("sidecar_fpu_unmask")});
        TTestRun run = RunTestHost(TestHost64(), shim, {"--blocks", "6", "--set", "2:0=0.375"});
        ASSERT_EQ(run.Process.ExitCode, 0u) << run.Process.Err;
        EXPECT_NE(run.Log.find("param.end 0 name=\"Level\" label=\"\" display=\"restored\""),
                  std::string::npos)
            << run.Log;
    }
    // Counts beyond what the channel's description carries (100000 parameters and programs,
    // 1000 stereo inputs): the shim shows what the description holds and renders.
    std::string shim = Wrap({Vst2PluginPath("sidecar_bad_info")});
    TTestRun run = RunTestHost(TestHost64(), shim, {"--blocks", "4"});
    ASSERT_EQ(run.Process.ExitCode, 0u) << run.Process.Err;
    EXPECT_NE(run.Log.find("\nend\n"), std::string::npos) << run.Log;
}

// What a host's scan asks, through the wrapped copy and from the plug-in loaded directly: the same
// answers, but where the channel cannot carry what the plug-in offers (its own bypass, SysEx into
// it, offline processing), which the wrapped copy declines.
TEST(Shim, AnswersWhatAHostsScanAsksAsThePluginDoes) {
    struct TCase {
        const char* Plugin;
        std::vector<std::string> WrapArgs; // and the direct run's
    };
    const std::vector<TCase> cases = {
        {"sidecar_gain_delay", {}},
        {"sidecar_synth", {}},
        {"sidecar_chunks", {}},
        {"sidecar_programs", {}},
        {"sidecar_linked", {}},
        {"sidecar_editor", {}},
        {"sidecar_races", {}},
        {"sidecar_main_only", {}},
        {"sidecar_unindexed_names", {}},
        {"sidecar_big_state", {}},
        {"sidecar_shell", {"--shell-id", "1002"}},
    };
    // Program names are the description's (see above: the shim names programs for plug-ins that
    // do not answer effGetProgramNameIndexed).
    const std::vector<std::string> kept = {"id ", "name ", "vendor ", "answer "};
    auto declined = [](std::string log) {
        for (const char* what : {"bypass", "offline", "receiveVstSysexEvent"}) {
            std::string key = std::string("answer canDo.") + what + "=";
            size_t at = log.find(key);
            if (at == std::string::npos) continue;
            size_t end = log.find('\n', at);
            log.replace(at, end - at, key + "-1");
        }
        return log;
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Plugin);
        std::string plugin = Vst2PluginPath(c.Plugin);
        std::string shim = Wrap(plugin, c.WrapArgs);
        ASSERT_FALSE(shim.empty());
        std::vector<std::string> directArgs = {"--blocks", "1", "--answers"};
        directArgs.insert(directArgs.end(), c.WrapArgs.begin(), c.WrapArgs.end());
        TTestRun direct = RunTestHost(TestHost32(), plugin, directArgs);
        TTestRun bridged = RunTestHost(TestHost64(), shim, {"--blocks", "1", "--answers"});
        ASSERT_EQ(direct.Process.ExitCode, 0u) << direct.Process.Err;
        ASSERT_EQ(bridged.Process.ExitCode, 0u) << bridged.Process.Err;
        EXPECT_NE(direct.Log.find("answer canDo.sendVstMidiEvent="), std::string::npos) << direct.Log;
        EXPECT_EQ(declined(LinesStarting(direct.Log, kept)), LinesStarting(bridged.Log, kept));
    }
}

// Hosts expect a plug-in to ask whether they give time information before it asks for it.
TEST(Shim, AsksWhetherTheHostGivesTimeBeforeAskingForIt) {
    std::string shim = Wrap({Vst2PluginPath("sidecar_gain_delay"), "--no-check"});
    TTestRun run = RunTestHost(TestHost64(), shim, {"--blocks", "4", "--resume-at", "2", "--host-questions"});
    ASSERT_EQ(run.Process.ExitCode, 0u) << run.Process.Err;
    size_t asked = run.Log.find("hostcando sendVstTimeInfo"), time = run.Log.find("time asked block=0");
    ASSERT_NE(asked, std::string::npos) << run.Log;
    ASSERT_NE(time, std::string::npos) << run.Log;
    EXPECT_LT(asked, time) << run.Log;
    EXPECT_EQ(run.Log.find("hostcando sendVstTimeInfo", asked + 1), std::string::npos) << "asked once\n"
                                                                                       << run.Log;
}

// Loading a wrapped plug-in changes nothing of it: a plug-in that acts on every program change
// (as plug-ins that load a file per program do) sees none that a direct load does not make.
TEST(Shim, LoadingSwitchesNoProgramADirectLoadDoesNot) {
    std::string plugin = Vst2PluginPath("sidecar_programs");
    std::string shim = Wrap({plugin, "--no-check"});
    ASSERT_FALSE(shim.empty());
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--blocks", "2"}, {"--blocks", "2", "--program", "1"}}) {
        SCOPED_TRACE(args.size());
        std::string directTrace = UniqueTempPath("direct_programs.txt"),
                    shimTrace = UniqueTempPath("shim_programs.txt");
        TTestRun direct = RunTestHost(TestHost32(), plugin, args, {{"SIDECAR_PROGRAM_TRACE", directTrace}});
        TTestRun bridged = RunTestHost(TestHost64(), shim, args, {{"SIDECAR_PROGRAM_TRACE", shimTrace}});
        ASSERT_EQ(direct.Process.ExitCode, 0u) << direct.Process.Err;
        ASSERT_EQ(bridged.Process.ExitCode, 0u) << bridged.Process.Err;
        EXPECT_EQ(ReadText(directTrace), ReadText(shimTrace));
    }
}

// A plug-in that grows its outputs and its latency while it runs: the host hears of it on its own
// thread, without idle calls; the latency is the host's at once, the outputs from the next
// resume (the host's audio thread lays out its buffers by them), and the host hears of those too.
TEST(Shim, PinsAndLatencyThePluginChangesReachTheHost) {
    std::string shim = Wrap({Vst2PluginPath("sidecar_races")});
    ASSERT_FALSE(shim.empty());
    TTestRun run = RunTestHost(TestHost64(), shim, {"--blocks", "8", "--resume-at", "4"},
                               {{"SIDECAR_RACES", "grow_in_process"}});
    ASSERT_EQ(run.Process.ExitCode, 0u) << run.Process.Err;
    const std::string& log = run.Log;
    // First while it runs: the latency, and the outputs not yet.
    size_t told = log.find("iochanged block=");
    ASSERT_NE(told, std::string::npos) << log;
    std::string first = log.substr(told, log.find('\n', told) - told);
    EXPECT_NE(first.find(" inputs=2 outputs=2 delay=12"), std::string::npos) << log;
    EXPECT_LT(std::stoi(first.substr(16)), 4) << log;
    for (const char* line : {"resumed block=4 delay=12", "pins block=4 inputs=2 outputs=4",
                             "iochanged block=5 inputs=2 outputs=4 delay=12"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // Sound all along: the blocks follow the bridge's pins at once, the host's buffers at the resume.
    for (int block = 0; block < 8; ++block)
        EXPECT_GT(Peak(run, block), 0.1f) << block << "\n" << log;
    EXPECT_EQ(ShimLogOf(shim), "") << "the shim reported a problem";
}

TEST(Shim, SynthNotesComeBackAtTheirFrames) {
    std::string plugin = Vst2PluginPath("sidecar_synth");
    std::string shim = Wrap({plugin});
    TTestRun bridged = RunTestHost(TestHost64(), shim, {"--blocks", "4", "--midi", "1:17:90:45:64"});
    ASSERT_EQ(bridged.Process.ExitCode, 0u) << bridged.Process.Err;
    // The synth answers a note with the note an octave up at the same frame.
    EXPECT_NE(bridged.Log.find("midi block=1 frame=17 90 51 64"), std::string::npos) << bridged.Log;
}

// A chunk saved by a 32-bit host that loads the plug-in directly loads through the shim, and the
// shim's chunk loads into the direct host: both end with the same parameters and the same chunk.
TEST(Shim, ChunksTravelBetweenDirectAndShimHosts) {
    std::string plugin = Vst2PluginPath("sidecar_chunks");
    std::string shim = Wrap({plugin});
    std::string directChunk = UniqueTempPath("direct.chunk"), shimChunk = UniqueTempPath("shim.chunk"),
                againChunk = UniqueTempPath("again.chunk");
    TTestRun saved =
        RunTestHost(TestHost32(), plugin,
                    {"--blocks", "4", "--set", "1:1=0.65", "--set", "2:0=0.5", "--save-chunk", directChunk});
    ASSERT_EQ(saved.Process.ExitCode, 0u) << saved.Process.Err;
    TTestRun throughShim = RunTestHost(
        TestHost64(), shim, {"--blocks", "2", "--load-chunk", directChunk, "--save-chunk", shimChunk});
    TTestRun direct = RunTestHost(TestHost32(), plugin,
                                  {"--blocks", "2", "--load-chunk", directChunk, "--save-chunk", againChunk});
    ExpectSameRuns(direct, throughShim);
    EXPECT_NE(throughShim.Log.find("param.start 1 name=\"Colour\" label=\"\" display=\""), std::string::npos)
        << throughShim.Log;
    // The reverse: what the shim saved, loaded directly.
    TTestRun reverse = RunTestHost(TestHost32(), plugin, {"--blocks", "2", "--load-chunk", shimChunk});
    TTestRun reference = RunTestHost(TestHost32(), plugin, {"--blocks", "2", "--load-chunk", directChunk});
    ExpectSameRuns(reference, reverse);
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// What the shim must do when it has nothing to run: answer the host as a plug-in without pins,
// say why once in the log beside itself, and never hang the host.
TEST(Shim, SaysOnceWhyItCannotRunThePlugin) {
    std::string plugin = Vst2PluginPath("sidecar_gain_delay");
    struct TCase {
        const char* Name;
        std::string SideFile; // empty: no side file at all
        const char* Reason;
        // Without the shim (no side file names it) nothing can answer: the host gets no plug-in.
        bool PluginMade = true;
    };
    const std::string shimLibrary = OwnFolder() + "SidecarShim64.dll";
    const std::vector<TCase> cases = {
        {"missing side file", "", "is missing", false},
        {"missing shim", "plugin=" + plugin + "\nshim=Z:\\nowhere\\SidecarShim64.dll\n",
         "cannot load the shim", false},
        {"wrong side file", "plugin=" + plugin + "\ncolour=blue\n", "unknown key \"colour\""},
        {"missing bridge", "plugin=" + plugin + "\nbridge=Z:\\nowhere\\Sidecar32.exe\n", "does not exist"},
        {"missing plug-in", "plugin=Z:\\nowhere\\gone.dll\n", "could not be loaded"},
        {"plug-in that fails to load", "plugin=" + Vst2PluginPath("sidecar_crash_entry") + "\n",
         "could not be loaded"},
    };
    std::string bridge = FolderOf(Vst2PluginPath("sidecar_gain_delay")) + "..\\Sidecar32.exe";
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string shim = Wrap({plugin, "--no-check"});
        ASSERT_FALSE(shim.empty());
        std::string sidePath = shim.substr(0, shim.size() - 4) + ".sidecar";
        if (c.SideFile.empty()) {
            DeleteFileA(sidePath.c_str());
        } else {
            std::string text = c.SideFile;
            if (text.find("bridge=") == std::string::npos) text += "bridge=" + bridge + "\n";
            if (text.find("shim=") == std::string::npos) text += "shim=" + shimLibrary + "\n";
            WriteText(sidePath, text);
        }
        TTestRun run = RunTestHost(TestHost64(), shim, {"--blocks", "4"});
        if (c.PluginMade) {
            ASSERT_EQ(run.Process.ExitCode, 0u) << run.Process.Err;
            EXPECT_NE(run.Log.find("id unique=00000000 version=1 params=0 programs=0 inputs=0 outputs=0"),
                      std::string::npos)
                << run.Log;
            EXPECT_NE(run.Log.find("\nend\n"), std::string::npos) << run.Log;
        } else {
            EXPECT_EQ(run.Process.ExitCode, 1u) << run.Process.Err;
            EXPECT_NE(run.Process.Err.find("gave no plug-in"), std::string::npos) << run.Process.Err;
        }
        std::vector<std::string> reports = Lines(ShimLogOf(shim));
        ASSERT_EQ(reports.size(), 1u) << ShimLogOf(shim);
        EXPECT_NE(reports[0].find(c.Reason), std::string::npos) << reports[0];
    }
}

// What a host's project relies on when it saves and loads a wrapped plug-in's state: a state the
// plug-in refused is answered 0 and changes nothing; a plug-in without an id restores its own
// state; while the bridge is dead the host gets the last chunk of the kind it asks for, and a
// chunk it gives then is loaded when the bridge starts again.
TEST(Shim, StateIsNeverLostAndARefusalIsNeverTakenForSuccess) {
    auto chunkFile = [](const std::string& bytes) {
        std::string path = UniqueTempPath("state.chunk");
        WriteText(path, bytes);
        return path;
    };
    auto fnv = [](const std::string& bytes) {
        uint32_t hash = 2166136261u;
        for (char c : bytes)
            hash = (hash ^ uint8_t(c)) * 16777619u;
        char text[16];
        std::snprintf(text, sizeof text, "%08X", unsigned(hash));
        return std::string(text);
    };
    const std::string valueChunk = std::string("SCCF") + std::string("\x66\x66\x66\x3F", 4); // Value 0.9
    struct TCase {
        const char* Name;
        const char* Plugin;
        std::vector<std::pair<std::string, std::string>> Environment;
        std::vector<std::string> Args;
        std::vector<std::string> Expected; // lines of the log, in this order
    };
    const std::string given = std::string("SCFM") + std::string(12, 'a'),
                      meanwhile = std::string("SCFM") + std::string(12, 'b');
    const std::vector<TCase> cases = {
        {"a load the plug-in faults in",
         "sidecar_chunk_fault",
         {},
         {"--blocks", "4", "--set", "1:1=1", "--load-chunk-at", "3:" + chunkFile(valueChunk)},
         {"chunk.load bank size=8 answer=0",
          "param.end 2 name=\"Value\" label=\"\" display=\"0.500\" value=0.500000"}},
        {"a bridge that died",
         "sidecar_fault_matrix",
         {{"SIDECAR_FAULT", "process:exit"}},
         {"--blocks", "8", "--load-chunk", chunkFile(given), "--env-at", "2:SIDECAR_FAULT=",
          "--save-chunks-at", "3", "--load-chunk-at", "4:" + chunkFile(meanwhile), "--resume-at", "6"},
         {"chunk.load bank size=16 answer=1", "block 0 peak=0.000000",
          // Dead: the last bank given, and no program chunk (none was ever given or taken).
          "chunk.save bank size=16 fnv=" + fnv(given), "chunk.save program none",
          "chunk.load bank size=16 answer=1", "resumed block=6",
          // The chunk given while it was dead is the plug-in's after the restart.
          "chunk.save bank size=16 fnv=" + fnv(meanwhile)}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string shim = Wrap({Vst2PluginPath(c.Plugin), "--no-check"});
        ASSERT_FALSE(shim.empty());
        TTestRun run = RunTestHost(TestHost64(), shim, c.Args, c.Environment);
        ASSERT_EQ(run.Process.ExitCode, 0u) << run.Process.Err;
        size_t at = 0;
        for (const std::string& line : c.Expected) {
            size_t found = run.Log.find(line, at);
            ASSERT_NE(found, std::string::npos) << line << "\n" << run.Log;
            at = found + line.size();
        }
        if (std::string(c.Plugin) == "sidecar_fault_matrix") EXPECT_GT(Peak(run, 7), 0.1f) << run.Log;
    }
    {
        SCOPED_TRACE("a plug-in without an id");
        const std::vector<std::pair<std::string, std::string>> noId = {{"SIDECAR_CHUNK_FAULT_NO_ID", "1"}};
        std::string shim = Wrap({Vst2PluginPath("sidecar_chunk_fault"), "--no-check"});
        std::string saved = UniqueTempPath("no_id.chunk");
        TTestRun first = RunTestHost(TestHost64(), shim,
                                     {"--blocks", "2", "--set", "0:2=0.75", "--save-chunk", saved}, noId);
        ASSERT_EQ(first.Process.ExitCode, 0u) << first.Process.Err;
        TTestRun second = RunTestHost(TestHost64(), shim, {"--blocks", "1", "--load-chunk", saved}, noId);
        ASSERT_EQ(second.Process.ExitCode, 0u) << second.Process.Err;
        EXPECT_NE(second.Log.find("chunk.load bank size=8 answer=1"), std::string::npos) << second.Log;
        EXPECT_NE(second.Log.find("param.start 2 name=\"Value\" label=\"\" display=\"0.750\" value=0.750000"),
                  std::string::npos)
            << second.Log;
        EXPECT_EQ(ShimLogOf(shim), "");
    }
}

// A fault the bridge's guard catches: the block is silent, the bridge serves on, and sound comes
// back as soon as the plug-in stops faulting. The host never notices but for the silence.
TEST(Shim, FaultInProcessCaughtByTheBridgeLeavesSilenceThenSound) {
    std::string shim = Wrap({Vst2PluginPath("sidecar_crash_process")});
    TTestRun run = RunTestHost(
        TestHost64(), shim, {"--blocks", "12", "--set", "4:0=1", "--set", "8:0=0", "--midi", "5:7:90:40:40"});
    ASSERT_EQ(run.Process.ExitCode, 0u) << run.Process.Err;
    // The faulted block's own MIDI does not come back as the plug-in's.
    EXPECT_EQ(run.Log.find("midi "), std::string::npos) << run.Log;
    for (int block : {0, 3, 8, 11})
        EXPECT_GT(Peak(run, block), 0.1f) << block << "\n" << run.Log;
    for (int block : {4, 7})
        EXPECT_EQ(Peak(run, block), 0.0f) << block << "\n" << run.Log;
}

// A bridge that ends or stops answering in the process call: silence, one report, and the next
// resume starts a new bridge with the plug-in's last state, which sounds again.
TEST(Shim, BridgeThatDiesOrHangsIsRestartedAtTheNextResume) {
    std::string plugin = Vst2PluginPath("sidecar_fault_matrix");
    for (const char* kind : {"exit", "abort", "hang"}) {
        SCOPED_TRACE(kind);
        std::string shim = Wrap({plugin, "--no-check"});
        // The first bridge inherits the fault; the one started at the resume does not. The
        // parameter set before the fault is the plug-in's again after the restart.
        TTestRun run = RunTestHost(
            TestHost64(), shim,
            {"--blocks", "10", "--set", "0:0=0.3", "--env-at", "3:SIDECAR_FAULT=", "--resume-at", "5"},
            {{"SIDECAR_FAULT", std::string("process:") + kind}});
        ASSERT_EQ(run.Process.ExitCode, 0u) << run.Process.Err;
        for (int block : {0, 1, 4})
            EXPECT_EQ(Peak(run, block), 0.0f) << block << "\n" << run.Log;
        for (int block : {5, 9})
            EXPECT_GT(Peak(run, block), 0.1f) << block << "\n" << run.Log;
        EXPECT_NE(run.Log.find("param.end 0 name=\"Level\" label=\"\" display=\"\" value=0.300000"),
                  std::string::npos)
            << run.Log;
        std::string reports = ShimLogOf(shim);
        std::vector<std::string> lines = Lines(reports);
        ASSERT_EQ(lines.size(), 2u) << reports;
        EXPECT_NE(lines[0].find("the audio block failed"), std::string::npos) << reports;
        EXPECT_NE(lines[1].find("started again"), std::string::npos) << reports;
    }
}

// A bridge started again may find the plug-in otherwise (updated, configured otherwise): the host
// sees its new counts from that resume on and hears of them, and nothing reaches past them.
TEST(Shim, APluginThatDescribesItselfOtherwiseAfterARestartIsSeenWithItsNewCounts) {
    std::string shim = Wrap({Vst2PluginPath("sidecar_fault_matrix"), "--no-check"});
    TTestRun run =
        RunTestHost(TestHost64(), shim,
                    {"--blocks", "8", "--set", "0:0=0.3", "--env-at", "2:SIDECAR_FAULT=", "--env-at",
                     "2:SIDECAR_FAULT_MATRIX_PARAMS=1", "--resume-at", "4"},
                    {{"SIDECAR_FAULT", "process:exit"}, {"SIDECAR_FAULT_MATRIX_PARAMS", "3"}});
    ASSERT_EQ(run.Process.ExitCode, 0u) << run.Process.Err;
    EXPECT_NE(run.Log.find("id unique=5363464D version=1 params=3 "), std::string::npos) << run.Log;
    // Told inside the resume that started the bridge again.
    EXPECT_NE(run.Log.find("iochanged block=4 inputs=2 outputs=2 delay=0\nresumed block=4"), std::string::npos)
        << run.Log;
    EXPECT_GT(Peak(run, 6), 0.1f) << run.Log;
    EXPECT_NE(run.Log.find("param.end 0 name=\"Level\" label=\"\" display=\"\" value=0.300000"),
              std::string::npos)
        << run.Log;
    EXPECT_EQ(run.Log.find("param.end 1 "), std::string::npos) << run.Log;
    EXPECT_NE(ShimLogOf(shim).find("describes itself otherwise since the restart (1 parameters"),
              std::string::npos)
        << ShimLogOf(shim);
}

// Output channel c of frame n of a block of 64 frames in a run with this many outputs.
float OutputSample(const TTestRun& run, int outputs, int block, int frame, int channel) {
    size_t at = (size_t(block) * 64 + size_t(frame)) * size_t(outputs) + size_t(channel);
    return at < run.Audio.size() ? run.Audio[at] : -99.0f;
}

// Output = factor x input on channels 0 and 1 for every frame of blocks [from, to).
void ExpectScaledInput(const TTestRun& run, int outputs, int from, int to, float factor) {
    int wrong = 0;
    for (int block = from; block < to; ++block)
        for (int n = 0; n < 64; ++n)
            for (int c = 0; c < 2; ++c) {
                float expected = factor * testhost::InputSample(int64_t(block) * 64 + n, c);
                float got = OutputSample(run, outputs, block, n, c);
                if (got != expected && wrong++ < 3)
                    ADD_FAILURE() << "block " << block << " frame " << n << " channel " << c << ": " << got
                                  << " instead of " << expected;
            }
}

std::string Plugin(const std::string& file) {
    return FolderOf(Vst2PluginPath("sidecar_gain_delay")) + file;
}

// The shim speaks VST 2 to the host whatever the bridge loads: VST 3 modules and DirectX effects
// and synths, by their class ids.
TEST(Shim, RendersWrappedVst3AndDirectXPlugins) {
    {
        SCOPED_TRACE("VST 3 effect: out = 2 x gain x in, gain 0.5 then 0.25 from the audio loop");
        std::string shim = Wrap({Plugin("sidecar_vst3_gain.vst3"), "--type", "vst3"});
        TTestRun run = RunTestHost(TestHost64(), shim, {"--blocks", "8", "--set", "4:0=0.25"});
        ASSERT_EQ(run.Process.ExitCode, 0u) << run.Process.Err;
        // Main bus and side chain in, main bus out; the id is made from the module's name.
        EXPECT_NE(run.Log.find(" params=4 programs=3 inputs=3 outputs=2 delay=16 "), std::string::npos)
            << run.Log;
        EXPECT_EQ(run.Log.find("id unique=00000000"), std::string::npos) << run.Log;
        ExpectScaledInput(run, 2, 0, 4, 1.0f);
        ExpectScaledInput(run, 2, 4, 8, 0.5f);
    }
    {
        SCOPED_TRACE("VST 3 class of a module with several: passes its input through");
        std::string shim = Wrap({Plugin("sidecar_vst3_shell.vst3"), "--type", "vst3", "--class",
                                 "{5C1DECA0-0003-4000-8000-000000000001}"});
        TTestRun run = RunTestHost(TestHost64(), shim, {"--blocks", "4"});
        ASSERT_EQ(run.Process.ExitCode, 0u) << run.Process.Err;
        EXPECT_NE(run.Log.find("name \"Shell Through A\""), std::string::npos) << run.Log;
        ExpectScaledInput(run, 2, 0, 4, 1.0f);
    }
    {
        SCOPED_TRACE("VST 3 instrument: writes the note it receives at its frame");
        std::string shim = Wrap({Plugin("sidecar_vst3_synth.vst3"), "--type", "vst3"});
        TTestRun run = RunTestHost(TestHost64(), shim, {"--blocks", "4", "--midi", "2:9:90:3C:64"});
        ASSERT_EQ(run.Process.ExitCode, 0u) << run.Process.Err;
        EXPECT_EQ(OutputSample(run, 2, 2, 9, 0), 60.0f) << run.Log;
        EXPECT_EQ(OutputSample(run, 2, 2, 8, 0), 0.0f) << run.Log;
    }
    {
        SCOPED_TRACE("DirectX effect: out = in x 50 %, one interleaved buffer per pin");
        std::string shim = Wrap({"--type", "dx", "--class", "{5C1DE0A1-0001-4A11-9D3B-534944454301}"});
        TTestRun run = RunTestHost(TestHost64(), shim, {"--blocks", "4"});
        ASSERT_EQ(run.Process.ExitCode, 0u) << run.Process.Err;
        EXPECT_NE(run.Log.find("name \"Sidecar DX Gain\""), std::string::npos) << run.Log;
        ExpectScaledInput(run, 2, 0, 4, 0.5f);
    }
    {
        SCOPED_TRACE("DXi synth: silent until a note, then a sine, and its MIDI answers come back");
        std::string shim = Wrap({"--type", "dxi", "--class", "{5C1DE0A1-0001-4A11-9D3B-534944454308}"});
        TTestRun run = RunTestHost(TestHost64(), shim, {"--blocks", "6", "--midi", "2:0:90:45:64"});
        ASSERT_EQ(run.Process.ExitCode, 0u) << run.Process.Err;
        EXPECT_EQ(Peak(run, 1), 0.0f) << run.Log;
        EXPECT_GT(Peak(run, 3), 0.2f) << run.Log;
        EXPECT_NE(run.Log.find("midi block=2 frame=0 B0 07"), std::string::npos) << run.Log;
    }
}

} // namespace
} // namespace sidecar::e2e
