// Audio and MIDI through the real bridge and our VST 2 test plug-ins: the gain/delay effect
// sample for sample in both buffer layouts, the synth's MIDI and SysEx coming back, and a
// plug-in that unmasks floating-point exceptions in every call.
#include <gtest/gtest.h>

#include <cstring>

#include "comms/commands.h"
#include "tests/e2e/vst2support.h"

using namespace sidecar;
using namespace sidecar::e2e;

namespace {

// Frames 0 .. frames-1 of every block must equal gain x the test sine delayed by delay frames.
void ExpectDelayedSine(const TProcessReply& reply, bool perPin, int64_t position, int32_t frames, float gain,
                       int delay) {
    int mismatches = 0;
    for (int c = 0; c < 2; ++c)
        for (int32_t n = 0; n < frames; ++n) {
            int64_t source = position + n - delay;
            float expected = source < 0 ? 0.0f : gain * TestSine(source, c);
            float got = OutputSample(reply, perPin, c, n);
            if (got != expected && ++mismatches <= 5)
                ADD_FAILURE() << "channel " << c << " frame " << position + n << ": " << got << ", expected "
                              << expected;
        }
    EXPECT_EQ(mismatches, 0);
}

int64_t Read7Bit(const std::vector<uint8_t>& data, size_t at, int groups) {
    int64_t value = 0;
    for (int i = groups - 1; i >= 0; --i)
        value = value << 7 | (data.at(at + size_t(i)) & 0x7F);
    return value;
}

// The synth's time report: F0 7D 'S' 'Y' key velocity tempo*100(3) samplePos(5) flags(3) F7.
struct TTimeReport {
    int Key, Velocity;
    int64_t Tempo100, SamplePos, Flags;
};

std::vector<TTimeReport> TimeReports(THostServices& services) {
    std::vector<TTimeReport> reports;
    for (const THostCall& call : services.TakeCalls()) {
        if (call.Command != CmdHostSysEx) continue;
        const std::vector<uint8_t>& d = call.Data;
        EXPECT_EQ(d.size(), 18u);
        if (d.size() != 18u || d[0] != 0xF0 || d[1] != 0x7D || d[2] != 'S' || d[3] != 'Y' || d[17] != 0xF7) {
            ADD_FAILURE() << "not the synth's report";
            continue;
        }
        reports.push_back({d[4], d[5], Read7Bit(d, 6, 3), Read7Bit(d, 9, 5), Read7Bit(d, 14, 3)});
    }
    return reports;
}

} // namespace

TEST(Vst2GainDelay, DescriptionCarriesPinsParametersProgramsAndLatency) {
    TLoggedBridge bridge;
    const TPluginDescription& d = bridge->Load(Vst2PluginToLoad("sidecar_gain_delay"));
    EXPECT_EQ(d.DisplayName, "Sidecar Gain Delay");
    EXPECT_EQ(d.Vendor, "Sidecar Test Plug-ins");
    EXPECT_EQ(d.Category, "effect");
    EXPECT_EQ(d.UniqueId, 0x53634744); // 'ScGD'
    EXPECT_EQ(d.Latency, 8);
    EXPECT_FALSE(d.IsSynth);
    EXPECT_FALSE(d.ReceivesMidi);
    EXPECT_FALSE(d.PerPin());
    for (const auto* pins : {&d.Inputs, &d.Outputs}) {
        ASSERT_EQ(pins->size(), 1u);
        EXPECT_EQ((*pins)[0].Name, "L / R");
        EXPECT_EQ((*pins)[0].Channels, 2);
        EXPECT_TRUE((*pins)[0].DefaultActive);
    }
    ASSERT_EQ(d.Params.size(), 2u);
    EXPECT_EQ(d.Params[0].Name, "Gain");
    EXPECT_EQ(d.Params[0].Label, "x");
    EXPECT_EQ(d.Params[0].Display, "0.50");
    EXPECT_EQ(d.Params[0].Value, 0.25f);
    EXPECT_EQ(d.Params[1].Name, "Delay");
    EXPECT_EQ(d.Params[1].Label, "samples");
    EXPECT_EQ(d.Params[1].Display, "8");
    EXPECT_EQ(d.Params[1].Value, 0.125f);
    EXPECT_EQ(d.ProgramNames,
              (std::vector<std::string>{"Half, 8 samples", "Unity, no delay", "Double, 32 samples"}));
    EXPECT_EQ(d.CurrentProgram, 0);

    bridge->SetProgram(2);
    const TPluginDescription& changed = bridge->Refresh(kRefreshParameters | kRefreshPrograms);
    EXPECT_EQ(changed.CurrentProgram, 2);
    EXPECT_EQ(changed.Params[0].Display, "2.00");
    EXPECT_EQ(changed.Params[1].Display, "32");
}

