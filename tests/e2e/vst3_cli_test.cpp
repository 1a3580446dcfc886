// sidecar-host on our VST 3 test modules: info (classes of a multi-class module, --class, the
// module folder layout), render with tones and notes, and state files moved between bridges.
#include <gtest/gtest.h>

#include <cmath>

#include "host/programlocator.h"
#include "host/wavfile.h"
#include "tests/support/hostrun.h"

using namespace sidecar;

namespace {

std::string ModulePath(const std::string& name) {
    std::string path = FindCompanionProgram("plugins\\" + name + ".vst3");
    if (path.empty()) throw std::runtime_error(name + ".vst3 was not built");
    return path;
}

bool Has(const std::string& text, const std::string& fragment) {
    return text.find(fragment) != std::string::npos;
}

// A module folder as the VST 3 layout has it: Name.vst3\Contents\x86-win\Name.vst3, in a fresh
// temporary folder; removed again by the destructor.
class TModuleFolder {
public:
    TModuleFolder(const std::string& module, const std::string& name, bool withModule = true) {
        Root = UniqueTempPath("vst3folder");
        Folder = Root + "\\" + name + ".vst3";
        CreateDirectoryA(Root.c_str(), nullptr);
        for (const std::string& f : {Folder, Folder + "\\Contents", Folder + "\\Contents\\x86-win"})
            CreateDirectoryA(f.c_str(), nullptr);
        Dll = Folder + "\\Contents\\x86-win\\" + name + ".vst3";
        if (withModule) CopyFileA(ModulePath(module).c_str(), Dll.c_str(), FALSE);
    }
    ~TModuleFolder() {
        DeleteFileA(Dll.c_str());
        RemoveDirectoryA((Folder + "\\Contents\\x86-win").c_str());
        RemoveDirectoryA((Folder + "\\Contents").c_str());
        RemoveDirectoryA(Folder.c_str());
        RemoveDirectoryA(Root.c_str());
    }
    std::string Root, Folder, Dll;
};

} // namespace

