// The dispatcher with a test plug-in: both channel ends in this process, the bridge client on a
// message-pumping thread as on the bridge's main thread, the host end on another.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "comms/commands.h"
#include "comms/recordfields.h"
#include "host/channelthread.h"
#include "tests/support/allocationcounter.h"
#include "tests/support/bridgethread.h"
#include "tests/support/testplugin.h"

using namespace sidecar;

namespace {

struct Lane3Call {
    uint32_t Command;
    int32_t Param1, Param2;
    std::string Text;
    int64_t DataSize;
    bool DuringLane2Request;
};

class DispatcherSession {
public:
    DispatcherSession() {
        char folder[MAX_PATH];
        GetTempPathA(sizeof folder, folder);
        logPath_ = std::string(folder) + "sidecar-dispatcher-" + std::to_string(GetCurrentProcessId()) + "-" +
                   std::to_string(GetTickCount()) + ".log";
        SetEnvironmentVariableA("SIDECAR_BRIDGE_LOG", logPath_.c_str());
        server = std::make_unique<TChannelThread>(
            NewChannelName(), [this](TSharedMemoryIntf&, TChannelCommand& command) { return Serve(command); },
            nullptr);
        bridge = std::make_unique<TBridgeThread>(
            server->Name(), server->Channel().OwnWindow,
            [](int32_t type, TAudioPluginHostIf& host, const PluginLoadId& id,
               const PluginLoadSettings& settings) -> std::unique_ptr<TBaseAudioPlugin> {
                if (type != kTypeVst2) return nullptr;
                return std::make_unique<TTestPlugin>(host, id, settings);
            });
        SetEnvironmentVariableA("SIDECAR_BRIDGE_LOG", nullptr);
        if (!server->WaitForClient(10000)) throw std::runtime_error("no hello");
    }
    ~DispatcherSession() {
        bridge.reset();
        server.reset();
        DeleteFileA(logPath_.c_str());
    }

    TSharedMemoryIntf& Host() { return server->Channel(); }
    LoadRequest& Request() {
        uint8_t* view = Host().Lane(5).View();
        if (!view) throw std::runtime_error("lane 5 is not mapped");
        return *reinterpret_cast<LoadRequest*>(view);
    }
    PluginInfoBlock& Info() { return *reinterpret_cast<PluginInfoBlock*>(Host().Lane(1).View()); }

    bool Load(int32_t type = kTypeVst2) {
        LoadRequest& request = Request();
        std::memset(&request, 0, sizeof request);
        request.PluginType = type;
        std::strcpy(request.DisplayName, "Test Plug-in");
        std::strcpy(request.FileName, "C:\\plugins\\test.dll");
        request.SampleRate = 48000;
        request.BlockSize = 256;
        request.Tempo = 120;
        return PostLoad();
    }

    bool PostLoad() {
        loadDone = false;
        server->RunOnWindowThread([&] { Host().NotifyRemote(CmdLoadPlugin, 0, true); });
        DWORD start = GetTickCount();
        while (!loadDone && GetTickCount() - start < 10000)
            Sleep(5);
        return loadDone && loadResult == 1;
    }

