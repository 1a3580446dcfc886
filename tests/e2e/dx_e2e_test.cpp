// Our DirectX test filters through the real Sidecar32.exe: the description, a sine through the
// gain effect sample for sample, state into a fresh bridge process, the DXi synth's tone and its
// MIDI coming back, and the pin layouts of the variants.
#include <gtest/gtest.h>

#include <cmath>

#include "comms/commands.h"
#include "host/pluginfile.h"
#include "tests/e2e/vst2support.h"

using namespace sidecar;
using namespace sidecar::e2e;

namespace {

// Builds a load request whose class id ends in the filter byte, written as two upper-case hex
// digits, so filter 0x08 gives an id ending in 08. A class id that does not parse fails the test,
// but the request is still returned.
TPluginToLoad DxToLoad(uint8_t filter, int32_t type = kTypeDirectX) {
    TPluginToLoad toLoad;
    toLoad.PluginType = type;
    toLoad.DisplayName = "DX test filter";
    char text[64];
    std::snprintf(text, sizeof text, "{5C1DE0A1-0001-4A11-9D3B-5349444543%02X}", filter);
    EXPECT_TRUE(ParseClassId(text, toLoad.ClassId));
    return toLoad;
}
constexpr uint8_t kGain = 0x01, kTwoOutputs = 0x02, kAcceptsNothing = 0x03, kSynth = 0x08;

// Compares both channels of the first output with gain times the test sine, exactly and with no
// tolerance. The expected value is held in a volatile float so that it is rounded to float before
// the comparison. Only the first five mismatches are reported one by one, and then their total
// must be zero.
void ExpectScaledSine(const TProcessReply& reply, int64_t position, int32_t frames, float gain) {
    int mismatches = 0;
    for (int c = 0; c < 2; ++c)
        for (int32_t n = 0; n < frames; ++n) {
            volatile float expected = gain * TestSine(position + n, c);
            float got = OutputSample(reply, true, c, n);
            if (got != expected && ++mismatches <= 5)
                ADD_FAILURE() << "channel " << c << " frame " << position + n << ": " << got << ", expected "
                              << expected;
        }
    EXPECT_EQ(mismatches, 0);
}

} // namespace

TEST(DxGain, DescriptionThroughTheBridge) {
    TLoggedBridge bridge;
    const TPluginDescription& d = bridge->Load(DxToLoad(kGain));
    EXPECT_EQ(d.DisplayName, "DX test filter");
    EXPECT_EQ(d.Category, "effect");
    EXPECT_TRUE(d.PerPin());
    EXPECT_FALSE(d.IsSynth);
    ASSERT_EQ(d.Inputs.size(), 1u);
    ASSERT_EQ(d.Outputs.size(), 1u);
    EXPECT_EQ(d.Inputs[0].Name, "In");
    EXPECT_EQ(d.Outputs[0].Channels, 2);
    ASSERT_EQ(d.Params.size(), 3u);
    EXPECT_EQ(d.Params[0].Name, "Gain");
    EXPECT_EQ(d.Params[0].Label, "%");
    EXPECT_EQ(d.Params[0].Display, "50");
    EXPECT_EQ(d.Params[0].Value, 0.5f);
    EXPECT_EQ(d.Params[1].Display, "False");
    EXPECT_EQ(d.ProgramNames, (std::vector<std::string>{"Quarter", "Half", "Full inverted"}));

    // SetParam returns the value the filter holds after the change. The program selected right
    // after it overrides that gain, so the refreshed description shows program 2's values, 100 and
    // True.
    EXPECT_EQ(bridge->SetParam(0, 0.25f), 0.25f);
    bridge->SetProgram(2);
    const TPluginDescription& changed = bridge->Refresh(kRefreshParameters);
    EXPECT_EQ(changed.Params[0].Display, "100");
    EXPECT_EQ(changed.Params[1].Display, "True");
}

TEST(DxGain, SineComesBackScaledSampleForSample) {
    TLoggedBridge bridge;
    const TPluginDescription& d = bridge->Load(DxToLoad(kGain));
    bridge->Activate(DefaultSettings(d, 44100, 512, 120.0));
    int64_t position = 0;
    struct Step {
        int program;
        float gain;
    } steps[] = {{-1, 0.5f}, {0, 0.25f}, {2, -1.0f}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.program);
        if (step.program >= 0) bridge->SetProgram(step.program);
        // Block sizes 512, 100 and 512 keep position running across every step, so the sine stays
        // continuous. After all three steps it has reached 3 × 1124 = 3372 frames.
        for (int32_t frames : {512, 100, 512}) {
            TProcessReply reply = bridge->Process(StereoBlock(d, position, frames, true));
            ExpectScaledSine(reply, position, frames, step.gain);
            position += frames;
        }
    }
}

TEST(DxGain, StateTravelsIntoAFreshBridge) {
    std::vector<uint8_t> state;
    {
        TLoggedBridge bridge;
        bridge->Load(DxToLoad(kGain));
        bridge->SetProgram(0);
        bridge->SetParam(1, 1.0f);
        state = bridge->SaveState();
    }
    // The saved state is 16 bytes long and starts with the tag checked below. It carries program
    // 0's gain of 0.25 and parameter 1 set to 1.0.
    ASSERT_EQ(state.size(), 16u);
    EXPECT_EQ(std::string(state.begin(), state.begin() + 4), "SDXG");
    TLoggedBridge fresh;
    const TPluginDescription& d = fresh->Load(DxToLoad(kGain));
    EXPECT_EQ(d.Params[0].Display, "50");
    fresh->LoadState(state);
    const TPluginDescription& loaded = fresh->Refresh(kRefreshParameters);
    EXPECT_EQ(loaded.Params[0].Display, "25");
    EXPECT_EQ(loaded.Params[1].Display, "True");
    fresh->Activate(DefaultSettings(loaded, 44100, 256, 120.0));
    // The loaded state gives gain 25 % with invert on, so the fresh bridge must return the sine
    // scaled by -0.25.
    ExpectScaledSine(fresh->Process(StereoBlock(loaded, 0, 256, true)), 0, 256, -0.25f);
}

