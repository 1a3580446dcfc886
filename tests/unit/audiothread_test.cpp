// The audio thread through each real wrapper: the bridge client in this process (as in the
// dispatcher tests) loads our test plug-ins of every standard through the product's factory, and
// steady blocks with notes, MIDI messages, controllers, pitch bend and parameter changes must
// allocate nothing on the thread that serves them. Allocations inside the plug-ins' own runtimes
// are theirs, not ours, and are not counted.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bridge/pluginfactory.h"
#include "comms/commands.h"
#include "dxhost/dshowplugin.h"
#include "host/channelthread.h"
#include "tests/support/allocationcounter.h"
#include "tests/support/bridgethread.h"
#include "vst2/vstplugin.h"
#include "vst3/vst3plugin.h"

using namespace sidecar;

namespace {

constexpr int kFrames = 256;
constexpr int kWarmUpBlocks = 20;
constexpr int kCountedBlocks = 200;

// The product's wrapper, noting the thread and the object that processing ran on.
template <typename TWrapper> class TNotingWrapper : public TWrapper {
public:
    using TWrapper::TWrapper;
    int Process(float* const* inputs, float* const* outputs, int frames) override {
        Note();
        return TWrapper::Process(inputs, outputs, frames);
    }
    int ProcessPins(float* const* inputs, float* const* outputs, int frames) override {
        Note();
        return TWrapper::ProcessPins(inputs, outputs, frames);
    }

private:
    void Note();
};

std::atomic<DWORD> gProcessThread{0};
std::atomic<TBaseAudioPlugin*> gProcessedPlugin{nullptr};

template <typename TWrapper> void TNotingWrapper<TWrapper>::Note() {
    gProcessThread = GetCurrentThreadId();
    gProcessedPlugin = this;
}

std::unique_ptr<TBaseAudioPlugin> CreateNotingWrapper(int32_t type, TAudioPluginHostIf& host,
                                                      const PluginLoadId& id,
                                                      const PluginLoadSettings& settings) {
    switch (type) {
    case kTypeVst2:
    case kTypeVst2Alt:
        return std::make_unique<TNotingWrapper<vst2::TVSTPlugin>>(&host, id, settings, id.ShellPluginId);
    case kTypeVst3:
    case kTypeVst3Alt:
        return std::make_unique<TNotingWrapper<vst3::TVST3Plugin>>(&host, id, settings);
    case kTypeDirectX:
    case kTypeDirectXAlt:
        return std::make_unique<TNotingWrapper<dxhost::TDShowPlugin>>(&host, id, settings);
    default:
        return CreateWrapperForType(type, host, id, settings);
    }
}

std::string PluginFolder() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string exe(path, length);
    return exe.substr(0, exe.find_last_of('\\') + 1) + "plugins\\";
}

// How a plug-in shows that the notes of a block reached it.
enum class TNoteEvidence {
    None,
    ReturnedMidi, // it sends MIDI back, which returns with the reply
    PitchInAudio, // its first output channel holds the pitch at the note's frame
};

// One row: a test plug-in of one standard and what it shows of the events it received.
struct TRow {
    const char* Name;
    int32_t Type;
    const char* File; // in bin/plugins; empty for a DirectX class
    uint8_t DxClass;  // last byte of our DirectX test class ids
    TNoteEvidence Evidence;
    int ParamIndex; // a parameter it has; -1: none
};

const TRow kRows[] = {
    {"VST 2 synth", kTypeVst2Alt, "sidecar_synth.dll", 0, TNoteEvidence::ReturnedMidi, -1},
    {"VST 2 fault-matrix plug-in (one parameter)", kTypeVst2, "sidecar_fault_matrix.dll", 0,
     TNoteEvidence::None, 0},
    {"VST 3 synth", kTypeVst3Alt, "sidecar_vst3_synth.vst3", 0, TNoteEvidence::PitchInAudio, 0},
    {"VST 3 gain (controllers mapped to parameters)", kTypeVst3, "sidecar_vst3_gain.vst3", 0,
     TNoteEvidence::None, 0},
    {"DXi synth", kTypeDirectXAlt, "", 0x08, TNoteEvidence::ReturnedMidi, -1},
    {"DirectX fault-matrix filter (one parameter)", kTypeDirectX, "", 0x0D, TNoteEvidence::None, 0},
};

bool IsStandard(const TRow& row, int32_t type) {
    switch (row.Type) {
    case kTypeVst2Alt:
        return type == kTypeVst2;
    case kTypeVst3Alt:
        return type == kTypeVst3;
    case kTypeDirectXAlt:
        return type == kTypeDirectX;
    default:
        return row.Type == type;
    }
}

