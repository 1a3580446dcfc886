// Our VST 3 test modules through the real Sidecar32.exe: the description, a sine through the gain
// effect sample for sample (parameters, programs and a mapped MIDI controller changing it), notes
// reaching the instrument, the shell and its classes, a state moved into a fresh bridge, and the
// faults and failures the bridge reports and survives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "comms/commands.h"
#include "host/programlocator.h"
#include "tests/e2e/vst2support.h"

using namespace sidecar;
using namespace sidecar::e2e;

namespace {

// A block for the gain effect: the test sine on the main bus, silence on the side chain.
TProcessRequest GainBlock(const TPluginDescription& d, int64_t position, int32_t frames) {
    TProcessRequest request = StereoBlock(d, position, frames, false);
    request.Inputs.push_back(std::vector<float>(size_t(frames)));
    return request;
}

void ExpectScaledSine(const TProcessReply& reply, int64_t position, int32_t from, int32_t to, double gain) {
    int mismatches = 0;
    for (int c = 0; c < 2; ++c)
        for (int32_t n = from; n < to; ++n) {
            float expected = float(2.0 * gain * double(TestSine(position + n, c)));
            float got = reply.Outputs.at(size_t(c)).at(size_t(n));
            if (got != expected && ++mismatches <= 5)
                ADD_FAILURE() << "channel " << c << " frame " << position + n << ": " << got << ", expected "
                              << expected;
        }
    EXPECT_EQ(mismatches, 0);
}

BridgeEvent NoteEvent(int32_t type, int32_t offset, float note, uint8_t velocity, uint8_t channel = 0) {
    BridgeEvent e;
    std::memset(&e, 0, sizeof e);
    e.Note.Type = type;
    e.Note.Offset = offset;
    e.Note.Note = note;
    e.Note.Velocity = velocity;
    e.Note.Channel = channel;
    return e;
}

} // namespace

TEST(Vst3Gain, DescriptionCarriesBusesParametersProgramsAndLatency) {
    TLoggedBridge bridge;
    const TPluginDescription& d = bridge->Load(Vst3ToLoad("sidecar_vst3_gain"));
    EXPECT_EQ(d.DisplayName, "Sidecar VST3 Gain");
    EXPECT_EQ(d.Vendor, "Sidecar Test Modules");
    EXPECT_EQ(d.Category, "Fx|Dynamics");
    EXPECT_EQ(d.VersionText, "VST 3.7.9");
    EXPECT_EQ(d.Latency, 16);
    EXPECT_FALSE(d.IsSynth);
    EXPECT_TRUE(d.ReceivesMidi);
    EXPECT_FALSE(d.PerPin());
    EXPECT_EQ(d.Flags & 0x60, 0x40);
    ASSERT_EQ(d.Inputs.size(), 2u);
    EXPECT_EQ(d.Inputs[0].Name, "Main In");
    EXPECT_EQ(d.Inputs[0].Channels, 2);
    EXPECT_TRUE(d.Inputs[0].DefaultActive);
    EXPECT_EQ(d.Inputs[1].Name, "Side Chain");
    EXPECT_EQ(d.Inputs[1].Channels, 1);
    EXPECT_FALSE(d.Inputs[1].DefaultActive);
    ASSERT_EQ(d.Outputs.size(), 1u);
    EXPECT_EQ(d.Outputs[0].Name, "Main Out");
    ASSERT_EQ(d.Params.size(), 4u);
    EXPECT_EQ(d.Params[0].Name, "Gain");
    EXPECT_EQ(d.Params[0].Label, "x");
    EXPECT_EQ(d.Params[0].Display, "1.00");
    EXPECT_EQ(d.Params[0].Value, 0.5f);
    EXPECT_EQ(d.Params[2].Name, "Bypass");
    EXPECT_EQ(d.Params[2].Display, "Off");
    EXPECT_EQ(d.ProgramNames, (std::vector<std::string>{"Quiet", "Unity", "Loud"}));
    EXPECT_TRUE(bridge.LogLines("EXCEPTION").empty()) << bridge.Log();
}