TEST(Vst2GainDelay, SineComesBackDelayedAndScaledSampleForSampleInBothLayouts) {
    struct Setting {
        const char* name;
        int program;      // -1: keep
        float gainParam;  // < 0: keep
        float delayParam; // < 0: keep
        float gain;
        int delay;
    } settings[] = {
        {"program 0", 0, -1, -1, 0.5f, 8},
        {"program 2", 2, -1, -1, 2.0f, 32},
        {"parameters", -1, 0.75f, 0.0f, 1.5f, 0},
    };
    for (bool perPin : {false, true}) {
        TLoggedBridge bridge;
        const TPluginDescription& d = bridge->Load(Vst2PluginToLoad("sidecar_gain_delay"));
        bridge->Activate(DefaultSettings(d, 44100, 512, 120.0));
        for (const Setting& s : settings) {
            SCOPED_TRACE(std::string(perPin ? "per pin, " : "per channel, ") + s.name);
            if (s.program >= 0) bridge->SetProgram(s.program);
            if (s.gainParam >= 0) {
                EXPECT_EQ(bridge->SetParam(0, s.gainParam), s.gainParam);
            }
            if (s.delayParam >= 0) {
                EXPECT_EQ(bridge->SetParam(1, s.delayParam), s.delayParam);
            }
            // Blocks shorter than the delay carry it across block boundaries; the reset empties it.
            const int32_t sizes[] = {20, 100, 7, 64};
            int64_t position = 0;
            for (int32_t frames : sizes) {
                TProcessRequest request = StereoBlock(d, position, frames, perPin);
                request.ResetFirst = position == 0;
                TProcessReply reply = bridge->Process(request);
                ExpectDelayedSine(reply, perPin, position, frames, s.gain, s.delay);
                EXPECT_TRUE(reply.Events.empty());
                position += frames;
            }
        }
        EXPECT_TRUE(bridge.LogLines("EXCEPTION").empty()) << bridge.Log();
    }
}

