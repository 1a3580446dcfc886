// TVST3Plugin's blocks, events, parameters, programs and state on our test modules in this process.
#include "tests/unit/vst3_fixture.h"

#include <algorithm>
#include <thread>

#include "vst3/formats/vst3state.h"

using namespace sidecar;
using namespace sidecar::vst3;
using namespace sidecar::vst3::test;

namespace {

// Stereo buffers for blocks through Process.
struct TBlock {
    explicit TBlock(int frames, int inputs = 3, int outputs = 2)
        : In(size_t(inputs), std::vector<float>(size_t(frames))),
          Out(size_t(outputs), std::vector<float>(size_t(frames))) {
        for (auto& c : In)
            InPtr.push_back(c.data());
        for (auto& c : Out)
            OutPtr.push_back(c.data());
    }
    std::vector<std::vector<float>> In, Out;
    std::vector<float*> InPtr, OutPtr;
};

std::vector<std::pair<int32_t, double>> Points(TVST3ParameterChanges& changes, ParamID id) {
    std::vector<std::pair<int32_t, double>> points;
    for (int i = 0; i < changes.getParameterCount(); ++i) {
        IParamValueQueue* queue = changes.getParameterData(i);
        if (queue->getParameterId() != id) continue;
        for (int32_t p = 0; p < queue->getPointCount(); ++p) {
            int32_t offset;
            double value;
            queue->getPoint(p, offset, value);
            points.push_back({offset, value});
        }
    }
    return points;
}

using TBytes = std::vector<uint8_t>;
TBytes Bytes(const TByteStream& s) {
    return TBytes(s.Data(), s.Data() + s.Size());
}
void Put(TBytes& b, const void* data, size_t size) {
    b.insert(b.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
}
template <class T> void Put(TBytes& b, T value) {
    Put(b, &value, sizeof value);
}
// A plug-in state of our test modules: magic and one double.
TBytes Part(int32_t magic, double value) {
    TBytes b;
    Put(b, magic);
    Put(b, value);
    return b;
}

} // namespace

TEST_F(Vst3Wrapper, NotesBecomeEventsWithTuningVelocityAndClamping) {
    TVST3Plugin& p = Load("sidecar_vst3_synth");
    p.SetSongPosition(1000, false);
    p.NoteOn(0, 7, 60.25f, 64, 3, 100, 1, 12);
    p.NoteOn(0, 8, 130.0f, 127, 0, -5, 0, 0);
    p.NoteOn(0, 9, -3.4f, 1, 0, 0, 0, 0);
    p.NoteOff(0, 7, 61.7f, 32, 3, 0, 40);
    p.MidiMessage(0, 0x91 | 64 << 8 | 100 << 16, 100); // a note from MIDI starts the block
    p.MidiMessage(0, 0x81 | 64 << 8, 90);
    p.MidiMessage(0, 0xA1 | 64 << 8 | 5 << 16, 3); // aftertouch: ignored
    const std::vector<Event>& events = p.InputEvents->Events();
    ASSERT_EQ(events.size(), 6u);
    const NoteOnEvent& first = events[0].noteOn;
    EXPECT_EQ(events[0].type, kNoteOnEvent);
    EXPECT_EQ(events[0].sampleOffset, 12);
    EXPECT_EQ(events[0].flags, kIsLive);
    EXPECT_EQ(events[0].ppqPosition, 2 * 1012 / 960.0); // the host's ticks, 960 per quarter
    EXPECT_EQ(first.channel, 3);
    EXPECT_EQ(first.pitch, 60);
    EXPECT_EQ(first.tuning, 25.0f);
    EXPECT_EQ(first.velocity, 0.5f);
    EXPECT_EQ(first.length, 100);
    EXPECT_EQ(first.noteId, 7);
    EXPECT_EQ(events[1].noteOn.pitch, 127);
    EXPECT_EQ(events[1].noteOn.tuning, 0.0f);
    EXPECT_EQ(events[1].noteOn.velocity, 0.9921875f);
    EXPECT_EQ(events[1].noteOn.length, 0);
    EXPECT_EQ(events[1].flags, 0);
    EXPECT_EQ(events[2].noteOn.pitch, 0);
    EXPECT_EQ(events[3].type, kNoteOffEvent);
    EXPECT_EQ(events[3].noteOff.pitch, 62);
    EXPECT_EQ(events[3].noteOff.tuning, 0.0f);
    EXPECT_EQ(events[3].noteOff.velocity, 0.25f);
    EXPECT_EQ(events[3].noteOff.noteId, 7);
    EXPECT_EQ(events[4].sampleOffset, 0);
    EXPECT_EQ(events[4].noteOn.channel, 1);
    EXPECT_EQ(events[4].noteOn.pitch, 64);
    EXPECT_EQ(events[5].type, kNoteOffEvent);
    EXPECT_EQ(events[5].sampleOffset, 0);

    // One block hands the events over and empties the list; the plug-in's output events stay
    // until the next block.
    TBlock block(128, 0, 2);
    p.SetActive(true);
    p.Process(block.InPtr.data(), block.OutPtr.data(), 128);
    EXPECT_EQ(Probe->LastBlockEvents, 6);
    EXPECT_EQ(p.InputEvents->getEventCount(), 0);
    EXPECT_EQ(block.Out[0][12], 60.25f);
    EXPECT_EQ(block.Out[1][12], 0.5f);
    EXPECT_EQ(block.Out[0][40], -62.0f);
    EXPECT_EQ(p.OutputEvents->getEventCount(), 4);
    p.Process(block.InPtr.data(), block.OutPtr.data(), 128);
    EXPECT_EQ(p.OutputEvents->getEventCount(), 0);
}

TEST_F(Vst3Wrapper, ControllersAndPitchBendReachMappedParameters) {
    TVST3Plugin& p = Load("sidecar_vst3_gain");
    p.MidiMessage(0, 0xB0 | 7 << 8 | 127 << 16, 20);
    p.MidiMessage(0, 0xB0 | 7 << 8 | 0 << 16, 5);
    p.MidiMessage(0, 0xB0 | 7 << 8 | 127 << 16, 5); // the same offset: overwritten
    p.MidiMessage(0, 0xB0 | 8 << 8 | 127 << 16, 6); // not mapped
    EXPECT_EQ(Points(*p.InputChanges, 100), (std::vector<std::pair<int32_t, double>>{{5, 1.0}, {20, 1.0}}));
    EXPECT_EQ(p.GetParamValue(0), 1.0f); // the controller got it too

    p.MidiMessage(0, 0xE0, 1);
    p.MidiMessage(0, 0xE0 | 64 << 16, 2);
    p.SetPitchBendRange(0); // 2 semitones
    p.PitchBend(0, 0, 3, 200);
    p.PitchBend(0, 0, 4, -200);
    p.SetPitchBendRange(12);
    p.PitchBend(0, 0, 5, 600);
    EXPECT_EQ(Points(*p.InputChanges, 9),
              (std::vector<std::pair<int32_t, double>>{{1, 0.0}, {2, 0.5}, {3, 1.0}, {4, 0.0}, {5, 0.75}}));
    ASSERT_EQ(p.InputChanges->getParameterCount(), 2);
    EXPECT_EQ(p.InputChanges->getParameterData(0)->getParameterId(), 100u); // "100" before "9"
}

TEST_F(Vst3Wrapper, BlocksCarryBusesContextAndQueuedChanges) {
    TVST3Plugin& p = Load("sidecar_vst3_gain");
    p.SetActive(true);
    TBlock block(64);
    for (int c = 0; c < 3; ++c)
        for (int n = 0; n < 64; ++n)
            block.In[size_t(c)][size_t(n)] = float(n + 1) * (c + 1);
    p.SetParamValue(0, false, 0.25f, false); // gain 0.5 from offset 0
    p.ApplyParamChange(100, -1, false, true, 1.0, 32);
    Host.Time.PositionQuarters = 9.0;
    Host.Time.ClockInterval = 100;
    p.SetTempo(90.0);
    p.SetPlaying(true);
    p.SetSongPosition(250, false);
    p.Process(block.InPtr.data(), block.OutPtr.data(), 64);
    EXPECT_EQ(Probe->LastBlockQueues, 1);
    EXPECT_EQ(block.Out[0][0], 0.5f * 1);
    EXPECT_EQ(block.Out[1][31], 0.5f * 64);
    EXPECT_EQ(block.Out[0][32], 2.0f * 33);
    EXPECT_EQ(p.InputChanges->getParameterCount(), 0);
    EXPECT_EQ(Probe->LastSilenceFlags, 0u);
    const ProcessContext& c = Probe->LastContext;
    EXPECT_EQ(c.state, 0x2BF00u | kPlaying | kCycleActive);
    EXPECT_EQ(c.sampleRate, 44100.0);
    EXPECT_EQ(c.projectTimeSamples, 250);
    EXPECT_EQ(c.projectTimeMusic, 9.0);
    EXPECT_EQ(c.tempo, 90.0);
    EXPECT_EQ(c.timeSigNumerator, 4); // 16 steps per bar, 4 per beat
    EXPECT_EQ(c.timeSigDenominator, 4);
    EXPECT_EQ(c.barPositionMusic, 0.0);
    EXPECT_EQ(c.samplesToNextClock, 50);
    EXPECT_GE(c.systemTime, 0);

    // An inactive stereo bus: every channel flagged silent.
    p.SetPinConnected(true, 0, false);
    p.SetPlaying(false);
    p.Process(block.InPtr.data(), block.OutPtr.data(), 64);
    EXPECT_EQ(Probe->LastSilenceFlags, 3u);
    EXPECT_EQ(Probe->LastContext.state, 0x2BF00u);
}

TEST_F(Vst3Wrapper, ParametersMapIdsToIndexesWithACachedLookup) {
    TVST3Plugin& p = Load("sidecar_vst3_gain");
    ASSERT_EQ(p.GetParamCount(), 4);
    EXPECT_EQ(p.GetParamName(0), "Gain");
    EXPECT_EQ(p.GetParamLabel(0), "x");
    EXPECT_EQ(p.GetParamDisplay(0), "1.00");
    EXPECT_EQ(p.GetParamDisplay(2), "Off");
    EXPECT_EQ(p.GetParamName(4), "");
    EXPECT_EQ(p.GetParamValue(-1), 0.0f);
    EXPECT_EQ(p.ParamIndexOf(42), 2);
    EXPECT_EQ(p.LastParamId, 42);
    EXPECT_EQ(p.LastParamIndex, 2);
    EXPECT_EQ(p.ParamIndexOf(12345), -1);
    EXPECT_EQ(p.LastParamId, 42); // a miss leaves the cache
    EXPECT_EQ(p.ParamIndexOf(42), 2);
    EXPECT_EQ(p.ParamIndexOf(100), 0);
    EXPECT_EQ(p.ParamIndexOf(12), 3);

    // An edit from the plug-in's editor reaches the host and the processor, not the controller.
    Host.Calls.clear();
    EXPECT_EQ(p.ComponentHandler->performEdit(100, 0.125), kResultOk);
    EXPECT_EQ(HostCalls(), TLines{"ParamAutomated 0 0.125"});
    EXPECT_EQ(Points(*p.InputChanges, 100), (std::vector<std::pair<int32_t, double>>{{0, 0.125}}));
    EXPECT_EQ(p.GetParamValue(0), 0.5f);

    // "Nudge" makes a thread of the plug-in's own edit the gain.
    p.SetParamValue(3, false, 1.0f, false);
    for (;;) {
        std::lock_guard<std::mutex> lock(p.ParamQueueLock);
        if (Points(*p.InputChanges, 100) == std::vector<std::pair<int32_t, double>>{{0, 0.75}}) break;
    }
}

TEST_F(Vst3Wrapper, ProgramListsFlattenAndSelectThroughProgramData) {
    TVST3Plugin& p = Load("sidecar_vst3_gain");
    ASSERT_EQ(p.GetProgramCount(), 3);
    EXPECT_EQ(p.GetProgramName(0), "Quiet");
    EXPECT_EQ(p.GetProgramName(2), "Loud");
    EXPECT_EQ(p.GetProgramName(3), "");
    std::string name = "Renamed";
    p.RenameProgram(1, name, true);
    EXPECT_EQ(name, "Unity");
    p.SetProgram(2);
    EXPECT_EQ(p.GetCurrentProgram(), 2);
    // The program's data went to the controller's unit, whose edit queued the gain for the processor.
    EXPECT_EQ(Points(*p.InputChanges, 100), (std::vector<std::pair<int32_t, double>>{{0, 1.0}}));
    p.SetProgram(7);
    EXPECT_EQ(p.GetCurrentProgram(), 2);
    p.CurrentProgram = 5;
    p.ReadPrograms();
    EXPECT_EQ(p.GetCurrentProgram(), 2);
    EXPECT_EQ(p.Presets[1].ListId, 1);
    EXPECT_EQ(p.Presets[1].ProgramIndex, 1);

    // The shell's classes have no unit info: no programs, selecting does nothing.
    TVST3Plugin& none = Load("sidecar_vst3_synth");
    EXPECT_EQ(none.GetProgramCount(), 0);
    none.SetProgram(0);
    EXPECT_EQ(none.GetCurrentProgram(), 0);
}

TEST_F(Vst3Wrapper, IdleHandsTheLastOutputPointToTheController) {
    TVST3Plugin& p = Load("sidecar_vst3_gain");
    TVST3ParamValueQueue* queue = p.OutputChanges->QueueFor(100);
    int32_t at;
    queue->addPoint(0, 0.2, at);
    queue->addPoint(64, 0.7, at);
    p.OutputChanges->QueueFor(9); // no points: skipped
    Host.Calls.clear();
    p.Idle();
    EXPECT_EQ(p.GetParamValue(0), 0.7f);
    EXPECT_EQ(p.GetParamValue(1), 0.5f);
    EXPECT_EQ(p.InputChanges->getParameterCount(), 0); // the processor is not told again
    EXPECT_EQ(HostCalls(), TLines{});
}

TEST_F(Vst3Wrapper, StateHoldsHeaderComponentAndControllerAndRestores) {
    TVST3Plugin& p = Load("sidecar_vst3_gain");
    TByteStream saved;
    p.SaveLoadState(saved, TBaseAudioPlugin::TStateDirection::Save);
    TBytes expected;
    Put<int32_t>(expected, 1);
    Put<int32_t>(expected, 1);
    Put<int64_t>(expected, 64);
    Put<int32_t>(expected, 1); // option 2 is set by default
    expected.resize(expected.size() + 60);
    TBytes component = Part(0x74734753, 0.5), controller = Part(0x74634753, 0.5);
    Put<int32_t>(expected, 3);
    Put<int64_t>(expected, int64_t(component.size()));
    Put(expected, component.data(), component.size());
    Put<int32_t>(expected, 2);
    Put<int64_t>(expected, int64_t(controller.size()));
    Put(expected, controller.data(), controller.size());
    EXPECT_EQ(Bytes(saved), expected);

    // Another state: gain 0.25 and bend 0.125, option 2 clear.
    TByteStream other;
    TBytes quarter = Part(0x74734753, 0.25), eighth = Part(0x74634753, 0.125);
    WriteVst3State(other, 0, &quarter, &eighth);
    other.SetPosition(0);
    p.SaveLoadState(other, TBaseAudioPlugin::TStateDirection::Load);
    EXPECT_FALSE(p.GetOption(2));
    EXPECT_EQ(p.GetParamValue(0), 0.25f); // setComponentState reached the controller
    EXPECT_EQ(p.GetParamValue(1), 0.125f);

    // Snapshot, change, restore.
    p.SnapshotState();
    EXPECT_TRUE(p.GetOption(5));
    p.SetParamValue(1, false, 0.875f, false);
    TByteStream newer;
    TBytes half = Part(0x74734753, 0.5);
    WriteVst3State(newer, 0, &half, nullptr);
    newer.SetPosition(0);
    p.SaveLoadState(newer, TBaseAudioPlugin::TStateDirection::Load);
    EXPECT_EQ(p.GetParamValue(0), 0.5f);
    p.RestoreSnapshot();
    p.RestoreSnapshot(); // the backup stays
    EXPECT_EQ(p.GetParamValue(0), 0.25f);
    EXPECT_EQ(p.GetParamValue(1), 0.125f);
    TByteStream again;
    p.SaveLoadState(again, TBaseAudioPlugin::TStateDirection::Save);
    TByteStream reference;
    WriteVst3State(reference, 0, &quarter, &eighth);
    EXPECT_EQ(Bytes(again), Bytes(reference));

    // A version above 1 restores nothing.
    TByteStream future;
    future.WriteValue<int32_t>(2);
    WriteChunk(future, 3, half.data(), int64_t(half.size()));
    future.SetPosition(0);
    p.SaveLoadState(future, TBaseAudioPlugin::TStateDirection::Load);
    EXPECT_EQ(p.GetParamValue(0), 0.25f);
}

TEST_F(Vst3Wrapper, ValuesSetBeforeASaveReachTheComponentsState) {
    TVST3Plugin& p = Load("sidecar_vst3_gain");
    p.SetParamValue(0, false, 0.375f, false);
    TByteStream saved;
    p.SaveLoadState(saved, TBaseAudioPlugin::TStateDirection::Save);
    TVst3StateParts parts;
    saved.SetPosition(0);
    ASSERT_TRUE(ReadVst3State(saved, parts));
    ASSERT_TRUE(parts.Component.has_value());
    EXPECT_EQ(*parts.Component, Part(0x74734753, 0.375));
    // Activated only for the hand-over, and left as it was.
    EXPECT_EQ(Probe->SetActiveOn, 1);
    EXPECT_EQ(Probe->SetActiveOff, 1);
    EXPECT_FALSE(p.IsActive());
    EXPECT_EQ(p.InputChanges->getParameterCount(), 0);
    // Nothing queued: no extra block.
    int blocks = Probe->ProcessCalls;
    p.SnapshotState();
    EXPECT_EQ(Probe->ProcessCalls, blocks);
}

TEST_F(Vst3Wrapper, SingleComponentStateGoesToTheOneObject) {
    TVST3Plugin& p = Load("sidecar_vst3_synth");
    TByteStream saved;
    p.SaveLoadState(saved, TBaseAudioPlugin::TStateDirection::Save);
    // getState of the one object answers for both parts.
    EXPECT_EQ(saved.Size(), 4 + 76 + 2 * (12 + 12));
    TByteStream other;
    TBytes level = Part(0x74735253, 0.25);
    WriteVst3State(other, 1, &level, nullptr);
    other.SetPosition(0);
    p.SaveLoadState(other, TBaseAudioPlugin::TStateDirection::Load);
    EXPECT_EQ(p.GetParamValue(0), 0.25f);
    EXPECT_EQ(Probe->SetComponentState, 1); // the load does not ask whether the parts are one
    p.SnapshotState();
    p.RestoreSnapshot();
    EXPECT_EQ(Probe->SetComponentState, 1); // the restore does
}

TEST_F(Vst3Wrapper, FaultsInStateCallsAreReportedAndTheWrapperGoesOn) {
    TVST3Plugin& p = Load("sidecar_vst3_fault_state");
    ASSERT_TRUE(p.IsLoaded());
    TByteStream saved;
    p.SaveLoadState(saved, TBaseAudioPlugin::TStateDirection::Save);
    EXPECT_EQ(saved.Size(), 4 + 76); // no component chunk
    EXPECT_EQ(HostCalls(),
              TLines{"MessageBox 48 Error|There was an error getting the state of the VST3 plugin "
                     "\"Fault In State\".\r\nThe state wasn't saved."});
    Host.Calls.clear();
    TByteStream state;
    TBytes data = {1, 2, 3};
    WriteVst3State(state, 0, &data, nullptr);
    state.SetPosition(0);
    p.SaveLoadState(state, TBaseAudioPlugin::TStateDirection::Load);
    EXPECT_EQ(HostCalls(),
              TLines{"MessageBox 48 Error|There was an error setting the state of the VST3 plugin "
                     "\"Fault In State\".\r\nThe component state wasn't restored."});
    Host.Calls.clear();
    p.SnapshotState();
    EXPECT_FALSE(p.GetOption(5));
    EXPECT_EQ(HostCalls().size(), 1u);
}

TEST_F(Vst3Wrapper, AFaultInProcessLeavesTheEventLockFree) {
    TVST3Plugin& p = Load("sidecar_vst3_fault_process");
    p.SetActive(true);
    TBlock block(32);
    p.NoteOn(0, 1, 60.0f, 100, 0, 0, 0, 0);
    EXPECT_THROW(p.Process(block.InPtr.data(), block.OutPtr.data(), 32), TPluginFault);
    EXPECT_EQ(p.InputEvents->getEventCount(), 0);
    bool locked = false;
    std::thread other([&] {
        locked = p.EventLock.try_lock();
        if (locked) p.EventLock.unlock();
    });
    other.join();
    EXPECT_TRUE(locked);
    EXPECT_THROW(p.Process(block.InPtr.data(), block.OutPtr.data(), 32), TPluginFault);
}