TEST(Vst3Gain, SineComesBackScaledSampleForSample) {
    TLoggedBridge bridge;
    const TPluginDescription& d = bridge->Load(Vst3ToLoad("sidecar_vst3_gain"));
    bridge->Activate(DefaultSettings(d, 44100, 512, 120.0));
    int64_t position = 0;
    auto run = [&](int32_t frames, double gain) {
        TProcessReply reply = bridge->Process(GainBlock(d, position, frames));
        ExpectScaledSine(reply, position, 0, frames, gain);
        position += frames;
    };
    run(100, 0.5); // the default: unity
    run(37, 0.5);
    EXPECT_EQ(bridge->SetParam(0, 0.75f), 0.75f);
    run(64, 0.75);
    bridge->SetProgram(0); // "Quiet": its data goes through the controller back to the processor
    run(64, 0.25);
    EXPECT_EQ(bridge->Refresh(kRefreshPrograms).CurrentProgram, 0);

    // MIDI controller 7 is mapped to the gain: full from its offset on, within the block.
    TProcessRequest request = GainBlock(d, position, 64);
    request.Events = {MidiEvent(10, 0xB0, 7, 127)};
    TProcessReply reply = bridge->Process(request);
    ExpectScaledSine(reply, position, 0, 10, 0.25);
    ExpectScaledSine(reply, position, 10, 64, 1.0);
    EXPECT_EQ(bridge->Refresh(kRefreshParameters).Params[0].Value, 1.0f);

    // Switching the bypass makes the plug-in ask for its values and latency to be read again:
    // values first.
    bridge->Services().TakeCalls();
    bridge->SetParam(2, 1.0f);
    std::vector<std::pair<int32_t, int32_t>> changes;
    for (const THostCall& call : bridge->Services().TakeCalls())
        if (call.Command == CmdHostChanged) changes.push_back({call.Param1, call.Param2});
    EXPECT_EQ(changes, (std::vector<std::pair<int32_t, int32_t>>{{kChangedParameters, 2},
                                                                 {kChangedProgramsOrLatency, 0}}));
    EXPECT_TRUE(bridge.LogLines("EXCEPTION").empty()) << bridge.Log();
}

TEST(Vst3Synth, NotesReachTheInstrumentWithPitchVelocityAndOffset) {
    TLoggedBridge bridge;
    const TPluginDescription& d = bridge->Load(Vst3ToLoad("sidecar_vst3_synth"));
    EXPECT_TRUE(d.IsSynth);
    EXPECT_TRUE(d.Inputs.empty());
    ASSERT_EQ(d.EventInputs.size(), 1u);
    EXPECT_EQ(d.EventInputs[0].Name, "Events");
    bridge->Activate(DefaultSettings(d, 44100, 512, 120.0));

    TProcessRequest request = StereoBlock(d, 0, 256, false);
    request.Events = {NoteEvent(kEventNoteOn, 100, 69.5f, 64, 2), MidiEvent(30, 0x91, 60, 127),
                      NoteEvent(kEventNoteOff, 200, 69.0f, 32), NoteEvent(kEventNoteOn, 220, 140.0f, 1)};
    TProcessReply reply = bridge->Process(request);
    const std::vector<float>& left = reply.Outputs.at(0);
    const std::vector<float>& right = reply.Outputs.at(1);
    EXPECT_EQ(left[100], 69.5f); // key 70, tuning -50 cents
    EXPECT_EQ(right[100], 0.5f);
    EXPECT_EQ(left[0], 60.0f); // a note from a MIDI message starts the block
    EXPECT_EQ(right[0], 0.9921875f);
    EXPECT_EQ(left[30], 0.0f);
    EXPECT_EQ(left[200], -69.0f);
    EXPECT_EQ(right[200], -0.25f);
    EXPECT_EQ(left[220], 127.0f); // clamped to the keyboard
    int sounding = 0;
    for (size_t n = 0; n < left.size(); ++n)
        if (left[n] != 0.0f) ++sounding;
    EXPECT_EQ(sounding, 4);
    // The synth plays every note on an octave up on its output bus: each comes back as MIDI at its
    // frame, but the one pushed beyond the keyboard, which MIDI cannot carry.
    auto sentMidi = [](const TProcessReply& r) {
        std::vector<std::string> sent;
        for (const BridgeEvent& e : r.Events)
            if (e.Type == kEventMidi)
                sent.push_back(std::to_string(e.Midi.Offset) + ":" + std::to_string(MidiStatus(e)) + ":" +
                               std::to_string(MidiData1(e)) + ":" + std::to_string(MidiData2(e)));
        std::sort(sent.begin(), sent.end());
        return sent;
    };
    EXPECT_EQ(sentMidi(reply), (std::vector<std::string>{"0:145:72:127", "100:146:82:64"}));

    // The next block carries nothing of the last.
    reply = bridge->Process(StereoBlock(d, 256, 256, false));
    for (float sample : reply.Outputs.at(0))
        ASSERT_EQ(sample, 0.0f);
    EXPECT_TRUE(sentMidi(reply).empty());
    EXPECT_TRUE(bridge.LogLines("EXCEPTION").empty()) << bridge.Log();
}