TEST(Vst3Cli, InfoDescribesEveryTestModule) {
    struct Case {
        const char* module;
        std::vector<std::string> fragments;
    } cases[] = {
        {"sidecar_vst3_gain",
         {"Name          Sidecar VST3 Gain\n", "Category      Fx|Dynamics\n", "Latency       16 samples\n",
          "\"Side Chain\"", "Gain                     1.00 x", "Loud"}},
        {"sidecar_vst3_synth", {"Type          VST 3, synth", "\"Events\"", "Level"}},
        {"sidecar_vst3_shell",
         {"Shell entries 2\n",
          "Shell Synth B                    VST 3 instrument, class {5C1DECA0-0003-4000-8000-",
          "Shell Through A                  VST 3 effect, class {5C1DECA0-0003-4000-8000-"}},
        {"sidecar_vst3_setup_fails", {"Name          Setup Fails\n"}},
        {"sidecar_vst3_fault_process", {"Name          Fault In Process\n"}},
        {"sidecar_vst3_fault_state", {"Name          Fault In State\n"}},
        {"sidecar_vst3_bad_info",
         {"Name          " + std::string(63, 'N') + "\n", "Inputs        256\n", "512 channels",
          "Parameters    4096\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        THostRun run = RunSidecarHost({"info", ModulePath(c.module)});
        EXPECT_EQ(run.ExitCode, 0u) << run.Err;
        for (const std::string& fragment : c.fragments)
            EXPECT_TRUE(Has(run.Out, fragment)) << fragment << " in:\n" << run.Out;
    }
    THostRun refused = RunSidecarHost({"info", ModulePath("sidecar_vst3_refuse_init")});
    EXPECT_EQ(refused.ExitCode, 1u);
    EXPECT_TRUE(Has(refused.Err, "could not load")) << refused.Err;
}

TEST(Vst3Cli, ClassChoosesOneClassOfAModule) {
    const std::string shell = ModulePath("sidecar_vst3_shell");
    THostRun run = RunSidecarHost({"info", shell, "--class", "{5C1DECA0-0003-4000-8000-000000000002}"});
    EXPECT_EQ(run.ExitCode, 0u) << run.Err;
    EXPECT_TRUE(Has(run.Out, "Name          Shell Synth B\n")) << run.Out;
    EXPECT_TRUE(Has(run.Out, "synth")) << run.Out;
    EXPECT_FALSE(Has(run.Out, "Shell entries")) << run.Out;

    run = RunSidecarHost({"info", shell, "--class", "5c1deca0-0003-4000-8000-000000000001", "--json"});
    EXPECT_EQ(run.ExitCode, 0u) << run.Err;
    EXPECT_TRUE(Has(run.Out, "\"Shell Through A\"")) << run.Out;

    run = RunSidecarHost({"info", shell, "--class", "Shell Synth B"});
    EXPECT_EQ(run.ExitCode, 2u);
    EXPECT_TRUE(Has(run.Err, "--class needs a class id")) << run.Err;
    run = RunSidecarHost({"info", FindCompanionProgram("plugins\\sidecar_gain_delay.dll"), "--class",
                          "{5C1DECA0-0003-4000-8000-000000000002}"});
    EXPECT_EQ(run.ExitCode, 2u);
    EXPECT_TRUE(Has(run.Err, "--class chooses a class of a VST 3 module")) << run.Err;
}

TEST(Vst3Cli, ModuleFolderIsSearchedForItsModule) {
    TModuleFolder folder("sidecar_vst3_gain", "Folder Gain");
    THostRun run = RunSidecarHost({"info", folder.Folder});
    EXPECT_EQ(run.ExitCode, 0u) << run.Err;
    EXPECT_TRUE(Has(run.Out, "Name          Sidecar VST3 Gain\n")) << run.Out;
    run = RunSidecarHost({"info", folder.Folder + "\\"});
    EXPECT_EQ(run.ExitCode, 0u) << run.Err;

    TModuleFolder empty("sidecar_vst3_gain", "Empty", false);
    run = RunSidecarHost({"info", empty.Folder});
    EXPECT_EQ(run.ExitCode, 1u);
    EXPECT_TRUE(Has(run.Err, "is a folder without a 32-bit module (Contents\\x86-win\\Empty.vst3)"))
        << run.Err;
}

TEST(Vst3Cli, RenderPlaysToneThroughTheEffectAndNotesIntoTheInstrument) {
    std::string out = UniqueTempPath("vst3_gain.wav");
    THostRun run = RunSidecarHost({"render", ModulePath("sidecar_vst3_gain"), "--out", out, "--tone", "1000",
                                   "--seconds", "0.05", "--block", "100"});
    ASSERT_EQ(run.ExitCode, 0u) << run.Err;
    TWavAudio audio = ReadWavFile(out);
    DeleteFileA(out.c_str());
    ASSERT_EQ(audio.Channels, 2);
    ASSERT_EQ(audio.Frames(), 2205u);
    // render's tone: -12 dB; the effect at its default gain: unity.
    const double amplitude = std::pow(10.0, -12.0 / 20.0), pi = 3.14159265358979323846;
    int mismatches = 0;
    for (size_t f = 0; f < audio.Frames(); ++f) {
        float input = float(amplitude * std::sin(2 * pi * 1000.0 * double(f) / 44100));
        for (size_t c = 0; c < 2; ++c)
            if (float(audio.Samples[2 * f + c]) != input && ++mismatches < 5)
                ADD_FAILURE() << "frame " << f << " channel " << c << ": " << audio.Samples[2 * f + c];
    }
    EXPECT_EQ(mismatches, 0);

    out = UniqueTempPath("vst3_synth.wav");
    run = RunSidecarHost(
        {"render", ModulePath("sidecar_vst3_synth"), "--out", out, "--note", "64", "--seconds", "0.05"});
    ASSERT_EQ(run.ExitCode, 0u) << run.Err;
    audio = ReadWavFile(out);
    DeleteFileA(out.c_str());
    ASSERT_GT(audio.Frames(), 0u);
    EXPECT_EQ(float(audio.Samples[0]), 64.0f); // the instrument writes the pitch where the note starts
    EXPECT_GT(float(audio.Samples[1]), 0.0f);

    // Modules that fault in process or describe 256 buses still render (silence).
    for (const char* module : {"sidecar_vst3_fault_process", "sidecar_vst3_bad_info"}) {
        SCOPED_TRACE(module);
        out = UniqueTempPath(std::string(module) + ".wav");
        run = RunSidecarHost(
            {"render", ModulePath(module), "--out", out, "--tone", "440", "--seconds", "0.05"});
        EXPECT_EQ(run.ExitCode, 0u) << run.Err;
        EXPECT_EQ(ReadWavFile(out).Frames(), 2205u);
        DeleteFileA(out.c_str());
    }
}

TEST(Vst3Cli, StateFileMovesBetweenBridges) {
    std::string file = UniqueTempPath("vst3_gain.state");
    THostRun saved = RunSidecarHost(
        {"state", "save", ModulePath("sidecar_vst3_gain"), file, "--set", "0=0.25", "--set", "1=0.75"});
    ASSERT_EQ(saved.ExitCode, 0u) << saved.Err;
    EXPECT_TRUE(Has(saved.Out, "Saved 128 bytes of state")) << saved.Out;
    THostRun loaded = RunSidecarHost({"state", "load", ModulePath("sidecar_vst3_gain"), file});
    DeleteFileA(file.c_str());
    ASSERT_EQ(loaded.ExitCode, 0u) << loaded.Err;
    EXPECT_TRUE(Has(loaded.Out, "Gain                     0.50 x  (0.25)")) << loaded.Out;
    EXPECT_TRUE(Has(loaded.Out, "Bend                     0.75  (0.75)")) << loaded.Out;
    // What one bridge printed after saving, the other prints after loading.
    EXPECT_EQ(saved.Out.substr(saved.Out.find("Parameters")),
              loaded.Out.substr(loaded.Out.find("Parameters")));
}