    std::string LogText() {
        std::ifstream file(logPath_);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // What the bridge logged since the last call.
    std::string NewLogText() {
        std::string text = LogText();
        std::string added = text.size() > logMark_ ? text.substr(logMark_) : std::string();
        logMark_ = text.size();
        return added;
    }

    std::vector<Lane3Call> Calls() {
        std::lock_guard<std::mutex> guard(lock_);
        return calls_;
    }

    int32_t Send(uint32_t command, int32_t param1 = 0, int32_t param2 = 0, int64_t value1 = 0,
                 std::string* text = nullptr) {
        int32_t result = -1, p2 = param2;
        int64_t v1 = value1, v2 = 0;
        std::string t = text ? *text : std::string();
        inLane2Request = LaneOfCommand(command) == 2;
        EXPECT_TRUE(Host().SendCommandFull(command, result, param1, p2, v1, v2, t, 0, 0, nullptr, false));
        inLane2Request = false;
        if (text) *text = t;
        return result;
    }

    std::unique_ptr<TChannelThread> server;
    std::unique_ptr<TBridgeThread> bridge;
    std::atomic<bool> loadDone{false};
    std::atomic<int> loadResult{-1};
    std::atomic<bool> inLane2Request{false};

private:
    int32_t Serve(TChannelCommand& command) {
        if (command.Command == CmdLoadPluginDone) {
            loadResult = command.Param1;
            loadDone = true;
            return 0;
        }
        if (LaneOfCommand(command.Command) != 3) return 0;
        std::lock_guard<std::mutex> guard(lock_);
        calls_.push_back({command.Command, command.Param1, command.Param2, command.Text, command.DataSize,
                          inLane2Request.load()});
        return command.Command == CmdHostMessage ? 6 : 0;
    }

    std::string logPath_;
    size_t logMark_ = 0;
    std::mutex lock_;
    std::vector<Lane3Call> calls_;
};

// A CmdProcess payload: header, inputs, room for outputs, then the event array with room for 4096.
struct AudioBlock {
    AudioBlock(int frames, bool perPin, int inputFloatsPerFrame, int outputFloatsPerFrame,
               std::vector<BridgeEvent> events = {}) {
        audioFloats = size_t(frames) * size_t(inputFloatsPerFrame + outputFloatsPerFrame);
        eventOffset = int32_t(sizeof(ProcessBlock) + audioFloats * sizeof(float));
        bytes.assign(size_t(eventOffset) + size_t(kMaxReturnedEvents) * sizeof(BridgeEvent), 0);
        ProcessBlock& block = Header();
        block.Settings.SampleRate = 48000;
        block.Settings.BlockSize = frames;
        block.Settings.Tempo = 120;
        block.BlockFlags = perPin ? kBlockPerPin : 0;
        block.EventOffset = eventOffset;
        block.EventCount = int32_t(events.size());
        block.Frames = frames;
        for (int i = 0; i < 8; ++i)
            block.Settings.InputConnected[i] = block.Settings.OutputConnected[i] = ~0u;
        std::memcpy(bytes.data() + eventOffset, events.data(), events.size() * sizeof(BridgeEvent));
        inputs = frames * inputFloatsPerFrame;
    }
    ProcessBlock& Header() { return *reinterpret_cast<ProcessBlock*>(bytes.data()); }
    float* Audio() { return reinterpret_cast<float*>(bytes.data() + sizeof(ProcessBlock)); }
    int64_t RequestSize() const {
        return eventOffset + int64_t(Header0().EventCount) * int64_t(sizeof(BridgeEvent));
    }
    const ProcessBlock& Header0() const { return *reinterpret_cast<const ProcessBlock*>(bytes.data()); }
    BridgeEvent* Events() { return reinterpret_cast<BridgeEvent*>(bytes.data() + eventOffset); }

    bool Send(TSharedMemoryIntf& host, int32_t param1 = 0) {
        int32_t result = 0, p1 = param1, p2 = 0;
        int64_t v1 = 0, v2 = 0;
        std::string text;
        return host.SendCommandFull(CmdProcess, result, p1, p2, v1, v2, text, RequestSize(),
                                    int64_t(bytes.size()), bytes.data(), true);
    }