TEST(DxSynth, NotesSoundAndItsMidiComesBack) {
    TLoggedBridge bridge;
    const TPluginDescription& d = bridge->Load(DxToLoad(kSynth, kTypeDirectXAlt));
    EXPECT_EQ(d.Category, "synth");
    EXPECT_TRUE(d.IsSynth);
    EXPECT_TRUE(d.ReceivesMidi);
    ASSERT_EQ(d.MidiKeyNames.size(), 128u);
    EXPECT_EQ(d.MidiKeyNames[36], "Drum 36");
    EXPECT_EQ(d.MidiKeyNames[60], "");
    bridge->Activate(DefaultSettings(d, 44100, 512, 120.0));

    TProcessReply silent = bridge->Process(StereoBlock(d, 0, 256, true));
    for (float v : silent.Outputs[0])
        ASSERT_EQ(v, 0.0f) << "no note, no sound";

    // A note on for key 69 with velocity 100 comes at frame 0 of the block starting at 256. It
    // must give a peak above 0.2 and at most 0.25, and the filter's MIDI must come back in exactly
    // this order, as status, first and second data byte.
    TProcessRequest request = StereoBlock(d, 256, 256, true);
    request.Events = {MidiEvent(0, 0x90, 69, 100)};
    TProcessReply reply = bridge->Process(request);
    float peak = 0.0f;
    for (float v : reply.Outputs[0])
        peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.2f);
    EXPECT_LE(peak, 0.25f);
    std::vector<std::array<int, 3>> events;
    for (const BridgeEvent& e : reply.Events)
        events.push_back({MidiStatus(e), MidiData1(e), MidiData2(e)});
    EXPECT_EQ(events, (std::vector<std::array<int, 3>>{{0xB0, 7, 120},
                                                       {0xB0, 20, 22},
                                                       {0xE0, 0x7F, 0x3F},
                                                       {0xC0, 69, 0},
                                                       {0xB0, 24, 1},
                                                       {0xB0, 25, 1}}));
}

TEST(DxVariants, PinLayoutsThroughTheBridge) {
    {
        TLoggedBridge bridge;
        const TPluginDescription& d = bridge->Load(DxToLoad(kTwoOutputs));
        ASSERT_EQ(d.Outputs.size(), 2u);
        EXPECT_TRUE(d.Flags & 0x20);
        bridge->Activate(DefaultSettings(d, 44100, 128, 120.0));
        TProcessRequest request = StereoBlock(d, 0, 128, true);
        // Each of the two output buses gets 256 samples, which is 128 frames of two channels.
        // Index 2 * n + 1 is compared with channel 1 of frame n, which the first bus passes
        // unchanged and the second at half.
        request.OutputSizes = {256, 256}; // two stereo buses
        TProcessReply reply = bridge->Process(request);
        ASSERT_EQ(reply.Outputs.size(), 2u);
        for (int n = 0; n < 128; ++n) {
            volatile float half = 0.5f * TestSine(n, 1);
            ASSERT_EQ(reply.Outputs[0][size_t(2 * n + 1)], TestSine(n, 1)) << n;
            ASSERT_EQ(reply.Outputs[1][size_t(2 * n + 1)], half) << n;
        }
    }
    {
        TLoggedBridge bridge;
        const TPluginDescription& d = bridge->Load(DxToLoad(kAcceptsNothing));
        EXPECT_TRUE(d.Inputs.empty());
        EXPECT_TRUE(d.Outputs.empty());
        EXPECT_FALSE(d.Flags & 0x200);
    }
    {
        TLoggedBridge bridge;
        const TPluginDescription& d = bridge->Load(DxToLoad(kGain, kTypeDirectXAlt));
        EXPECT_EQ(d.Category, "synth") << "type 5 without the synth interface";
        EXPECT_FALSE(d.IsSynth);
    }
}

TEST(DxLoad, UnregisteredClassFailsTheLoad) {
    TLoggedBridge bridge;
    // Class byte 0x7E is none of the test filters. The load throws, yet the bridge keeps its
    // connection.
    EXPECT_THROW(bridge->Load(DxToLoad(0x7E)), std::exception);
    EXPECT_TRUE(bridge->Connection().Connected()) << "the bridge goes on serving";
}

TEST(DxLoad, SynthFaultingInItsConnectionFailsTheLoadOnly) {
    TLoggedBridge bridge;
    // Byte 0x0B, loaded as kTypeDirectXAlt, fails while the synth is being connected. Only that
    // load throws, and the bridge logs the failure line checked below.
    EXPECT_THROW(bridge->Load(DxToLoad(0x0B, kTypeDirectXAlt)), std::exception);
    EXPECT_TRUE(bridge->Connection().Connected()) << "the bridge goes on serving";
    EXPECT_FALSE(bridge.LogLines("Connecting the synth failed").empty());
}
