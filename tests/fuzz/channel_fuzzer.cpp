// A hostile host, and a hostile bridge. The host drives the real Sidecar32.exe, with our gain/delay effect
// loaded, through mutated records on lanes 1, 2 and 4 (lying sizes, offsets and counts, codes of other lanes,
// texts without terminators, lane sizes in the header that lie, resize notices in the middle of a
// request, control notices out of order). After every mutated request, valid requests on every
// lane must be answered correctly, and at the end the bridge must still run and its log must hold
// no fault of its own (a read or write outside a mapping shows there as an exception code).
// With lane 3 in --lanes, the same program is also started as a bridge by the reference host's
// connection and sends it mutated lane 3 records, each followed by valid requests whose answers
// it checks; the host must serve on.
//   channel_fuzzer [--iterations N] [--seed S] [--first I] [--lanes 1234]
// Iteration i of lane l is made from (S, l, i) alone: --first I --iterations 1 replays it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <windows.h>

#include "comms/channelwindow.h"
#include "comms/commands.h"
#include "comms/handover.h"
#include "host/bridgehost.h"
#include "host/hostservices.h"
#include "host/programlocator.h"

using namespace sidecar;

namespace {

constexpr int32_t kFrames = 64;

class TRandom {
public:
    TRandom(uint64_t seed, int lane, int64_t iteration)
        : state_(seed ^ (uint64_t(lane) << 56) ^ (uint64_t(iteration) * 0x9E3779B97F4A7C15ull)) {}
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t Below(uint32_t n) { return n ? uint32_t(Next() % n) : 0; }
    bool Chance(int percent) { return Below(100) < uint32_t(percent); }
    // Mostly small, sometimes at the edges of the type.
    int64_t Number(int64_t small) {
        switch (Below(8)) {
        case 0:
            return -1;
        case 1:
            return INT32_MAX;
        case 2:
            return INT32_MIN;
        case 3:
            return int64_t(Next());
        default:
            return int64_t(Below(uint32_t(small + 1)));
        }
    }

private:
    uint64_t state_;
};

// Writes records straight into the bridge's lanes and wakes it, as a faulty host would.
class TForger {
public:
    TForger(TSharedMemoryIntf& channel) : channel_(channel) {
        for (int lane : {1, 2, 4}) {
            std::string prefix = channel.Name + "_" + std::to_string(lane);
            request_[lane] = OpenEventA(EVENT_ALL_ACCESS, FALSE, (prefix + "_0").c_str());
            reply_[lane] = OpenEventA(EVENT_ALL_ACCESS, FALSE, (prefix + "_1").c_str());
        }
    }
    ~TForger() {
        for (int lane : {1, 2, 4}) {
            CloseHandle(request_[lane]);
            CloseHandle(reply_[lane]);
        }
    }
    // The lane as this end maps it (the host's lanes are the ones the bridge follows).
    uint8_t* View(int lane) { return channel_.Lane(lane).View(); }
    int64_t Capacity(int lane) { return channel_.Lane(lane).MappedSize() - kRecordSize; }

    bool Send(int lane, DWORD timeoutMs) {
        // On a lane whose two ends hand requests over, a request is numbered as well.
        if (TLaneHandover* handover = channel_.Lane(lane).Handover(); handover && handover->Active()) {
            LONG request = handover->PostRequest(request_[lane]);
            return handover->WaitReply(request, reply_[lane], nullptr, timeoutMs) ==
                   TLaneHandover::TReplyWait::Replied;
        }
        ResetEvent(reply_[lane]);
        SetEvent(request_[lane]);
        return WaitForSingleObject(reply_[lane], timeoutMs) == WAIT_OBJECT_0;
    }

private:
    TSharedMemoryIntf& channel_;
    HANDLE request_[5] = {};
    HANDLE reply_[5] = {};
};

const uint32_t kLaneCodes[5][9] = {
    {},
    {CmdRefreshInfo},
    {CmdSaveState, CmdFetchState, CmdLoadState, CmdSetActive, CmdReset, CmdSetProgram, CmdRenameProgram,
     CmdSetOptions, CmdSetParam},
    {},
    {CmdProcess},
};
const int kLaneCodeCount[5] = {0, 1, 9, 0, 1};

class TFuzzer {
public:
    TFuzzer(uint64_t seed) : seed_(seed) {
        char folder[MAX_PATH];
        GetTempPathA(sizeof folder, folder);
        logPath_ =
            std::string(folder) + "sidecar-channel-fuzzer-" + std::to_string(GetCurrentProcessId()) + ".log";
        DeleteFileA(logPath_.c_str());
        SetEnvironmentVariableA("SIDECAR_BRIDGE_LOG", logPath_.c_str());
        TBridgeOptions options;
        options.AudioTimeoutMs = 5000;
        host_ = std::make_unique<TBridgeHost>(options);
        host_->Start();
        SetEnvironmentVariableA("SIDECAR_BRIDGE_LOG", nullptr);
        TPluginToLoad toLoad;
        toLoad.PluginType = kTypeVst2;
        toLoad.FileName = FindCompanionProgram("plugins\\sidecar_gain_delay.dll");
        toLoad.DisplayName = "gain/delay";
        host_->Load(toLoad);
        forger_ = std::make_unique<TForger>(host_->Connection().Channel());
    }