    std::vector<uint8_t> bytes;
    size_t audioFloats = 0;
    int32_t eventOffset = 0;
    int inputs = 0;
};

} // namespace

TEST(Dispatcher, LoadWritesTheDescriptionBlock) {
    DispatcherSession session;
    ASSERT_TRUE(session.Load());
    PluginInfoBlock& info = session.Info();
    EXPECT_STREQ(info.DisplayName, "Test Plug-in");
    EXPECT_STREQ(info.Vendor, "Sidecar Tests");
    EXPECT_STREQ(info.VersionText, "2.5");
    EXPECT_EQ(info.UniqueId, 0x54657374);
    EXPECT_EQ(info.ParamCount, 4);
    EXPECT_STREQ(info.Params[2].Name, "Param 2");
    EXPECT_STREQ(info.Params[2].Label, "dB");
    EXPECT_EQ(info.Params[2].Value, 0.75f);
    EXPECT_EQ(info.ProgramCount, 3);
    EXPECT_EQ(info.CurrentProgram, 1);
    EXPECT_STREQ(info.ProgramNames[2], "Program 2");
    EXPECT_EQ(info.InputCount, 2);
    EXPECT_STREQ(info.InputPins[0].Name, "Main In");
    EXPECT_EQ(info.InputPins[1].Channels, 1);
    EXPECT_EQ(info.OutputCount, 2);
    EXPECT_EQ(info.OutputPins[1].DefaultActive, 0);
    EXPECT_STREQ(info.MidiKeyNames[60], "Key 60");
    EXPECT_EQ(session.LogText().find("LoadPlugin\n"), 0u);
    EXPECT_TRUE(session.LogText().find("Finished (LoadPlugin) - result=1") != std::string::npos);
}

TEST(Dispatcher, LoadRequestNamesAndShellCountsAreBounded) {
    DispatcherSession session;
    LoadRequest& request = session.Request();
    request = LoadRequest{};
    request.PluginType = kTypeVst2;
    std::memset(request.DisplayName, 'd', sizeof request.DisplayName);
    std::memset(request.FileName, 'f', sizeof request.FileName);
    request.ShellCount = 1500;
    for (int i = 0; i < kMaxShellEntries; ++i) {
        std::snprintf(request.Shells[i].Name, sizeof request.Shells[i].Name, "Sub %d", i);
        request.Shells[i].UniqueId = i;
    }
    ASSERT_TRUE(session.PostLoad());
    EXPECT_EQ(gLastLoadId.DisplayName, std::string(260, 'd'));
    EXPECT_EQ(gLastLoadId.FileName, std::string(260, 'f'));
    EXPECT_EQ(gLastShellCount, kMaxShellEntries);
    EXPECT_EQ(std::string(session.Info().DisplayName, 64), std::string(64, 'd'));
}

TEST(Dispatcher, ProcessCopiesAudioInBothLayoutsAndReusesGrownBuffers) {
    DispatcherSession session;
    ASSERT_TRUE(session.Load());
    TBridgeClient& client = session.bridge->Client();
    struct Case {
        int frames;
        bool perPin;
        int expectedBufferFrames;
    } cases[] = {
        {1000, false, 1256}, {100, false, 1256}, {64, true, 320}, {2000, true, 2256}, {10, true, 2256}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + (c.perPin ? " per pin" : " per channel"));
        AudioBlock block(c.frames, c.perPin, 3, 3);
        for (int i = 0; i < block.inputs; ++i)
            block.Audio()[i] = float(i % 97) * 0.01f;
        ASSERT_TRUE(block.Send(session.Host()));
        const float* out = block.Audio() + block.inputs;
        for (int i = 0; i < block.inputs; ++i) {
            float in = float(i % 97) * 0.01f;
            float expected = c.perPin ? in * 3 : in * 2 + float(i / c.frames);
            ASSERT_FLOAT_EQ(out[i], expected) << "sample " << i;
        }
        EXPECT_EQ(client.BufferFrames(), c.expectedBufferFrames);
        EXPECT_EQ(client.InputBufferCount(), c.perPin ? 2 : 3);
    }
}

TEST(Dispatcher, SteadyBlocksAllocateNothingOnTheAudioThread) {
    DispatcherSession session;
    ASSERT_TRUE(session.Load());
    std::vector<BridgeEvent> events(16);
    for (size_t i = 0; i < events.size(); ++i) {
        events[i].Midi.Type = kEventMidi;
        events[i].Midi.Offset = int32_t(i);
        events[i].Midi.Message = 0x90 | int32_t(60 + i) << 8 | 100 << 16;
    }
    events[3].Param.Type = kEventParameter;
    events[3].Param.Index = 1;
    events[3].Param.Value = 0.5f;
    AudioBlock block(256, false, 3, 3, events);
    // The first blocks size the buffers and queues; after that the thread allocates nothing.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(block.Send(session.Host()));
    WatchAllocations(gLastTestPlugin.load()->ProcessThread);
    for (int i = 0; i < 200; ++i) {
        if (i % 10 == 0) session.Send(CmdSetParam, kTriggerMidiBurst, FloatToBits(100.0f));
        ASSERT_TRUE(block.Send(session.Host()));
    }
    EXPECT_EQ(AllocationsSeen(), 0);
    WatchAllocations(0);
}

