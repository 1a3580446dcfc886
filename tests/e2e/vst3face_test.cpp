// The VST 3 face of wrapped plug-ins, loaded by the 64-bit test host as a VST 3 host loads a
// module (factory, component, processor, controller, state, view), against the same 32-bit
// plug-in loaded directly by the 32-bit build of the test host: audio sample for sample, MIDI at
// its frames, automation at its offsets; the state a host keeps, the state a host that replaces a
// VST 2 plug-in hands over, the class id hosts look for, and a crash the host never sees.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "tests/e2e/shimsupport.h"
#include "tests/e2e/vst2support.h"

namespace sidecar::e2e {
namespace {

// The module folder of a plug-in wrapped with --as vst3 and further options.
std::string WrapVst3(const std::string& plugin, std::vector<std::string> options = {}) {
    options.push_back("--as");
    options.push_back("vst3");
    return Wrap(plugin, options);
}

std::string ModuleFileOf(const std::string& folder) {
    const std::string name = folder.substr(folder.find_last_of('\\') + 1);
    return folder + "\\Contents\\x86_64-win\\" + name;
}

// What the face reported beside its module file (empty when all went well).
std::string FaceLogOf(const std::string& folder) {
    const std::string module = ModuleFileOf(folder);
    return ReadText(module.substr(0, module.size() - 5) + ".log");
}

// Lines of a log that start with one of the prefixes.
std::string Kept(const std::string& log, const std::vector<std::string>& prefixes) {
    std::string out;
    for (const std::string& line : Lines(Comparable(log)))
        for (const std::string& prefix : prefixes)
            if (line.rfind(prefix, 0) == 0) {
                out += line + "\n";
                break;
            }
    return out;
}

// What a VST 3 host sees as a VST 2 host sees it: the parameters, each block's peak, the MIDI out.
const std::vector<std::string> kCompared = {"param.", "block ", "midi ", "program.", "pins ", "resumed "};

TEST(Vst3Face, WritesTheModuleFolderAHostScans) {
    const std::string folder = WrapVst3(Vst2PluginPath("sidecar_gain_delay"));
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.substr(folder.size() - 5), ".vst3");
    for (const std::string& part : {ModuleFileOf(folder), folder + "\\Contents\\moduleinfo.json",
                                    folder + "\\Contents\\Resources\\moduleinfo.json"})
        EXPECT_TRUE(std::ifstream(part).good()) << part;
    const std::string sideFile =
        ReadText(ModuleFileOf(folder).substr(0, ModuleFileOf(folder).size() - 5) + ".sidecar");
    EXPECT_NE(sideFile.find("vst3-class=56535453634744736964656361722067"), std::string::npos) << sideFile;
    const std::string info = ReadText(folder + "\\Contents\\moduleinfo.json");
    EXPECT_NE(info.find("\"Old\": [\n        \"56535453634744736964656361722067\""), std::string::npos)
        << info;
    EXPECT_NE(info.find("\"Name\": \"Sidecar Gain Delay\""), std::string::npos) << info;
}

TEST(Vst3Face, RunsEachVst2TestPluginAsA32BitHostRunsItDirectly) {
    struct TCase {
        const char* Plugin;
        const char* ExpectedClass; // from 'ScGD' + "sidecar g" etc., worked out by hand
        std::vector<std::string> Args;
        const char* FaceSays = nullptr; // a line only the face's host sees
    };
    const std::vector<TCase> cases = {
        // Automation between blocks and inside them, a program switch, latency.
        {"sidecar_gain_delay",
         "56535453634744736964656361722067",
         {"--blocks", "40", "--program", "2", "--set", "10:0=0.75", "--set", "20:1=0.25", "--set",
          "25:0=0.5@17", "--set", "25:0=0.25@40", "--set", "30:0=1@63"}},
        // A latency the plug-in takes from a parameter at the next activation: restartComponent
        // with the latency flag tells the host.
        {"sidecar_gain_delay",
         nullptr,
         {"--blocks", "8", "--set", "2:1=0.5", "--resume-at", "4"},
         "iochanged block=4 inputs=2 outputs=2 delay=32"},
        // Notes in and out at their frames, the time information each block.
        {"sidecar_synth",
         "56535453635379736964656361722073",
         {"--blocks", "24", "--midi", "1:10:90:45:64", "--midi", "5:3:80:45:00", "--midi", "6:33:90:3C:50",
          "--midi", "6:40:90:40:50", "--midi", "12:0:80:3C:00"}},
        {"sidecar_chunks",
         nullptr,
         {"--blocks", "8", "--set", "2:1=0.65", "--set", "3:0=0.5", "--program", "1"}},
        {"sidecar_programs", nullptr, {"--blocks", "8", "--program", "1", "--set", "4:2=0.5"}},
        // The plug-in's own automation reaches the host.
        {"sidecar_linked", nullptr, {"--blocks", "8", "--set", "3:0=0.75", "--set", "6:0=0.125"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Plugin);
        const std::string plugin = Vst2PluginPath(c.Plugin);
        const std::string folder = WrapVst3(plugin);
        ASSERT_FALSE(folder.empty());
        TTestRun direct = RunTestHost(TestHost32(), plugin, c.Args);
        TTestRun face = RunTestHost(TestHost64(), folder, c.Args);
        ASSERT_EQ(direct.Process.ExitCode, 0u) << direct.Process.Err;
        ASSERT_EQ(face.Process.ExitCode, 0u) << face.Process.Err << face.Log;
        EXPECT_EQ(Kept(direct.Log, kCompared), Kept(face.Log, kCompared));
        ASSERT_FALSE(direct.Audio.empty());
        EXPECT_EQ(direct.Audio, face.Audio);
        if (c.FaceSays) {
            EXPECT_NE(face.Log.find(c.FaceSays), std::string::npos) << face.Log;
        }
        if (c.ExpectedClass) {
            EXPECT_NE(face.Log.find(std::string("vst3 class=") + c.ExpectedClass), std::string::npos)
                << face.Log;
        }
        EXPECT_EQ(FaceLogOf(folder), "") << "the face reported a problem";
    }
}

// A VST 3 plug-in and DirectX plug-ins through the VST 3 face: the VST 3 effect against the
// 32-bit test host loading its module directly; the others against the VST 2 face of the same
// plug-in (the 32-bit test host loads no DirectX plug-in, and what the bridge does with a VST 3
// synth's notes is the same through either face).
TEST(Vst3Face, RunsVst3AndDirectXTestPlugins) {
    struct TCase {
        const char* What;
        std::vector<std::string> Plugin; // what wrap is given
        std::string Direct;              // the module the 32-bit test host loads; else the VST 2 face
        std::vector<std::string> Args;
    };
    const std::string vst3Gain = Vst3ModulePath("sidecar_vst3_gain");
    const std::string vst3Synth = Vst3ModulePath("sidecar_vst3_synth");
    const std::vector<TCase> cases = {
        {"VST 3 effect",
         {vst3Gain, "--type", "vst3", "--class", "{5C1DECA0-0001-4000-8000-000000000001}"},
         vst3Gain,
         {"--blocks", "12", "--set", "3:0=0.25", "--set", "6:0=0.75@20"}},
        // Against the VST 2 face: the bridge hands a velocity v to a VST 3 plug-in as v / 128, the
        // 32-bit test host as v / 127, and this synth plays the velocity.
        {"VST 3 instrument",
         {vst3Synth, "--type", "vst3", "--class", "{5C1DECA0-0002-4000-8000-000000000001}"},
         "",
         {"--blocks", "12", "--midi", "1:10:90:45:64", "--midi", "5:3:80:45:00", "--midi", "6:33:90:3C:7F"}},
        {"DirectX effect",
         {"--type", "dx", "--class", "{5C1DE0A1-0001-4A11-9D3B-534944454301}"},
         "",
         {"--blocks", "12", "--set", "3:0=0.25"}},
        {"DXi synth",
         {"--type", "dxi", "--class", "{5C1DE0A1-0001-4A11-9D3B-534944454308}"},
         "",
         {"--blocks", "12", "--midi", "1:10:90:45:64", "--midi", "8:3:80:45:00"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        std::vector<std::string> asVst3 = c.Plugin, asVst2 = c.Plugin;
        asVst3.insert(asVst3.end(), {"--as", "vst3"});
        const std::string folder = Wrap(asVst3);
        ASSERT_FALSE(folder.empty());
        TTestRun face = RunTestHost(TestHost64(), folder, c.Args);
        ASSERT_EQ(face.Process.ExitCode, 0u) << face.Process.Err << face.Log;
        TTestRun reference = !c.Direct.empty() ? RunTestHost(TestHost32(), c.Direct, c.Args)
                                               : RunTestHost(TestHost64(), Wrap(asVst2), c.Args);
        ASSERT_EQ(reference.Process.ExitCode, 0u) << reference.Process.Err;
        EXPECT_EQ(Kept(reference.Log, {"param.", "block ", "program.", "midi "}),
                  Kept(face.Log, {"param.", "block ", "program.", "midi "}));
        ASSERT_FALSE(reference.Audio.empty());
        EXPECT_EQ(reference.Audio, face.Audio);
        // Sound, not silence that would equal silence.
        float peak = 0;
        for (int block = 0; block < 12; ++block)
            peak = std::max(peak, Peak(face, block));
        EXPECT_GT(peak, 0.01f) << face.Log;
        EXPECT_EQ(FaceLogOf(folder), "");
    }
}

// Controllers, pressure and pitch bend reach the plug-in through the MIDI mapping as MIDI at
// their frames: the synth answers each message it gets with one of its own.
TEST(Vst3Face, MidiControllersGoThroughTheMidiMapping) {
    const std::string plugin = Vst2PluginPath("sidecar_synth");
    const std::string folder = WrapVst3(plugin);
    const std::vector<std::string> args = {
        "--blocks",     "6",      "--midi",        "1:10:90:45:64", "--midi",      "2:5:B0:07:40", "--midi",
        "2:9:E0:00:50", "--midi", "3:12:D0:30:00", "--midi",        "4:0:80:45:00"};
    TTestRun direct = RunTestHost(TestHost32(), plugin, args);
    TTestRun face = RunTestHost(TestHost64(), folder, args);
    ASSERT_EQ(face.Process.ExitCode, 0u) << face.Process.Err;
    EXPECT_EQ(Kept(direct.Log, kCompared), Kept(face.Log, kCompared));
    EXPECT_EQ(direct.Audio, face.Audio);
}

// A VST 3 plug-in's output events reach the host through the bridge and the face as they reach
// a 32-bit host that loads the plug-in itself: the synth sends each note on an octave up.
TEST(Vst3Face, AVst3PluginsOutputEventsReachTheHostAsDirectly) {
    const std::string module = Vst3ModulePath("sidecar_vst3_synth");
    const std::string folder =
        Wrap({module, "--type", "vst3", "--class", "{5C1DECA0-0002-4000-8000-000000000001}", "--as", "vst3"});
    ASSERT_FALSE(folder.empty());
    const std::vector<std::string> args = {
        "--blocks", "6", "--midi", "1:10:90:45:64", "--midi", "2:0:80:45:00", "--midi", "3:33:93:3C:7F"};
    TTestRun direct = RunTestHost(TestHost32(), module, args);
    TTestRun face = RunTestHost(TestHost64(), folder, args);
    ASSERT_EQ(direct.Process.ExitCode, 0u) << direct.Process.Err;
    ASSERT_EQ(face.Process.ExitCode, 0u) << face.Process.Err << face.Log;
    const std::string sent = Kept(direct.Log, {"midi "});
    EXPECT_NE(sent.find("midi block=1 frame=10 90 51 64"), std::string::npos) << direct.Log;
    EXPECT_NE(sent.find("midi block=3 frame=33 93 48 7F"), std::string::npos) << direct.Log;
    EXPECT_EQ(sent, Kept(face.Log, {"midi "}));
}

// State saved by the face and loaded into a fresh one gives the same parameters and sound; a
// plug-in's VST 2 state, as a host that replaces the VST 2 plug-in hands it over, loads too.
TEST(Vst3Face, StateOfAPluginWithoutChunksKeepsTheEditsSinceItsProgram) {
    // Its programs are fixed presets: a bank alone would bring back the program, not the edits.
    const std::string folder = WrapVst3(Vst2PluginPath("sidecar_gain_delay"));
    const std::string saved = UniqueTempPath("face_nochunks.state");
    TTestRun first = RunTestHost(
        TestHost64(), folder,
        {"--blocks", "2", "--program", "1", "--set", "0:0=0.3", "--set", "0:1=0.6", "--save-chunk", saved});
    ASSERT_EQ(first.Process.ExitCode, 0u) << first.Process.Err;
    TTestRun fresh = RunTestHost(TestHost64(), folder, {"--blocks", "2", "--load-chunk", saved});
    ASSERT_EQ(fresh.Process.ExitCode, 0u) << fresh.Process.Err;
    EXPECT_NE(fresh.Log.find("param.start 0 name=\"Gain\" label=\"x\" display=\"0.60\" value=0.300000"),
              std::string::npos)
        << fresh.Log;
    EXPECT_NE(fresh.Log.find("program.start current=1 "), std::string::npos) << fresh.Log;
    EXPECT_EQ(Kept(fresh.Log, {"param.end", "program.end"}), Kept(first.Log, {"param.end", "program.end"}));
    EXPECT_EQ(FaceLogOf(folder), "");
}

TEST(Vst3Face, StateRoundTripsAndAcceptsTheVst2PluginsState) {
    const std::string plugin = Vst2PluginPath("sidecar_chunks");
    const std::string folder = WrapVst3(plugin);
    const std::string saved = UniqueTempPath("face.state");
    TTestRun first =
        RunTestHost(TestHost64(), folder,
                    {"--blocks", "2", "--set", "0:0=0.3", "--set", "0:1=0.8", "--save-chunk", saved});
    ASSERT_EQ(first.Process.ExitCode, 0u) << first.Process.Err;
    const std::string state = ReadText(saved);
    ASSERT_EQ(state.substr(0, 4), "SCV3");

    // The VST 2 plug-in's own bank chunk from a direct run with the same settings.
    const std::string vst2Chunk = UniqueTempPath("vst2.chunk");
    TTestRun direct =
        RunTestHost(TestHost32(), plugin,
                    {"--blocks", "2", "--set", "0:0=0.3", "--set", "0:1=0.8", "--save-chunk", vst2Chunk});
    ASSERT_EQ(direct.Process.ExitCode, 0u) << direct.Process.Err;

    auto paramsAtStart = [](const TTestRun& run) { return Kept(run.Log, {"param.start"}); };
    auto paramsAtEnd = [](const TTestRun& run) {
        std::string out;
        for (const std::string& line : Lines(Kept(run.Log, {"param.end"})))
            out += "param.start" + line.substr(9) + "\n";
        return out;
    };
    for (const std::string& given : {saved, vst2Chunk}) {
        SCOPED_TRACE(given);
        TTestRun fresh = RunTestHost(TestHost64(), folder, {"--blocks", "2", "--load-chunk", given});
        ASSERT_EQ(fresh.Process.ExitCode, 0u) << fresh.Process.Err;
        EXPECT_NE(fresh.Log.find("chunk.load bank size="), std::string::npos);
        EXPECT_NE(fresh.Log.find(" answer=1"), std::string::npos) << fresh.Log;
        EXPECT_EQ(paramsAtStart(fresh), paramsAtEnd(first));
        EXPECT_EQ(fresh.Audio, first.Audio);
    }
    EXPECT_EQ(FaceLogOf(folder), "");
}

// A user's project: several faces in one process (the same module twice), a reload of every
// one's state while the others play, one replaced by another plug-in.
TEST(Vst3Face, SeveralFacesPlayTogetherReloadTheirStateAndOneIsReplaced) {
    const std::string gain = WrapVst3(Vst2PluginPath("sidecar_gain_delay"));
    const std::string synth = WrapVst3(Vst2PluginPath("sidecar_synth"));
    const std::string chunks = WrapVst3(Vst2PluginPath("sidecar_chunks"));
    const std::string out = UniqueTempPath("vst3_session");
    THostRun run = RunProgram(TestHost64(), {"--session", gain, synth, chunks, gain, "--out", out, "--blocks",
                                             "30", "--set", "3:0=0.3", "--midi", "2:5:90:40:60",
                                             "--reload-at", "10", "--replace-at", "20:1=" + chunks});
    ASSERT_EQ(run.ExitCode, 0u) << run.Err;
    for (int slot : {0, 3}) {
        SCOPED_TRACE(slot);
        TTestRun played = ReadTestRun(out + "\\" + std::to_string(slot));
        EXPECT_NE(played.Log.find("param.reload 0 name=\"Gain\" label=\"x\" display=\"0.60\" value=0.300000"),
                  std::string::npos)
            << played.Log;
        EXPECT_GT(Peak(played, 29), 0.1f) << played.Log;
        EXPECT_NE(played.Log.find("\nend\n"), std::string::npos) << played.Log;
    }
    TTestRun replaced = ReadTestRun(out + "\\4");
    EXPECT_NE(replaced.Log.find("\nend\n"), std::string::npos) << replaced.Log;
    for (const std::string& folder : {gain, synth, chunks})
        EXPECT_EQ(FaceLogOf(folder), "") << folder;
}

// A fault in the plug-in's process call: the bridge's guard catches it, the block is silent, the
// host never notices but for the silence, and sound comes back.
TEST(Vst3Face, FaultInProcessLeavesTheHostRunning) {
    const std::string folder = WrapVst3(Vst2PluginPath("sidecar_crash_process"));
    TTestRun run = RunTestHost(TestHost64(), folder, {"--blocks", "12", "--set", "4:0=1", "--set", "8:0=0"});
    ASSERT_EQ(run.Process.ExitCode, 0u) << run.Process.Err;
    for (int block : {0, 3, 8, 11})
        EXPECT_GT(Peak(run, block), 0.1f) << block << "\n" << run.Log;
    for (int block : {4, 7})
        EXPECT_EQ(Peak(run, block), 0.0f) << block << "\n" << run.Log;
}

// A bridge that ends in the process call: silence, one report, and the next activation starts a
// new bridge with the plug-in's last state.
TEST(Vst3Face, BridgeThatDiesIsRestartedAtTheNextActivation) {
    const std::string folder = WrapVst3(Vst2PluginPath("sidecar_fault_matrix"));
    TTestRun run = RunTestHost(
        TestHost64(), folder,
        {"--blocks", "10", "--set", "0:0=0.3", "--env-at", "3:SIDECAR_FAULT=", "--resume-at", "5"},
        {{"SIDECAR_FAULT", "process:exit"}});
    ASSERT_EQ(run.Process.ExitCode, 0u) << run.Process.Err;
    for (int block : {0, 4})
        EXPECT_EQ(Peak(run, block), 0.0f) << block << "\n" << run.Log;
    for (int block : {5, 9})
        EXPECT_GT(Peak(run, block), 0.1f) << block << "\n" << run.Log;
    const std::vector<std::string> reports = Lines(FaceLogOf(folder));
    ASSERT_EQ(reports.size(), 2u) << FaceLogOf(folder);
    EXPECT_NE(reports[0].find("the audio block failed"), std::string::npos);
    EXPECT_NE(reports[1].find("started again"), std::string::npos);
}

} // namespace
} // namespace sidecar::e2e