    // One mutated request on lane, then the valid ones; false with the reason in failure.
    bool Iterate(int lane, int64_t iteration, std::string& failure) {
        TRandom random(seed_, lane, iteration);
        TSharedMemoryIntf& channel = host_->Connection().Channel();
        uint8_t* view = forger_->View(lane);
        const int64_t capacity = forger_->Capacity(lane);
        CommandRecord record{};
        record.Command = random.Chance(85) ? kLaneCodes[lane][random.Below(kLaneCodeCount[lane])]
                                           : uint32_t(random.Next());
        record.Param1 = int32_t(random.Number(16));
        record.Param2 = int32_t(random.Number(1 << 30));
        record.Value1 = random.Number(3);
        record.Value2 = random.Number(1000);
        for (int i = 0; i < kCommandTextSize; ++i)
            record.Text[i] = char(1 + random.Below(255));
        if (random.Chance(60)) record.Text[random.Below(kCommandTextSize)] = 0;
        std::vector<uint8_t> payload = Payload(random, record.Command, capacity);
        record.DataSize = int64_t(payload.size());
        if (random.Chance(25))
            record.DataSize = random.Chance(50) ? random.Number(capacity + 1000) : capacity;
        std::memcpy(view + kRecordSize, payload.data(),
                    size_t(std::min<int64_t>(int64_t(payload.size()), capacity)));
        std::memcpy(view, &record, sizeof record);

        ChannelHeader* header = channel.Header();
        const int64_t laneSize = header->LaneSize[lane];
        if (random.Chance(5)) header->LaneSize[lane] = random.Number(1 << 21);
        HWND bridgeWindow = channel.RemoteWindow;
        if (random.Chance(5))
            PostMessageA(bridgeWindow, BridgedPlugCommandMessage(), CtlLaneResized, random.Below(7));
        if (random.Chance(3)) {
            const uint32_t notices[] = {CtlClientHello, CtlLaneResized, CmdEditor, CmdLoadPluginDone,
                                        0xFF000007};
            PostMessageA(bridgeWindow, BridgedPlugCommandMessage(), notices[random.Below(5)],
                         LPARAM(random.Next()));
        }
        bool replied = forger_->Send(lane, 10000);
        header->LaneSize[lane] = laneSize;
        if (!replied) {
            failure = "no reply to the mutated request";
            return false;
        }
        // Only a mutated activation can leave the plug-in inactive.
        return Valid(failure, LaneOfCommand(record.Command) == 2);
    }

    // Valid requests on every lane, with answers checked.
    bool Valid(std::string& failure, bool activate = true) {
        try {
            if (host_->SetParam(0, 0.25f) != 0.25f || host_->SetParam(1, 0.0f) != 0.0f) {
                failure = "lane 2: a parameter did not take its value";
                return false;
            }
            const TPluginDescription& d = host_->Refresh(kRefreshParameters);
            if (d.Params.size() != 2 || d.Params[0].Name != "Gain") {
                failure = "lane 1: the description is not the plug-in's";
                return false;
            }
            if (activate) host_->Activate(DefaultSettings(d, 44100, kFrames, 120.0));
            TProcessRequest request;
            request.Settings = DefaultSettings(d, 44100, kFrames, 120.0);
            request.Frames = kFrames;
            request.Inputs.assign(2, std::vector<float>(kFrames));
            for (int c = 0; c < 2; ++c)
                for (int n = 0; n < kFrames; ++n)
                    request.Inputs[size_t(c)][size_t(n)] = float(n + 1) / 128.0f * (c ? -1 : 1);
            request.OutputSizes.assign(2, size_t(kFrames));
            TProcessReply reply = host_->Process(request);
            for (int c = 0; c < 2; ++c)
                for (int n = 0; n < kFrames; ++n)
                    if (reply.Outputs[size_t(c)][size_t(n)] != request.Inputs[size_t(c)][size_t(n)] * 0.5f) {
                        failure = "lane 4: the block came back wrong";
                        return false;
                    }
        } catch (const std::exception& e) {
            failure = std::string("a valid request failed: ") + e.what();
            return false;
        }
        return true;
    }

    bool BridgeRunning() { return host_->Connection().Bridge().Running(); }