TEST(Dispatcher, SmallerBlocksKeepTheSameBuffers) {
    DispatcherSession session;
    ASSERT_TRUE(session.Load());
    AudioBlock large(1000, false, 3, 3);
    ASSERT_TRUE(large.Send(session.Host()));
    std::vector<const float*> first = gLastTestPlugin.load()->LastInputPointers;
    AudioBlock small(100, false, 3, 3);
    ASSERT_TRUE(small.Send(session.Host()));
    EXPECT_EQ(gLastTestPlugin.load()->LastInputPointers, first);
}

TEST(Dispatcher, ReturnedEventsAreCappedAt4096AndGrowTheReply) {
    DispatcherSession session;
    ASSERT_TRUE(session.Load());
    struct Case {
        int queued;
        int32_t returned;
    } cases[] = {{0, 0}, {3, 3}, {5000, 4096}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.queued);
        session.Send(CmdSetParam, kTriggerMidiBurst, FloatToBits(float(c.queued)));
        AudioBlock block(32, false, 3, 3);
        ASSERT_TRUE(block.Send(session.Host()));
        EXPECT_EQ(block.Header().EventCount, c.returned);
        int64_t replySize = session.Host().Lane(4).Record()->DataSize;
        EXPECT_EQ(replySize, block.eventOffset + int64_t(c.returned) * 44);
        if (c.returned > 0) {
            EXPECT_EQ(block.Events()[0].Midi.Type, kEventMidi);
            EXPECT_EQ(block.Events()[0].Midi.Message & 0xFF, 0x90);
            EXPECT_EQ(block.Events()[0].Midi.Flag, 1);
        }
    }
    // The dropped rest does not come back with the next block.
    AudioBlock next(32, false, 3, 3);
    ASSERT_TRUE(next.Send(session.Host()));
    EXPECT_EQ(next.Header().EventCount, 0);
}

TEST(Dispatcher, IncomingEventsReachThePlugin) {
    DispatcherSession session;
    ASSERT_TRUE(session.Load());
    BridgeEvent param{};
    param.Param.Type = kEventParameter;
    param.Param.Index = 2;
    param.Param.Value = 0.125f;
    BridgeEvent unknown{};
    unknown.Type = 77;
    AudioBlock block(16, false, 3, 3, {unknown, param});
    ASSERT_TRUE(block.Send(session.Host(), 1));
    EXPECT_EQ(gLastTestPlugin.load()->Resets, 1);
    EXPECT_EQ(session.Info().Params[2].Value, 0.75f); // the block is refreshed only on request
    EXPECT_EQ(session.Send(CmdRefreshInfo, kRefreshParameters), 0);
    EXPECT_EQ(session.Info().Params[2].Value, 0.125f);
}

TEST(Dispatcher, SetParamWithNotifyReportsAutomationWhileTheRequestIsServed) {
    DispatcherSession session;
    ASSERT_TRUE(session.Load());
    int32_t result = session.Send(CmdSetParam, 1, FloatToBits(0.3f), 2);
    EXPECT_EQ(result, FloatToBits(0.3f));
    std::vector<Lane3Call> calls = session.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Command, CmdHostParamAutomated);
    EXPECT_EQ(calls[0].Param1, 1);
    EXPECT_EQ(calls[0].Param2, FloatToBits(0.3f));
    EXPECT_TRUE(calls[0].DuringLane2Request);
    // Without the notify bit nothing is reported.
    session.Send(CmdSetParam, 1, FloatToBits(0.4f), 1);
    EXPECT_EQ(session.Calls().size(), 1u);
}