TEST(Vst2Synth, PlaysNotesSendsMidiAndSysExBackAndNamesKeys) {
    TLoggedBridge bridge;
    const TPluginDescription& d = bridge->Load(Vst2PluginToLoad("sidecar_synth"));
    EXPECT_TRUE(d.IsSynth);
    EXPECT_TRUE(d.ReceivesMidi);
    EXPECT_EQ(d.Category, "synth");
    EXPECT_TRUE(d.Inputs.empty());
    ASSERT_EQ(d.Outputs.size(), 1u);
    EXPECT_EQ(d.Outputs[0].Name, "Left / Right");
    ASSERT_EQ(d.MidiKeyNames.size(), 128u);
    EXPECT_EQ(d.MidiKeyNames[21], "A0");
    EXPECT_EQ(d.MidiKeyNames[60], "C4");
    EXPECT_EQ(d.MidiKeyNames[61], "C#4");
    EXPECT_EQ(d.MidiKeyNames[127], "G9");

    bridge->Activate(DefaultSettings(d, 44100, 512, 120.0));
    bridge->Services().TakeCalls();

    // Block 1: A4 from frame 100. A half period of 440 Hz is 50.1 frames.
    TProcessRequest first = StereoBlock(d, 0, 256, false);
    first.Events = {MidiEvent(100, 0x90, 69, 100)};
    TProcessReply reply = bridge->Process(first);
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(reply.Outputs[size_t(c)][99], 0.0f);
        EXPECT_EQ(reply.Outputs[size_t(c)][100], 0.25f);
        EXPECT_EQ(reply.Outputs[size_t(c)][150], 0.25f);
        EXPECT_EQ(reply.Outputs[size_t(c)][151], -0.25f);
    }
    ASSERT_EQ(reply.Events.size(), 1u);
    EXPECT_EQ(reply.Events[0].Type, kEventMidi);
    EXPECT_EQ(MidiStatus(reply.Events[0]), 0x90);
    EXPECT_EQ(MidiData1(reply.Events[0]), 81); // an octave up: the synth's, not ours
    EXPECT_EQ(MidiData2(reply.Events[0]), 100);
    std::vector<TTimeReport> reports = TimeReports(bridge->Services());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Key, 69);
    EXPECT_EQ(reports[0].Velocity, 100);
    EXPECT_EQ(reports[0].Tempo100, 12000);
    EXPECT_EQ(reports[0].SamplePos, 0);
    const int64_t asked = 0x2 /* playing */ | 0x400 /* tempo */ | 0x200 /* ppq */;
    EXPECT_EQ(reports[0].Flags & asked, asked);

    // Block 2, at 90 BPM: A4 ends at frame 10, C4 starts at 20.
    TProcessRequest second = StereoBlock(d, 256, 64, false);
    second.Settings.Tempo = 90.0;
    second.Events = {MidiEvent(10, 0x80, 69, 0), MidiEvent(20, 0x91, 60, 90)};
    reply = bridge->Process(second);
    EXPECT_NE(reply.Outputs[0][9], 0.0f);
    EXPECT_EQ(reply.Outputs[0][10], 0.0f);
    EXPECT_EQ(reply.Outputs[0][19], 0.0f);
    EXPECT_EQ(reply.Outputs[0][20], 0.25f);
    ASSERT_EQ(reply.Events.size(), 1u);
    EXPECT_EQ(MidiStatus(reply.Events[0]), 0x91);
    EXPECT_EQ(MidiData1(reply.Events[0]), 72);
    reports = TimeReports(bridge->Services());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Key, 60);
    EXPECT_EQ(reports[0].Tempo100, 9000);
    EXPECT_EQ(reports[0].SamplePos, 256);

    // No note: nothing comes back, and events are not repeated.
    reply = bridge->Process(StereoBlock(d, 320, 64, false));
    EXPECT_TRUE(reply.Events.empty());
    EXPECT_TRUE(TimeReports(bridge->Services()).empty());
    EXPECT_TRUE(bridge.LogLines("EXCEPTION").empty()) << bridge.Log();
}

TEST(Vst2FpuUnmask, BridgeRestoresItsFloatingPointStateAfterEveryCall) {
    TLoggedBridge bridge;
    const TPluginDescription& d = bridge->Load(Vst2PluginToLoad("sidecar_fpu_unmask"));
    ASSERT_EQ(d.Params.size(), 1u);
    EXPECT_EQ(d.Params[0].Name, "Level");
    bridge->Activate(DefaultSettings(d, 44100, 512, 120.0));
    int64_t position = 0;
    for (int block = 0; block < 4; ++block) {
        SCOPED_TRACE(block);
        TProcessRequest request = StereoBlock(d, position, 300, false);
        request.Settings.Tempo = 100.0 + block / 3.0; // inexact arithmetic in the bridge
        TProcessReply reply = bridge->Process(request);
        ExpectDelayedSine(reply, false, position, 300, 0.5f, 0);
        EXPECT_EQ(bridge->SetParam(0, 0.1f * float(block + 1)), 0.1f * float(block + 1));
        const TParamDescription& level = bridge->Refresh(kRefreshParameters).Params[0];
        EXPECT_EQ(level.Value, 0.1f * float(block + 1));
        // Where the bridge must have restored its state, the plug-in found it restored.
        EXPECT_EQ(level.Display, "restored");
        position += 300;
    }
    bridge->Reset();
    bridge->Deactivate();
    EXPECT_TRUE(bridge.LogLines("EXCEPTION").empty()) << bridge.Log();
    EXPECT_EQ(bridge->Close(), 0u);
}