    // Log lines of faults the bridge caught in its own code (the test plug-in never faults).
    std::vector<std::string> FaultLines() {
        std::ifstream file(logPath_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);)
            if (line.find("(exception code") != std::string::npos) lines.push_back(line);
        return lines;
    }

private:
    std::vector<uint8_t> Payload(TRandom& random, uint32_t command, int64_t capacity) {
        std::vector<uint8_t> bytes;
        if (command == CmdProcess) {
            TProcessRequest request;
            request.Settings = DefaultSettings(host_->Description(), 44100, kFrames, 120.0);
            request.Frames = kFrames;
            request.Inputs.assign(2, std::vector<float>(kFrames, 0.1f));
            request.OutputSizes.assign(2, size_t(kFrames));
            for (uint32_t i = random.Below(6); i > 0; --i) {
                BridgeEvent event{};
                for (uint8_t& b : event.Bytes)
                    b = uint8_t(random.Next());
                event.Type = int32_t(random.Below(7));
                request.Events.push_back(event);
            }
            TProcessBlock block;
            block.Build(request);
            bytes.assign(block.Data(), block.Data() + block.DataSize());
            auto* header = reinterpret_cast<ProcessBlock*>(bytes.data());
            if (random.Chance(30)) header->EventOffset = int32_t(random.Number(int64_t(bytes.size()) + 64));
            if (random.Chance(30)) header->EventCount = int32_t(random.Number(5000));
            if (random.Chance(30)) header->Frames = int32_t(random.Number(kFrames * 4));
            if (random.Chance(20)) header->BlockFlags = uint32_t(random.Next());
            if (random.Chance(20)) header->Settings.SampleRate = int32_t(random.Number(200000));
            if (random.Chance(20)) header->Settings.BlockSize = int32_t(random.Number(1 << 20));
        } else {
            bytes.resize(random.Below(512));
            for (uint8_t& b : bytes)
                b = uint8_t(random.Next());
            if (bytes.size() >= 8 && random.Chance(70)) {
                int64_t count = random.Chance(50) ? int64_t(bytes.size()) - 8 : random.Number(capacity + 100);
                std::memcpy(bytes.data(), &count, sizeof count);
            }
        }
        if (int64_t(bytes.size()) > capacity) bytes.resize(size_t(capacity));
        return bytes;
    }

    uint64_t seed_;
    std::string logPath_;
    std::unique_ptr<TBridgeHost> host_;
    std::unique_ptr<TForger> forger_;
};

// The hostile bridge: started by the host's connection with "-name" and "-handle"; the run's
// numbers come in the environment. Exits 0 when the host answered every valid request.
int RunAsHostileBridge(const std::string& name, HWND hostWindow) {
    const int64_t iterations = std::atoll(std::getenv("SIDECAR_FUZZ_ITERATIONS"));
    const int64_t first = std::atoll(std::getenv("SIDECAR_FUZZ_FIRST"));
    const uint64_t seed = std::strtoull(std::getenv("SIDECAR_FUZZ_SEED"), nullptr, 0);
    TChannelEvents events;
    events.OnCommand = [](TSharedMemoryIntf&, TChannelCommand&) { return 0; };
    TSharedMemoryIntf channel(name, std::move(events), hostWindow);
    HANDLE request = OpenEventA(EVENT_ALL_ACCESS, FALSE, (name + "_3_0").c_str());
    HANDLE reply = OpenEventA(EVENT_ALL_ACCESS, FALSE, (name + "_3_1").c_str());
    const uint32_t codes[] = {CmdHostNotify,         CmdHostSysEx,       CmdHostMessage,
                              CmdHostMenuItem,       CmdHostMenuExecute, CmdHostConvertPosition,
                              CmdHostSamplesToTicks, CmdHostChanged,     CmdHostStatus,
                              CmdHostParamAutomated};
    for (int64_t i = first; i < first + iterations; ++i) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&message);
        TRandom random(seed, 3, i);
        TShare& lane = channel.Lane(3);
        const int64_t capacity = lane.MappedSize() - kRecordSize;
        CommandRecord record{};
        record.Command = random.Chance(85) ? codes[random.Below(10)] : uint32_t(random.Next());
        record.Param1 = int32_t(random.Number(1 << 20));
        record.Param2 = int32_t(random.Number(1 << 30));
        record.Value1 = random.Number(100);
        record.Value2 = random.Number(100);
        for (int t = 0; t < kCommandTextSize; ++t)
            record.Text[t] = char(1 + random.Below(255));
        if (random.Chance(60)) record.Text[random.Below(kCommandTextSize)] = 0;
        int64_t size = random.Below(2048);
        for (int64_t b = 0; b < size && b < capacity; ++b)
            lane.View()[kRecordSize + b] = uint8_t(random.Next());
        record.DataSize = random.Chance(25) ? random.Number(capacity + 1000) : std::min(size, capacity);
        std::memcpy(lane.View(), &record, sizeof record);
        ChannelHeader* header = channel.Header();
        const int64_t laneSize = header->LaneSize[3];
        if (random.Chance(5)) header->LaneSize[3] = random.Number(1 << 21);
        ResetEvent(reply);
        SetEvent(request);
        bool replied = WaitForSingleObject(reply, 10000) == WAIT_OBJECT_0;
        header->LaneSize[3] = laneSize;
        int32_t ticks = 0, answer = 0;
        bool valid = replied && channel.SendCommandEx(CmdHostSamplesToTicks, ticks, 44100, 0, 0, 0, "") &&
                     channel.SendCommandEx(CmdHostMessage, answer, 48, 0, 0, 0, "Fuzz|still there?");
        if (!valid || ticks != SamplesToTicks(44100, 120.0, 44100) || answer != 1) {
            std::printf(
                "FAILED: lane 3, seed %llu, iteration %lld: %s\n  replay: --seed %llu --lanes 3 --first "
                "%lld --iterations 1\n",
                (unsigned long long)seed, (long long)i,
                replied ? "a valid request was answered wrongly" : "no reply to the mutated request",
                (unsigned long long)seed, (long long)i);
            std::fflush(stdout);
            return 1;
        }
    }
    std::printf("lane 3: %lld mutated requests (seed %llu), every valid request answered correctly\n",
                (long long)iterations, (unsigned long long)seed);
    std::fflush(stdout);
    return 0;
}