TEST(Dispatcher, NotifyChangedRefreshesKeyNamesAndTellsTheHost) {
    DispatcherSession session;
    ASSERT_TRUE(session.Load());
    session.Send(CmdSetParam, kTriggerNotifyChanged);
    EXPECT_STREQ(session.Info().MidiKeyNames[60], "Key 60 renamed");
    std::vector<Lane3Call> calls = session.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Command, CmdHostChanged);
    EXPECT_EQ(calls[0].Param1, 14);
    EXPECT_EQ(calls[0].Param2, 2);
}

TEST(Dispatcher, MessageBoxTextIsCutTo259Characters) {
    DispatcherSession session;
    ASSERT_TRUE(session.Load());
    session.Send(CmdSetParam, kTriggerMessageBox);
    std::vector<Lane3Call> calls = session.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Command, CmdHostMessage);
    EXPECT_EQ(calls[0].Param1, 48);
    EXPECT_EQ(calls[0].Text, "Error|" + std::string(253, 'm'));
}

TEST(Dispatcher, PluginExceptionsAndFaultsAreLoggedAndAnsweredWithZero) {
    DispatcherSession session;
    ASSERT_TRUE(session.Load());
    EXPECT_EQ(session.Send(CmdSetParam, kRaiseOnGetValue, FloatToBits(1.0f)), 0);
    EXPECT_EQ(session.Send(CmdSetParam, kFaultOnGetValue, FloatToBits(1.0f)), 0);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(session.Send(CmdSetParam, kFaultOnGetValue, FloatToBits(1.0f)), 0);
    std::string log = session.LogText();
    EXPECT_NE(log.find("EXCEPTION (ShareCommand 02000008): the plug-in raised"), std::string::npos) << log;
    // A hardware fault: an access violation natively; the i386 emulator reports it as another fault.
    EXPECT_NE(log.find("EXCEPTION (ShareCommand 02000008): "), std::string::npos) << log;
    EXPECT_NE(log.find("(exception code 0xC0000"), std::string::npos) << log;
    // The bridge goes on serving.
    EXPECT_EQ(session.Send(CmdSetParam, 0, FloatToBits(0.5f)), FloatToBits(0.5f));
    AudioBlock block(8, false, 3, 3);
    EXPECT_TRUE(block.Send(session.Host()));
}

TEST(Dispatcher, RaisingDuringARefreshIsLoggedWithTheRefreshCode) {
    DispatcherSession session;
    ASSERT_TRUE(session.Load());
    session.Send(CmdSetParam, kTriggerNameRaises);
    EXPECT_EQ(session.Send(CmdRefreshInfo, kRefreshParameters | kRefreshPrograms), 0);
    EXPECT_NE(session.LogText().find("EXCEPTION (ShareCommand 01000000): no name today"), std::string::npos);
    EXPECT_EQ(session.Send(CmdRefreshInfo, kRefreshPrograms), 0);
    EXPECT_STREQ(session.Info().ProgramNames[1], "Program 1");
}