TEST(Vst3Shell, ModuleWithTwoClassesListsThemAndLoadsTheChosenOne) {
    TClassId chosen{};
    {
        TLoggedBridge bridge;
        const TPluginDescription& d = bridge->Load(Vst3ToLoad("sidecar_vst3_shell"));
        EXPECT_TRUE(d.IsShell);
        ASSERT_EQ(d.ShellEntries.size(), 2u);
        for (const TShellEntryInfo& entry : d.ShellEntries) {
            EXPECT_EQ(entry.PluginType, entry.Name == "Shell Synth B" ? kTypeVst3Alt : kTypeVst3)
                << entry.Name;
            if (entry.Name == "Shell Through A") chosen = entry.ClassId;
        }
    }
    TLoggedBridge bridge;
    const TPluginDescription& d = bridge->Load(Vst3ToLoad("sidecar_vst3_shell", chosen));
    EXPECT_FALSE(d.IsShell);
    EXPECT_EQ(d.DisplayName, "Shell Through A");
    bridge->Activate(DefaultSettings(d, 44100, 512, 120.0));
    TProcessReply reply = bridge->Process(StereoBlock(d, 0, 32, false));
    for (int32_t n = 0; n < 32; ++n)
        EXPECT_EQ(reply.Outputs[0][size_t(n)], TestSine(n, 0));
}

TEST(Vst3State, StateMovesIntoAFreshBridge) {
    std::vector<uint8_t> saved;
    {
        TLoggedBridge bridge;
        const TPluginDescription& d = bridge->Load(Vst3ToLoad("sidecar_vst3_gain"));
        bridge->Activate(DefaultSettings(d, 44100, 512, 120.0));
        bridge->SetParam(0, 0.125f);
        bridge->SetParam(1, 0.25f);
        bridge->Process(GainBlock(d, 0, 16)); // the processor takes the gain with a block
        saved = bridge->SaveState();
        EXPECT_TRUE(bridge.LogLines("EXCEPTION").empty()) << bridge.Log();
    }
    ASSERT_EQ(saved.size(), 4u + 76u + 24u + 24u);
    TLoggedBridge bridge;
    const TPluginDescription& d = bridge->Load(Vst3ToLoad("sidecar_vst3_gain"));
    bridge->LoadState(saved);
    const TPluginDescription& loaded = bridge->Refresh(kRefreshParameters);
    EXPECT_EQ(loaded.Params[0].Value, 0.125f);
    EXPECT_EQ(loaded.Params[1].Value, 0.25f);
    bridge->Activate(DefaultSettings(d, 44100, 512, 120.0));
    ExpectScaledSine(bridge->Process(GainBlock(d, 0, 64)), 0, 0, 64, 0.125);
    EXPECT_EQ(bridge->SaveState(), saved);

    // Damaged states change nothing and the bridge goes on.
    std::vector<uint8_t> lying = saved;
    lying[4 + 76 + 4 + 7] = 0x80; // chunk 3 claims a negative size
    bridge->LoadState(lying);
    std::vector<uint8_t> future = saved;
    future[0] = 2;
    bridge->LoadState(future);
    bridge->LoadState({1, 0, 0});
    EXPECT_EQ(bridge->SaveState(), saved);
    EXPECT_TRUE(bridge.LogLines("EXCEPTION").empty()) << bridge.Log();
}

TEST(Vst3Faults, TheBridgeReportsFaultsAndFailuresAndGoesOn) {
    {
        TLoggedBridge bridge;
        const TPluginDescription& d = bridge->Load(Vst3ToLoad("sidecar_vst3_fault_process"));
        bridge->Activate(DefaultSettings(d, 44100, 512, 120.0));
        bridge->Process(StereoBlock(d, 0, 32, false));
        bridge->Process(StereoBlock(d, 32, 32, false));
        EXPECT_EQ(bridge.LogLines("EXCEPTION (ShareCommand").size(), 2u) << bridge.Log();
        EXPECT_EQ(bridge->Refresh(kRefreshParameters).DisplayName, "Fault In Process");
    }
    {
        TLoggedBridge bridge;
        bridge->Load(Vst3ToLoad("sidecar_vst3_fault_state"));
        std::vector<uint8_t> state = bridge->SaveState();
        EXPECT_EQ(state.size(), 4u + 76u);
        std::vector<std::string> messages = HostTexts(bridge->Services(), CmdHostMessage);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(
            messages[0].find("There was an error getting the state of the VST3 plugin \"Fault In State\""),
            std::string::npos)
            << messages[0];
    }
    {
        TLoggedBridge bridge;
        const TPluginDescription& d = bridge->Load(Vst3ToLoad("sidecar_vst3_setup_fails"));
        EXPECT_EQ(d.DisplayName, "Setup Fails");
        std::vector<std::string> status = HostTexts(bridge->Services(), CmdHostStatus);
        EXPECT_NE(std::find(status.begin(), status.end(), "setup processing failed!"), status.end());
    }
    TLoggedBridge bridge;
    EXPECT_THROW(bridge->Load(Vst3ToLoad("sidecar_vst3_refuse_init")), std::exception);
}
