// sidecar-host on our DirectX test filters as a user runs it: list-dx, info and render by class
// id (effect and synth), and state saved by one bridge and loaded by another.
#include <gtest/gtest.h>

#include <cmath>

#include "host/wavfile.h"
#include "tests/support/hostrun.h"

using namespace sidecar;

namespace {
const std::string kGain = "{5C1DE0A1-0001-4A11-9D3B-534944454301}";
const std::string kSynth = "{5C1DE0A1-0001-4A11-9D3B-534944454308}";

// Checks the exit code first and then each fragment as a substring of standard output. Both are
// EXPECTs, so a wrong exit code still reports every missing fragment, showing at most the first
// 4000 characters of output.
void ExpectContains(const THostRun& run, const std::vector<std::string>& fragments) {
    EXPECT_EQ(run.ExitCode, 0u) << run.Err;
    for (const std::string& fragment : fragments)
        EXPECT_NE(run.Out.find(fragment), std::string::npos) << fragment << " in:\n"
                                                             << run.Out.substr(0, 4000);
}
} // namespace

TEST(DxCli, ListAndInfoByClassId) {
    // list-dx prints each class id, then two spaces and the filter's name, on a line of its own.
    // info is given the class id alone for the effect and --type dxi for the synth, whose output
    // lists MIDI key names such as key 36.
    ExpectContains(RunSidecarHost({"list-dx"}),
                   {kGain + "  Sidecar DX Gain\n", kSynth + "  Sidecar DXi Synth\n"});
    ExpectContains(RunSidecarHost({"info", kGain}),
                   {"Name          Sidecar DX Gain\n", "Category      effect\n",
                    "Gain                     50 %", "Full inverted"});
    ExpectContains(RunSidecarHost({"info", kSynth, "--type", "dxi"}),
                   {"Category      synth\n", "synth, receives MIDI", "   36  Drum 36\n"});
    // A class id that differs from both filters only in its last two digits is not found, and the
    // program exits with code 1.
    THostRun unknown = RunSidecarHost({"info", "{5C1DE0A1-0001-4A11-9D3B-53494445437E}"});
    EXPECT_EQ(unknown.ExitCode, 1u);
}

TEST(DxCli, RenderTheEffectAndTheSynth) {
    std::string effectOut = UniqueTempPath("dx_gain.wav");
    ExpectContains(
        RunSidecarHost({"render", kGain, "--out", effectOut, "--tone", "440", "--seconds", "0.25"}),
        {"Wrote "});
    TWavAudio effect = ReadWavFile(effectOut);
    ASSERT_EQ(effect.Channels, 2);
    double peak = 0.0;
    for (double v : effect.Samples)
        peak = std::max(peak, std::fabs(v));
    // Worked number: -12 dB is 10^(-12/20) ≈ 0.2512 of full scale, and the gain of 50 % halves it,
    // so the peak over both channels should be about 0.1256.
    EXPECT_NEAR(peak, 0.5 * std::pow(10.0, -12.0 / 20.0), 1e-3) << "the -12 dB tone at half gain";

    std::string synthOut = UniqueTempPath("dx_synth.wav");
    ExpectContains(RunSidecarHost({"render", kSynth, "--type", "dxi", "--out", synthOut, "--note", "69",
                                   "--seconds", "0.25"}),
                   {"MIDI out at 0.000 s: B0 07 78\n", "MIDI out at 0.000 s: E0 7F 3F\n", "Wrote "});
    TWavAudio synth = ReadWavFile(synthOut);
    peak = 0.0;
    for (double v : synth.Samples)
        peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, 0.25, 1e-3);
    DeleteFileA(effectOut.c_str());
    DeleteFileA(synthOut.c_str());
}

TEST(DxCli, StateSavedByOneBridgeLoadsInAnother) {
    std::string file = UniqueTempPath("dx_state.bin");
    // Saving applies program 0 and sets parameter 1 to 1 before writing the file, so it reports
    // gain 25 % and invert True. A separate run that only loads the file must print the same
    // values.
    ExpectContains(RunSidecarHost({"state", "save", kGain, file, "--program", "0", "--set", "1=1"}),
                   {"Gain                     25 %", "Invert                   True"});
    ExpectContains(RunSidecarHost({"state", "load", kGain, file}),
                   {"Gain                     25 %", "Invert                   True"});
    DeleteFileA(file.c_str());
}