class TSession {
public:
    TSession() {
        server_ = std::make_unique<TChannelThread>(
            NewChannelName(), [this](TSharedMemoryIntf&, TChannelCommand& command) { return Serve(command); },
            nullptr);
        bridge_ = std::make_unique<TBridgeThread>(server_->Name(), server_->Channel().OwnWindow,
                                                  CreateNotingWrapper);
        if (!server_->WaitForClient(10000)) throw std::runtime_error("no hello");
    }
    ~TSession() {
        bridge_.reset();
        server_.reset();
    }

    bool Load(const TRow& row) {
        auto& request = *reinterpret_cast<LoadRequest*>(Host().Lane(5).View());
        std::memset(&request, 0, sizeof request);
        request.PluginType = row.Type;
        std::strcpy(request.DisplayName, row.Name);
        if (row.File[0]) std::strcpy(request.FileName, (PluginFolder() + row.File).c_str());
        const uint8_t dxClass[16] = {0xA1, 0xE0, 0x1D, 0x5C, 0x01, 0x00, 0x11, 0x4A,
                                     0x9D, 0x3B, 0x53, 0x49, 0x44, 0x45, 0x43, row.DxClass};
        if (row.DxClass) std::memcpy(request.ClassId, dxClass, sizeof dxClass);
        request.SampleRate = 44100;
        request.BlockSize = kFrames;
        request.Tempo = 120;
        request.TicksPerQuarter = 960;
        loadDone_ = false;
        server_->RunOnWindowThread([&] { Host().NotifyRemote(CmdLoadPlugin, 0, true); });
        DWORD start = GetTickCount();
        while (!loadDone_ && GetTickCount() - start < 20000)
            Sleep(5);
        return loadDone_ && loadResult_ == 1;
    }

    TSharedMemoryIntf& Host() { return server_->Channel(); }
    const PluginInfoBlock& Info() { return *reinterpret_cast<PluginInfoBlock*>(Host().Lane(1).View()); }

private:
    int32_t Serve(TChannelCommand& command) {
        if (command.Command == CmdLoadPluginDone) {
            loadResult_ = command.Param1;
            loadDone_ = true;
        }
        return 0;
    }

    std::unique_ptr<TChannelThread> server_;
    std::unique_ptr<TBridgeThread> bridge_;
    std::atomic<bool> loadDone_{false};
    std::atomic<int> loadResult_{-1};
};

int ChannelsOf(const PinInfo* pins, int32_t count) {
    int channels = 0;
    for (int32_t i = 0; i < count; ++i)
        channels += pins[i].Channels;
    return channels;
}

BridgeEvent Midi(int offset, int status, int data1, int data2) {
    BridgeEvent event{};
    event.Midi.Type = kEventMidi;
    event.Midi.Offset = offset;
    event.Midi.Message = status | data1 << 8 | data2 << 16;
    return event;
}

BridgeEvent Note(int32_t type, int offset, float key, uint8_t velocity) {
    BridgeEvent event{};
    event.Note.Type = type;
    event.Note.Offset = offset;
    event.Note.NoteId = int32_t(key);
    event.Note.Note = key;
    event.Note.Velocity = velocity;
    return event;
}

// One steady block: per-channel audio, then every kind of event a host sends with a block.
class TBlock {
public:
    TBlock(const PluginInfoBlock& info, int paramIndex) {
        std::vector<BridgeEvent> events = {
            Note(kEventNoteOn, 0, 60.0f, 100),
            Note(kEventNoteOn, kTunedNoteFrame, kTunedNote, 90),
            Midi(16, 0x90, 67, 80),
            Midi(24, 0xB0, 7, 100), // volume
            Midi(32, 0xB0, 1, 64),  // modulation
            Midi(40, 0xE0, 0, 80),  // pitch bend as a message
            Midi(48, 0xD0, 30, 0),  // channel pressure
        };
        BridgeEvent bend{};
        bend.PitchBend.Type = kEventPitchBend;
        bend.PitchBend.Offset = 56;
        bend.PitchBend.Cents = 150;
        events.push_back(bend);
        if (paramIndex >= 0) {
            BridgeEvent param{};
            param.Param.Type = kEventParameter;
            param.Param.Index = paramIndex;
            param.Param.Value = 0.5f;
            paramEvent_ = int(events.size());
            events.push_back(param);
        }
        events.push_back(Midi(200, 0x80, 67, 0));
        events.push_back(Note(kEventNoteOff, 210, kTunedNote, 40));
        events.push_back(Note(kEventNoteOff, 220, 60.0f, 0));
        eventCount_ = int32_t(events.size());
        events_ = events;

        inputFloats_ = size_t(kFrames) * size_t(ChannelsOf(info.InputPins, info.InputCount));
        size_t floats =
            inputFloats_ + size_t(kFrames) * size_t(ChannelsOf(info.OutputPins, info.OutputCount));
        eventOffset_ = int32_t(sizeof(ProcessBlock) + floats * sizeof(float));
        bytes_.assign(size_t(eventOffset_) + size_t(kMaxReturnedEvents) * sizeof(BridgeEvent), 0);
        std::memcpy(bytes_.data() + eventOffset_, events.data(), events.size() * sizeof(BridgeEvent));
        ProcessBlock& block = Header();
        block.Settings.SampleRate = 44100;
        block.Settings.BlockSize = kFrames;
        block.Settings.Tempo = 120;
        block.Settings.TicksPerQuarter = 960;
        block.Settings.Transport = kTransportPlaying;
        for (int i = 0; i < 8; ++i)
            block.Settings.InputConnected[i] = block.Settings.OutputConnected[i] = ~0u;
        block.Frames = kFrames;
        block.EventOffset = eventOffset_;
        // The layout the plug-in asks for, as a host chooses it: one buffer per pin or per channel.
        block.BlockFlags = (info.Flags & kPluginFlagBufferPerChannel) ? 0 : kBlockPerPin;
    }