TEST(DispatcherBadInput, AudioBlocksReachingPastThePayloadAreRefused) {
    DispatcherSession session;
    ASSERT_TRUE(session.Load());
    TTestPlugin* plugin = gLastTestPlugin;
    // Built for 64 frames of 3 input and 3 output channels: the events start at 176 + 1536.
    struct Case {
        const char* what;
        int32_t frames, eventOffset, eventCount;
        int64_t dataSize; // 0: as built
        const char* refusal;
    } cases[] = {
        {"frames beyond the payload", 1 << 20, 0, 0, 0,
         "Audio of 1048576 frames does not fit before the events at 1712"},
        {"negative frames", -5, 0, 0, 0, "Audio of -5 frames does not fit before the events at 1712"},
        {"events before the audio", 64, 176, 0, 0,
         "Audio of 64 frames does not fit before the events at 176"},
        {"event count beyond the payload", 64, 0, 100000, 0,
         "Event array does not fit the payload (100000 events at 1712, payload 1712 bytes)"},
        {"negative event count", 64, 0, -1, 0, "Event array does not fit the payload (-1 events at 1712"},
        {"event offset beyond the lane", 64, 0x7FFFFFF0, 1, 0,
         "Event array does not fit the payload (1 events at 2147483632"},
        {"event offset inside the header", 64, 100, 0, 0,
         "Event array does not fit the payload (0 events at 100"},
        {"payload shorter than the header", 64, 0, 0, 100, "Audio block shorter than its header"},
    };
    session.NewLogText();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AudioBlock block(64, false, 3, 3);
        ASSERT_EQ(block.eventOffset, 1712);
        ProcessBlock& header = block.Header();
        header.Frames = c.frames;
        if (c.eventOffset) header.EventOffset = c.eventOffset;
        header.EventCount = c.eventCount;
        int32_t result = -1, p1 = 0, p2 = 0;
        int64_t v1 = 0, v2 = 0;
        std::string text;
        int64_t size = c.dataSize ? c.dataSize : block.eventOffset;
        const int processCalls = plugin->ProcessCalls;
        ASSERT_TRUE(session.Host().SendCommandFull(CmdProcess, result, p1, p2, v1, v2, text, size,
                                                   int64_t(block.bytes.size()), block.bytes.data(), false));
        EXPECT_EQ(result, 0);
        EXPECT_EQ(plugin->ProcessCalls, processCalls) << "the plug-in processed a refused block";
        std::string log = session.NewLogText();
        EXPECT_NE(log.find(std::string("EXCEPTION (ShareCommand 04000000): ") + c.refusal), std::string::npos)
            << log;
    }
    AudioBlock good(64, false, 3, 3);
    EXPECT_TRUE(good.Send(session.Host()));
    EXPECT_FLOAT_EQ(good.Audio()[good.inputs + 64], 1.0f); // channel 1 of silence: 0 * 2 + 1
    EXPECT_EQ(session.NewLogText(), "");
}

TEST(DispatcherBadInput, BlocksOfMoreFramesThanABlockMayHoldAreRefusedForEveryLayout) {
    DispatcherSession session;
    ASSERT_TRUE(session.Load());
    TTestPlugin* plugin = gLastTestPlugin;
    struct Case {
        const char* what;
        bool pins;
        int32_t frames;
    } cases[] = {
        {"pins, one frame past the bound", true, (1 << 20) + 1},
        {"no pins, 2^31 - 257 frames", false, INT32_MAX - 256},
        {"no pins, one frame past the bound", false, (1 << 20) + 1},
    };
    session.NewLogText();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.pins && plugin->OutputCount() > 0) session.Send(CmdSetParam, kTriggerNoPins, FloatToBits(0));
        // Without pins the payload holds no audio at all: the header and the events.
        AudioBlock block(c.pins ? 64 : 0, false, c.pins ? 3 : 0, c.pins ? 3 : 0);
        block.Header().Frames = c.frames;
        const int processCalls = plugin->ProcessCalls;
        EXPECT_TRUE(block.Send(session.Host()));
        EXPECT_EQ(plugin->ProcessCalls, processCalls) << "the plug-in was given the block";
        EXPECT_LE(session.bridge->Client().BufferFrames(), (1 << 20) + 256);
        std::string log = session.NewLogText();
        EXPECT_NE(log.find("Audio of " + std::to_string(c.frames) + " frames is more than a block may hold"),
                  std::string::npos)
            << log;
    }
    // Within the bound a block without pins still reaches the plug-in.
    AudioBlock block(0, false, 0, 0);
    block.Header().Frames = 4096;
    const int processCalls = plugin->ProcessCalls;
    EXPECT_TRUE(block.Send(session.Host()));
    EXPECT_EQ(plugin->ProcessCalls, processCalls + 1);
}