// The host end of the lane 3 run: starts this program as its bridge and waits for its verdict.
bool FuzzHostLane3(int64_t iterations, int64_t first, uint64_t seed) {
    SetEnvironmentVariableA("SIDECAR_FUZZ_ITERATIONS", std::to_string(iterations).c_str());
    SetEnvironmentVariableA("SIDECAR_FUZZ_FIRST", std::to_string(first).c_str());
    SetEnvironmentVariableA("SIDECAR_FUZZ_SEED", std::to_string(seed).c_str());
    TBridgeOptions options;
    char program[MAX_PATH];
    GetModuleFileNameA(nullptr, program, sizeof program);
    options.BridgePath = program;
    TBridgeConnection connection(options);
    connection.Start();
    TChildProcess& bridge = connection.Bridge();
    if (!bridge.WaitForExit(DWORD(60000 + iterations * 50))) {
        std::printf("FAILED: lane 3: the hostile bridge did not finish\n");
        return false;
    }
    return bridge.ExitCode() == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "-name")
        return RunAsHostileBridge(argv[2], reinterpret_cast<HWND>(intptr_t(std::atoll(argv[4]))));
    int64_t iterations = 10000, first = 0;
    uint64_t seed = 1;
    std::string lanes = "1234";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--iterations")
            iterations = std::atoll(argv[i + 1]);
        else if (option == "--seed")
            seed = std::strtoull(argv[i + 1], nullptr, 0);
        else if (option == "--first")
            first = std::atoll(argv[i + 1]);
        else if (option == "--lanes")
            lanes = argv[i + 1];
    }
    try {
        TFuzzer fuzzer(seed);
        std::string failure;
        if (!fuzzer.Valid(failure)) {
            std::fprintf(stderr, "channel_fuzzer: the bridge does not work before fuzzing: %s\n",
                         failure.c_str());
            return 1;
        }
        for (char laneDigit : lanes) {
            int lane = laneDigit - '0';
            if (lane == 3 && !FuzzHostLane3(iterations, first, seed)) return 1;
            if (lane != 1 && lane != 2 && lane != 4) continue;
            for (int64_t i = first; i < first + iterations; ++i) {
                if (!fuzzer.Iterate(lane, i, failure)) {
                    std::printf(
                        "FAILED: lane %d, seed %llu, iteration %lld: %s\n  replay: --seed %llu --lanes %d "
                        "--first %lld --iterations 1\n",
                        lane, (unsigned long long)seed, (long long)i, failure.c_str(),
                        (unsigned long long)seed, lane, (long long)i);
                    return 1;
                }
            }
            std::printf(
                "lane %d: %lld mutated requests (seed %llu), every valid request answered correctly\n", lane,
                (long long)iterations, (unsigned long long)seed);
        }
        std::vector<std::string> faults = fuzzer.FaultLines();
        if (!fuzzer.BridgeRunning() || !faults.empty()) {
            std::printf("FAILED: the bridge %s; %u fault line(s) in its log\n",
                        fuzzer.BridgeRunning() ? "runs" : "is gone", unsigned(faults.size()));
            for (size_t i = 0; i < faults.size() && i < 10; ++i)
                std::printf("  %s\n", faults[i].c_str());
            return 1;
        }
        std::printf("the bridge runs on; no fault of its own in its log\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "channel_fuzzer: %s\n", e.what());
        return 1;
    }
    return 0;
}