    // The host's next block: the song goes on and the parameter moves.
    bool Send(TSharedMemoryIntf& host, int index) {
        ProcessBlock& block = Header();
        block.EventCount = eventCount_;
        block.Settings.SongPosition = index * kFrames;
        // The last reply's events (what the plug-in sent) lie where the host's events go.
        std::memcpy(Events(), events_.data(), events_.size() * sizeof(BridgeEvent));
        if (paramEvent_ >= 0) Events()[paramEvent_].Param.Value = LastParamValue(index);
        int32_t result = 0, p1 = 0, p2 = 0;
        int64_t v1 = 0, v2 = 0;
        std::string text;
        int64_t size = eventOffset_ + int64_t(eventCount_) * int64_t(sizeof(BridgeEvent));
        return host.SendCommandFull(CmdProcess, result, p1, p2, v1, v2, text, size, int64_t(bytes_.size()),
                                    bytes_.data(), true);
    }
    static float LastParamValue(int index) { return float(index % 10) / 10.0f; }
    // What came back with the last reply.
    int32_t ReturnedEvents() { return Header().EventCount; }
    float FirstOutput(int frame) {
        return reinterpret_cast<const float*>(bytes_.data() +
                                              sizeof(ProcessBlock))[inputFloats_ + size_t(frame)];
    }
    static constexpr int kTunedNoteFrame = 8;
    static constexpr float kTunedNote = 64.25f;

private:
    ProcessBlock& Header() { return *reinterpret_cast<ProcessBlock*>(bytes_.data()); }
    BridgeEvent* Events() { return reinterpret_cast<BridgeEvent*>(bytes_.data() + eventOffset_); }

    std::vector<uint8_t> bytes_;
    std::vector<BridgeEvent> events_;
    size_t inputFloats_ = 0;
    int32_t eventOffset_ = 0;
    int32_t eventCount_ = 0;
    int paramEvent_ = -1;
};

void RunRows(int32_t type) {
    for (const TRow& row : kRows) {
        if (!IsStandard(row, type)) continue;
        SCOPED_TRACE(row.Name);
        TSession session;
        gProcessThread = 0;
        gProcessedPlugin = nullptr;
        ASSERT_TRUE(session.Load(row));
        TBlock block(session.Info(), row.ParamIndex);
        // The first blocks size the buffers, lists and queues; after that nothing is allocated.
        int index = 0;
        for (; index < kWarmUpBlocks; ++index)
            ASSERT_TRUE(block.Send(session.Host(), index));
        ASSERT_NE(gProcessThread.load(), 0u) << "the plug-in never processed";
        if (row.Evidence == TNoteEvidence::ReturnedMidi) {
            EXPECT_GT(block.ReturnedEvents(), 0) << "the notes did not reach the plug-in";
        } else if (row.Evidence == TNoteEvidence::PitchInAudio) {
            EXPECT_FLOAT_EQ(block.FirstOutput(TBlock::kTunedNoteFrame), TBlock::kTunedNote)
                << "the notes did not reach the plug-in";
        }
        WatchAllocations(gProcessThread);
        for (; index < kWarmUpBlocks + kCountedBlocks; ++index)
            ASSERT_TRUE(block.Send(session.Host(), index));
        long seen = AllocationsSeen();
        WatchAllocations(0);
        EXPECT_EQ(seen, 0) << "allocations on the audio thread in " << kCountedBlocks << " blocks";
        if (row.ParamIndex >= 0) {
            EXPECT_NEAR(gProcessedPlugin.load()->GetParamValue(row.ParamIndex),
                        TBlock::LastParamValue(index - 1), 1e-4)
                << "the parameter changes did not reach the plug-in";
        }
    }
}

} // namespace

TEST(AudioThread, Vst2WrapperBlocksWithMidiAndParametersAllocateNothing) {
    RunRows(kTypeVst2);
}

TEST(AudioThread, Vst3WrapperBlocksWithMidiAndParametersAllocateNothing) {
    RunRows(kTypeVst3);
}

TEST(AudioThread, DxWrapperBlocksWithMidiAndParametersAllocateNothing) {
    RunRows(kTypeDirectX);
}