TEST(DispatcherBadInput, ReturnedEventsAreClampedToTheLane) {
    DispatcherSession session;
    ASSERT_TRUE(session.Load());
    session.Send(CmdSetParam, kTriggerMidiBurst, FloatToBits(4000.0f));
    // Events placed near the end of the lane: only what fits comes back.
    const int64_t laneCapacity = session.Host().Lane(4).MappedSize() - 304;
    AudioBlock block(8, false, 3, 3);
    std::vector<uint8_t> payload(size_t(laneCapacity), 0);
    std::memcpy(payload.data(), block.bytes.data(), size_t(block.eventOffset));
    auto* header = reinterpret_cast<ProcessBlock*>(payload.data());
    header->EventOffset = int32_t(laneCapacity - 10 * 44 - 20);
    int32_t result = 0, p1 = 0, p2 = 0;
    int64_t v1 = 0, v2 = 0;
    std::string text;
    ASSERT_TRUE(session.Host().SendCommandFull(CmdProcess, result, p1, p2, v1, v2, text, header->EventOffset,
                                               laneCapacity, payload.data(), true));
    EXPECT_EQ(header->EventCount, 10);
    EXPECT_LE(session.Host().Lane(4).Record()->DataSize, laneCapacity);
}

TEST(DispatcherBadInput, StateLoadCountsBeyondThePayloadAreRefused) {
    DispatcherSession session;
    ASSERT_TRUE(session.Load());
    TTestPlugin* plugin = gLastTestPlugin;
    struct Case {
        const char* what;
        int64_t count;
        const char* refusal; // nullptr: loaded
    } cases[] = {
        {"count beyond the payload", 1 << 20, "State of 1048576 bytes does not fit the 64-byte payload"},
        {"count one past the payload", 57, "State of 57 bytes does not fit the 64-byte payload"},
        {"negative count", -1, "State of -1 bytes does not fit the 64-byte payload"},
        {"count near 2^63", INT64_MAX, "State of 9223372036854775807 bytes does not fit"},
        {"count that fits exactly", 56, nullptr},
    };
    session.NewLogText();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> payload(64, 0);
        std::memcpy(payload.data(), &c.count, sizeof c.count);
        for (size_t i = 8; i < payload.size(); ++i)
            payload[i] = StateByte(int64_t(i));
        const int loads = plugin->StateLoads;
        int32_t result = -1;
        ASSERT_TRUE(session.Host().SendData(CmdLoadState, result, 64, 64, payload.data(), false, 0));
        EXPECT_EQ(result, 0);
        std::string log = session.NewLogText();
        if (c.refusal) {
            EXPECT_EQ(plugin->StateLoads, loads) << "the plug-in was given a refused state";
            EXPECT_NE(log.find(std::string("EXCEPTION (ShareCommand 02000002): ") + c.refusal),
                      std::string::npos)
                << log;
        } else {
            EXPECT_EQ(plugin->StateLoads, loads + 1);
            EXPECT_EQ(plugin->LoadedState, std::vector<uint8_t>(payload.begin() + 8, payload.end()));
            EXPECT_EQ(log, "");
        }
    }
}

TEST(DispatcherBadInput, StateFetchesCopyOnlyWhatWasSavedAndWhatFitsTheLane) {
    DispatcherSession session;
    ASSERT_TRUE(session.Load());
    const int64_t laneCapacity = session.Host().Lane(2).MappedSize() - 304;
    struct Case {
        const char* what;
        int64_t saved, asked;
        int64_t copied; // bytes of the state that come back after the count
    } cases[] = {
        {"asked for what was saved", 24, 24, 24},
        {"asked for more than was saved", 16, 32, 16},
        // Larger than the lane by a megabyte: the bridge copies what fits, nothing past the lane.
        {"state larger than the lane", laneCapacity + (1 << 20), laneCapacity + (1 << 20), 32},
    };
    session.NewLogText();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        session.Send(CmdSetParam, kTriggerStateSize, FloatToBits(float(c.saved)));
        EXPECT_EQ(session.Send(CmdSaveState, 0), int32_t(c.saved));
        std::vector<uint8_t> fetched(8 + 32, 0xEE);
        std::memcpy(fetched.data(), &c.asked, sizeof c.asked);
        int32_t result = -1;
        ASSERT_TRUE(session.Host().SendData(CmdFetchState, result, 40, 40, fetched.data(), true, 0));
        for (int64_t i = 0; i < 32; ++i)
            ASSERT_EQ(fetched[size_t(8 + i)], i < c.copied ? StateByte(i) : 0xEE) << "byte " << i;
        EXPECT_EQ(session.NewLogText(), "");
    }
}
