// sidecar-host info and render on every VST 2 test plug-in, and the tone the README's main job
// renders through the gain/delay effect, checked sample for sample in the written WAV file.
#include <gtest/gtest.h>

#include <cmath>

#include "host/wavfile.h"
#include "tests/e2e/vst2support.h"
#include "tests/support/hostrun.h"

using namespace sidecar;
using namespace sidecar::e2e;

TEST(Vst2Cli, InfoDescribesEveryTestPlugin) {
    struct Case {
        const char* plugin;
        std::vector<std::string> fragments;
    } cases[] = {
        {"sidecar_gain_delay",
         {"Name          Sidecar Gain Delay\n", "Category      effect\n", "Latency       8 samples\n",
          "\"L / R\"", "Gain", "0.50 x", "Double, 32 samples"}},
        {"sidecar_synth", {"Category      synth\n", "synth, receives MIDI", "   60  C4\n"}},
        {"sidecar_shell", {"shell\n", "Shell entries 2\n", "Quiet Gain", "Shell Pad"}},
        {"sidecar_main_only", {"Name          Sidecar Main Only\n"}},
        {"sidecar_crash_process", {"Fault in process", "Fault on read"}},
        {"sidecar_fpu_unmask", {"Name          Sidecar FPU Unmask\n"}},
        {"sidecar_bad_info",
         {"Parameters    4096\n", "Programs      2048 (current 0)\n", "Inputs        256\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plugin);
        THostRun run = RunSidecarHost({"info", Vst2PluginPath(c.plugin)});
        EXPECT_EQ(run.ExitCode, 0u) << run.Err;
        for (const std::string& fragment : c.fragments)
            EXPECT_NE(run.Out.find(fragment), std::string::npos) << fragment << " in:\n"
                                                                 << run.Out.substr(0, 4000);
    }
}

TEST(Vst2Cli, ShellIdLoadsThatSubPlugin) {
    THostRun run = RunSidecarHost({"info", Vst2PluginPath("sidecar_shell"), "--shell-id", "1003"});
    EXPECT_EQ(run.ExitCode, 0u) << run.Err;
    EXPECT_NE(run.Out.find("Name          SHELL PAD\n"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("Unique id     1003 "), std::string::npos) << run.Out;
    EXPECT_EQ(run.Out.find("Shell entries"), std::string::npos) << run.Out;

    run = RunSidecarHost({"info", Vst2PluginPath("sidecar_shell"), "--shell-id", "10x"});
    EXPECT_EQ(run.ExitCode, 2u);
    EXPECT_NE(run.Err.find("--shell-id needs a whole number"), std::string::npos) << run.Err;
}

TEST(Vst2Cli, InfoOnAFaultingEntryPointEndsWithOneLine) {
    THostRun run = RunSidecarHost({"info", Vst2PluginPath("sidecar_crash_entry")});
    EXPECT_EQ(run.ExitCode, 1u);
    EXPECT_EQ(run.Err.rfind("sidecar-host: The bridge could not load", 0), 0u) << run.Err;
    EXPECT_EQ(run.Err.find('\n'), run.Err.size() - 1) << run.Err;
}

TEST(Vst2Cli, RenderWorksOnEveryTestPlugin) {
    struct Case {
        const char* plugin;
        std::vector<std::string> options;
        std::vector<std::string> printed;
    } cases[] = {
        {"sidecar_gain_delay", {"--tone", "440"}, {}},
        {"sidecar_synth",
         {"--note", "60", "--note-length", "0.05"},
         {"MIDI out at 0.000 s: 90 48 64\n", "SysEx out at 0.000 s (18 bytes): F0 7D 53 59 3C 64 60 5D 00"}},
        {"sidecar_shell", {"--tone", "440"}, {}},
        {"sidecar_shell", {"--tone", "440", "--shell-id", "1001"}, {}},
        {"sidecar_main_only", {"--tone", "440"}, {}},
        {"sidecar_crash_process", {"--tone", "440"}, {}},
        {"sidecar_fpu_unmask", {"--tone", "440"}, {}},
        {"sidecar_bad_info", {"--tone", "440"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plugin);
        std::string out = UniqueTempPath(std::string(c.plugin) + ".wav");
        std::vector<std::string> arguments = {"render", Vst2PluginPath(c.plugin), "--out", out, "--seconds",
                                              "0.1"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        THostRun run = RunSidecarHost(arguments);
        EXPECT_EQ(run.ExitCode, 0u) << run.Err;
        EXPECT_NE(run.Out.find("Wrote "), std::string::npos) << run.Out;
        for (const std::string& line : c.printed)
            EXPECT_NE(run.Out.find(line), std::string::npos) << run.Out;
        TWavAudio audio = ReadWavFile(out);
        EXPECT_EQ(audio.Frames(), 4410u);
        DeleteFileA(out.c_str());
    }
}

TEST(Vst2Cli, ToneThroughTheGainDelayEffectIsWrittenSampleForSample) {
    std::string out = UniqueTempPath("gain_delay_tone.wav");
    THostRun run = RunSidecarHost({"render", Vst2PluginPath("sidecar_gain_delay"), "--out", out, "--tone",
                                   "1000", "--seconds", "0.05", "--block", "100"});
    ASSERT_EQ(run.ExitCode, 0u) << run.Err;
    TWavAudio audio = ReadWavFile(out);
    DeleteFileA(out.c_str());
    ASSERT_EQ(audio.Channels, 2);
    ASSERT_EQ(audio.SampleRate, 44100);
    ASSERT_EQ(audio.Frames(), 2205u);
    // render's tone: -12 dB, the effect: gain 0.5, 8 frames late.
    const double amplitude = std::pow(10.0, -12.0 / 20.0), pi = 3.14159265358979323846;
    int mismatches = 0;
    for (size_t f = 0; f < audio.Frames(); ++f) {
        float input = f < 8 ? 0.0f : float(amplitude * std::sin(2 * pi * 1000.0 * double(f - 8) / 44100));
        for (size_t c = 0; c < 2; ++c)
            if (float(audio.Samples[2 * f + c]) != 0.5f * input && ++mismatches < 5)
                ADD_FAILURE() << "frame " << f << " channel " << c << ": " << audio.Samples[2 * f + c];
    }
    EXPECT_EQ(mismatches, 0);
}
