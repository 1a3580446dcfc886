// TVSTPlugin's time information, audio settings, pins, events and processing calls.
#include "tests/unit/vst2_recorder_fixture.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

using namespace sidecar;
using namespace sidecar::vst2;
using namespace sidecar::vst2::test;

namespace {

using Vst2Process = Vst2RecorderTest;

VstTimeInfo TimeOf(VstIntPtr answer) {
    VstTimeInfo info{};
    if (answer) std::memcpy(&info, reinterpret_cast<const void*>(answer), sizeof info);
    return info;
}

TEST_F(Vst2Process, TimeInfoWithoutRequestsCarriesPositionRateAndTransport) {
    TVSTPlugin& plugin = Load();
    plugin.SetSongPosition(1000, false);
    VstTimeInfo copy{};
    VstTimeInfo info = TimeOf(Call(audioMasterGetTime, 0, 0, &copy));
    EXPECT_EQ(info.samplePos, 1000.0);
    EXPECT_EQ(info.sampleRate, 44100.0);
    EXPECT_EQ(info.flags, 0xC0);
    EXPECT_EQ(std::memcmp(&copy, &info, sizeof info), 0); // also copied to ptr
    EXPECT_TRUE(Host.Calls.empty());

    // Transport and tempo changes are reported once, with the next answer.
    plugin.SetPlaying(true);
    EXPECT_EQ(TimeOf(Call(audioMasterGetTime)).flags, 0xC7);
    EXPECT_EQ(TimeOf(Call(audioMasterGetTime)).flags, 0xC6);
    plugin.SetTempo(90.0);
    plugin.SetSongPosition(0, true);
    EXPECT_EQ(TimeOf(Call(audioMasterGetTime)).flags, 0xC7);
    EXPECT_EQ(TimeOf(Call(audioMasterGetTime)).flags, 0xC6);
}

TEST_F(Vst2Process, TimeInfoRequests) {
    TVSTPlugin& plugin = Load();
    Host.Time.PositionQuarters = 37.0;
    Host.Time.ClockInterval = 100;
    Host.Time.CycleStart = 4.0;
    Host.Time.CycleEnd = 8.0;
    struct TCase {
        int32_t Mask;
        int StepsPerBar, StepsPerBeat, SongPosition;
        bool CycleOption;
        std::string HostQuery; // "" when the host is not asked
        int32_t Flags;
        double Ppq, Tempo, BarStart, CycleStart;
        int32_t Numerator, Denominator, ToNextClock;
    } cases[] = {
        {0x400, 16, 4, 0, true, "", 0x4C0, 0, 120, 0, 0, 0, 0, 0},
        {0x200, 16, 4, 0, true, "GetTimeInfo 1", 0x2C0, 37, 0, 0, 0, 0, 0, 0},
        {0x800, 16, 4, 0, true, "GetTimeInfo 1", 0x8C0, 0, 0, 32, 0, 0, 0, 0},
        {0x1000, 16, 4, 0, true, "GetTimeInfo 9", 0x10C0, 0, 0, 0, 4, 0, 0, 0},
        {0x1000, 16, 4, 0, false, "", 0xC0, 0, 0, 0, 0, 0, 0, 0},
        {0x2000, 16, 4, 0, true, "", 0x20C0, 0, 0, 0, 0, 4, 4, 0},
        {0x2000, 10, 4, 0, true, "", 0x20C0, 0, 0, 0, 0, 3, 4, 0},
        {0x4000, 16, 4, 0, true, "", 0xC0, 0, 0, 0, 0, 0, 0, 0},
        {0x8000, 16, 4, 250, true, "GetTimeInfo 2", 0x80C0, 0, 0, 0, 0, 0, 0, 50},
        {0x8000, 16, 4, 0, true, "GetTimeInfo 2", 0x80C0, 0, 0, 0, 0, 0, 0, 0},
        {0x8000, 16, 4, -250, true, "GetTimeInfo 2", 0x80C0, 0, 0, 0, 0, 0, 0, 150},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(FormatText("mask %x, %d/%d", c.Mask, c.StepsPerBar, c.StepsPerBeat));
        plugin.SetTimeSignature(c.StepsPerBar, c.StepsPerBeat, 96);
        plugin.SetSongPosition(c.SongPosition, false);
        plugin.TBaseAudioPlugin::SetOption(2, c.CycleOption);
        Host.Calls.clear();
        VstTimeInfo info = TimeOf(Call(audioMasterGetTime, 0, c.Mask));
        EXPECT_EQ(Host.Calls, c.HostQuery.empty() ? TLines{} : TLines{c.HostQuery});
        EXPECT_EQ(info.flags, c.Flags);
        EXPECT_EQ(info.ppqPos, c.Ppq);
        EXPECT_EQ(info.tempo, c.Tempo);
        EXPECT_EQ(info.barStartPos, c.BarStart);
        EXPECT_EQ(info.cycleStartPos, c.CycleStart);
        EXPECT_EQ(info.timeSigNumerator, c.Numerator);
        EXPECT_EQ(info.timeSigDenominator, c.Denominator);
        EXPECT_EQ(info.samplesToNextClock, c.ToNextClock);
    }
    // No clock interval from the host: no remainder to take, and no failure.
    Host.Time.ClockInterval = 0;
    plugin.SetSongPosition(250, false);
    EXPECT_EQ(TimeOf(Call(audioMasterGetTime, 0, 0x8000)).samplesToNextClock, 0);
}

TEST_F(Vst2Process, TempoAtIsBpmTimesTenThousand) {
    TVSTPlugin& plugin = Load();
    for (double bpm : {120.0, 133.33, 60.00004}) {
        plugin.SetTempo(bpm);
        EXPECT_EQ(Call(audioMasterTempoAt), VstIntPtr(std::llround(bpm * 10000.0))) << bpm;
    }
    plugin.SetTempo(120.0);
    EXPECT_EQ(Call(audioMasterTempoAt), 1200000);
}

TEST_F(Vst2Process, SettingsSuspendAnActivePlugin) {
    TVSTPlugin& plugin = Load();
    struct TCase {
        bool Active;
        bool BlockSize; // else sample rate
        TLines Opcodes;
    } cases[] = {
        {true, true, {"12:0", "11:256", "12:1"}},
        {false, true, {"11:256"}},
        {true, false, {"12:0", "10:48000", "12:1"}},
        {false, false, {"10:48000"}},
    };
    for (const TCase& c : cases) {
        plugin.SetActive(c.Active);
        size_t mark = Mark();
        if (c.BlockSize)
            plugin.SetBlockSize(256);
        else
            plugin.SetSampleRate(48000);
        EXPECT_EQ(Opcodes(mark, true), c.Opcodes) << c.Active << c.BlockSize;
    }
    plugin.SetActive(true);
    size_t mark = Mark();
    plugin.Reset();
    EXPECT_EQ(Opcodes(mark, true), (TLines{"12:0", "12:1"}));
    plugin.SetActive(false);
    mark = Mark();
    plugin.Reset();
    EXPECT_TRUE(Opcodes(mark).empty());
}

TEST_F(Vst2Process, PinPairing) {
    struct TCase {
        int Inputs;
        std::string Mode;
        TLines Pins; // "name:channels"
        bool ManyInputs;
    } cases[] = {
        {4, "none", {":2", ":2"}, true},   {3, "none", {":2", ":1"}, true},
        {2, "stereo", {"L / R:2"}, false}, {4, "stereo", {"L / R:2", "L / R:2"}, true},
        {1, "none", {":1"}, false},        {0, "none", {}, false},
    };
    for (const TCase& c : cases) {
        Env("SIDECAR_RECORDER_INPUTS", std::to_string(c.Inputs));
        Env("SIDECAR_RECORDER_PINS", c.Mode);
        TVSTPlugin& plugin = Load();
        TLines pins;
        for (const PinInfo& pin : plugin.PinTable(true))
            pins.push_back(FormatText("%s:%d", pin.Name, pin.Channels));
        EXPECT_EQ(pins, c.Pins) << c.Inputs << " " << c.Mode;
        EXPECT_EQ((plugin.GetFlags() & 0x40) != 0, c.ManyInputs) << c.Inputs << " " << c.Mode;
        EXPECT_EQ(plugin.PinStates(true).size(), plugin.PinTable(true).size());
        for (const PinInfo& pin : plugin.PinTable(true))
            EXPECT_EQ(pin.DefaultActive, 1);
    }
}

TEST_F(Vst2Process, PinTablesStopAtWhatTheDescriptionHolds) {
    // 300 mono channels would make 300 pins; the host's block and the audio layout hold 256.
    Env("SIDECAR_RECORDER_INPUTS", "300");
    Env("SIDECAR_RECORDER_OUTPUTS", "300");
    Env("SIDECAR_RECORDER_PINS", "mono");
    TVSTPlugin& plugin = Load();
    ASSERT_EQ(plugin.InputCount(), kMaxPins);
    ASSERT_EQ(plugin.OutputCount(), kMaxPins);
    EXPECT_STREQ(plugin.PinTable(true)[255].Name, "In 255");
    EXPECT_EQ(plugin.PinTable(true)[255].Channels, 1);
    EXPECT_EQ(plugin.PinStates(true).size(), size_t(kMaxPins));
}

TEST_F(Vst2Process, DescriptionFlags) {
    struct TCase {
        uint32_t PluginFlags;
        int32_t Flags;
        bool Synth, CallBracket;
    } cases[] = {
        {0x10, 0x111C0F | 0x100 | 0x80, false, true},
        {0x0, 0x111C0F | 0x100, false, true},
        {0x80000111, 0x111C0F | 0x200 | 0x100 | 0x80, true, false},
    };
    for (const TCase& c : cases) {
        Env("SIDECAR_RECORDER_FLAGS", std::to_string(c.PluginFlags));
        TVSTPlugin& plugin = Load();
        EXPECT_EQ(plugin.GetFlags(), c.Flags) << std::hex << c.PluginFlags;
        EXPECT_EQ(plugin.IsSynthPlugin(), c.Synth);
        EXPECT_EQ(plugin.IsEffectPlugin(), !c.Synth);
        EXPECT_EQ(plugin.CallBracketNeeded, c.CallBracket);
        EXPECT_EQ(plugin.OffersEditor(), !c.CallBracket);
        EXPECT_TRUE(plugin.TakesMidi());
    }
}

// Two stereo buffers in, two out; the recorder copies inputs to outputs.
struct TBuffers {
    std::vector<float> In[2], Out[2];
    float* InPtr[2];
    float* OutPtr[2];
    explicit TBuffers(int frames) {
        for (int c = 0; c < 2; ++c) {
            In[c].assign(size_t(frames), float(c + 1));
            Out[c].assign(size_t(frames), 0.0f);
            InPtr[c] = In[c].data();
            OutPtr[c] = Out[c].data();
        }
    }
};

TEST_F(Vst2Process, EventsReachThePluginInQueueOrderOncePerBlock) {
    TVSTPlugin& plugin = Load();
    TBuffers buffers(64);
    size_t mark = Mark();
    plugin.MidiMessage(0, 0x403C90, 10);
    plugin.MidiMessage(0, 0x7FB0, 0);
    plugin.Process(buffers.InPtr, buffers.OutPtr, 64);
    plugin.Process(buffers.InPtr, buffers.OutPtr, 64);
    EXPECT_EQ(RecorderLogSince(mark, "event"),
              (TLines{"events 2", "event type=1 size=24 delta=10 flags=0 midi=90 3c 40 detune=0 offvel=0",
                      "event type=1 size=24 delta=0 flags=0 midi=b0 7f 00 detune=0 offvel=0", "events 0"}));
    EXPECT_EQ(RecorderLogSince(mark, "process"), (TLines{"processReplacing 64", "processReplacing 64"}));
    EXPECT_EQ(buffers.Out[1][63], 2.0f);
}

TEST_F(Vst2Process, NotesCarryDetuneAndStayOnTheKeyboard) {
    TVSTPlugin& plugin = Load();
    TBuffers buffers(8);
    struct TCase {
        bool On;
        float Note;
        uint8_t Velocity, Channel;
        int Live;
        std::string Event;
    } cases[] = {
        {true, 60.25f, 100, 1, 0, "flags=0 midi=91 3c 64 detune=25 offvel=0"},
        {true, 200.0f, 100, 0, 1, "flags=1 midi=90 7f 64 detune=0 offvel=0"},
        {true, 59.75f, 127, 15, 0, "flags=0 midi=9f 3c 7f detune=-25 offvel=0"},
        {true, -3.0f, 1, 0, 0, "flags=0 midi=90 00 01 detune=0 offvel=0"},
        {true, 64.0f, 200, 17, 0, "flags=0 midi=91 40 7f detune=0 offvel=0"},
        {false, 60.5f, 64, 2, 0, "flags=0 midi=82 3d 40 detune=-50 offvel=64"},
    };
    for (const TCase& c : cases) {
        size_t mark = Mark();
        if (c.On)
            plugin.NoteOn(0, 0, c.Note, c.Velocity, c.Channel, 0, c.Live, 5);
        else
            plugin.NoteOff(0, 0, c.Note, c.Velocity, c.Channel, c.Live, 5);
        plugin.Process(buffers.InPtr, buffers.OutPtr, 8);
        EXPECT_EQ(RecorderLogSince(mark, "event "), TLines{"event type=1 size=24 delta=5 " + c.Event})
            << c.Note;
    }
}

TEST_F(Vst2Process, PluginWithoutMidiGetsNoEvents) {
    Env("SIDECAR_RECORDER_MIDI", "0");
    TVSTPlugin& plugin = Load();
    EXPECT_FALSE(plugin.TakesMidi());
    TBuffers buffers(8);
    size_t mark = Mark();
    plugin.MidiMessage(0, 0x403C90, 0);
    plugin.Process(buffers.InPtr, buffers.OutPtr, 8);
    EXPECT_EQ(Opcodes(mark), TLines{});
    // Asking for MIDI later turns delivery on; what was queued before is gone.
    Call(audioMasterWantMidi);
    plugin.Process(buffers.InPtr, buffers.OutPtr, 8);
    EXPECT_EQ(RecorderLogSince(mark, "event"), TLines{"events 0"});
}

TEST_F(Vst2Process, ProcessCallFollowsTheFlags) {
    struct TCase {
        uint32_t PluginFlags;
        bool PerPin;
        TLines Calls;
    } cases[] = {
        {0x10, false, {"processReplacing 16"}},
        {0x0, false, {"process 16"}},
        {0x10, true, {}},
        {0x80000010, true, {"processPins 16 in=1 out=1"}},
    };
    for (const TCase& c : cases) {
        Env("SIDECAR_RECORDER_FLAGS", std::to_string(c.PluginFlags));
        TVSTPlugin& plugin = Load();
        TBuffers buffers(16);
        size_t mark = Mark();
        plugin.MidiMessage(0, 0x90, 0);
        if (c.PerPin)
            plugin.ProcessPins(buffers.InPtr, buffers.OutPtr, 16);
        else
            plugin.Process(buffers.InPtr, buffers.OutPtr, 16);
        EXPECT_EQ(RecorderLogSince(mark, "process"), c.Calls) << std::hex << c.PluginFlags << c.PerPin;
        EXPECT_EQ(RecorderLogSince(mark, "events"), TLines{"events 1"}); // delivered in every case
    }
}

// A plug-in may declare more channels than its pins carry (odd pin answers, a count changed
// without notice): it must get buffers for all of them, never the entries behind our arrays.
TEST_F(Vst2Process, ChannelsBeyondThePinsGetSpareBuffers) {
    TVSTPlugin& plugin = Load();
    plugin.Effect->numInputs = 3;
    plugin.Effect->numOutputs = 4;
    TBuffers buffers(32);
    float* poison = reinterpret_cast<float*>(uintptr_t(0x10));
    float* inputs[] = {buffers.InPtr[0], buffers.InPtr[1], poison};
    float* outputs[] = {buffers.OutPtr[0], buffers.OutPtr[1], poison};
    size_t mark = Mark();
    EXPECT_NO_THROW(plugin.Process(inputs, outputs, 32));
    EXPECT_EQ(RecorderLogSince(mark, "process"), TLines{"processReplacing 32"});
    EXPECT_EQ(buffers.Out[0][31], 1.0f);

    // Counts no description can carry are not processed at all.
    Env("SIDECAR_RECORDER_INPUTS", "100000");
    TVSTPlugin& huge = Load();
    EXPECT_LE(huge.InputCount(), TVSTPlugin::kMaxChannels);
    mark = Mark();
    EXPECT_NO_THROW(huge.Process(inputs, outputs, 32));
    EXPECT_EQ(RecorderLogSince(mark, "process"), TLines{});
}

TEST_F(Vst2Process, MidiFromThePluginIsForwardedAndBadEventsSkipped) {
    Load();
    VstMidiEvent note{};
    note.type = kVstMidiType;
    note.byteSize = 24;
    note.deltaFrames = 7;
    note.midiData[0] = char(0x90);
    note.midiData[1] = 60;
    note.midiData[2] = 100;
    note.midiData[3] = 55;
    char dump[5] = {char(0xF0), 1, 2, 3, char(0xF7)};
    auto sysex = [&](int32_t size, char* data) {
        VstMidiSysexEvent e{};
        e.type = kVstSysExType;
        e.byteSize = sizeof e;
        e.dumpBytes = size;
        e.sysexDump = data;
        return e;
    };
    VstMidiSysexEvent good = sysex(5, dump), huge = sysex(0x7FFFFFFF, dump), noData = sysex(5, nullptr),
                      negative = sysex(-1, dump);
    VstEvent other{};
    other.type = 3;
    struct {
        int32_t numEvents;
        VstIntPtr reserved;
        VstEvent* events[7];
    } list{7,
           0,
           {reinterpret_cast<VstEvent*>(&note), nullptr, reinterpret_cast<VstEvent*>(&huge),
            reinterpret_cast<VstEvent*>(&noData), reinterpret_cast<VstEvent*>(&negative), &other,
            reinterpret_cast<VstEvent*>(&good)}};
    EXPECT_EQ(Call(audioMasterProcessEvents, 0, 0, &list), 0);
    EXPECT_EQ(Host.Calls, (TLines{"MidiOut 1 90 3c 64 00", "SysExOut 0 5"}));

    Host.Calls.clear();
    EXPECT_EQ(Call(audioMasterProcessEvents, 0, 0, nullptr), 0);
    list.numEvents = -5;
    EXPECT_EQ(Call(audioMasterProcessEvents, 0, 0, &list), 0);
    EXPECT_TRUE(Host.Calls.empty());
}

// The host's event path and the audio path are separate threads: every event queued while blocks
// run arrives exactly once.
TEST_F(Vst2Process, EventsQueuedFromAnotherThreadArriveOnce) {
    TVSTPlugin& plugin = Load();
    constexpr int kEvents = 1500;
    std::atomic<bool> done{false};
    std::thread sender([&] {
        for (int i = 0; i < kEvents; ++i) {
            plugin.MidiMessage(0, 0x90 | (i % 128) << 8, i);
            TVSTPlugin::HostCallback(plugin.Effect, audioMasterGetTime, 0, 0x400, nullptr, 0);
        }
        done = true;
    });
    TBuffers buffers(4);
    size_t mark = Mark();
    while (!done)
        plugin.Process(buffers.InPtr, buffers.OutPtr, 4);
    sender.join();
    plugin.Process(buffers.InPtr, buffers.OutPtr, 4);
    int total = 0;
    for (const std::string& line : RecorderLogSince(mark, "events "))
        total += std::atoi(line.c_str() + 7);
    EXPECT_EQ(total, kEvents);
    EXPECT_EQ(int(RecorderLogSince(mark, "event ").size()), kEvents);
}

} // namespace
