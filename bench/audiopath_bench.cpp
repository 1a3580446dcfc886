// The audio path end to end, figures side by side in one run: the floors between a 64-bit and a
// 32-bit process (an event round trip, a word handed back and forth through shared memory), a
// channel request, and CmdProcess through the real bridge and a pass-through plug-in, paced at
// the block period as a host paces it; then start-up, a 16 MiB state, memory and idle CPU.
// Every figure is printed against its goal. Compare ratios, not times: they differ by machine.
//   audiopath_bench [blocks]      (blocks per figure at 64 frames; default 2000)
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include <psapi.h> // after windows.h

#include "bench/benchfigures.h"
#include "bench/processcpu.h"
#include "comms/commands.h"
#include "comms/handover.h"
#include "demo/peerprotocol.h"
#include "host/bridgehost.h"
#include "host/channelthread.h"
#include "host/childprocess.h"
#include "host/programlocator.h"
#include "util/realtimethread.h"

using namespace sidecar;
using sidecar::bench::Measure;
using sidecar::bench::ProcessCpuSource;
using sidecar::bench::Summarise;
using sidecar::bench::TFigures;
using sidecar::bench::TProcessCpu;

namespace {

constexpr int32_t kSampleRate = 44100;

double PeriodUs(int32_t frames) {
    return 1e6 * frames / kSampleRate;
}

// Waits for the next period start without sleeping (Sleep is far coarser than a period).
void WaitUntil(double deadlineUs) {
    while (HandoverNowUs() < deadlineUs)
        SwitchToThread();
}

// Calls once at the start of each period, as a host's audio thread calls, and appends the times
// of count calls after the first untimed ones.
template <typename F>
void TimePaced(int count, double periodUs, F&& once, std::vector<double>& samples, int untimed = 0) {
    double next = HandoverNowUs();
    for (int i = 0; i < untimed + count; ++i) {
        next += periodUs;
        WaitUntil(next);
        double start = HandoverNowUs();
        once();
        if (i >= untimed) samples.push_back(HandoverNowUs() - start);
    }
}

template <typename F> TFigures MeasurePaced(int count, double periodUs, F&& once) {
    std::vector<double> samples;
    samples.reserve(size_t(count));
    TimePaced(count, periodUs, once, samples);
    return Summarise(samples);
}

void PrintHeader(const char* title) {
    std::printf("\n%s\n%-44s %9s %9s %9s %9s %12s\n", title, "", "median", "p99", "p99.9", "max",
                "median/event");
}

void PrintRow(const std::string& label, const TFigures& f, double eventMedian, double periodUs = 0) {
    std::printf("%-44s %9.1f %9.1f %9.1f %9.1f %12.2f", label.c_str(), f.Median, f.P99, f.P999, f.Max,
                f.Median / eventMedian);
    if (periodUs > 0)
        std::printf("   period %.0f us: median %.1f%%, p99.9 %.1f%%", periodUs, 100 * f.Median / periodUs,
                    100 * f.P999 / periodUs);
    std::printf("\n");
}

void PrintGoal(const char* goal, double value, double limit, const char* unit) {
    std::printf("  goal: %-60s %8.2f%s (at most %.2f%s) %s\n", goal, value, unit, limit, unit,
                value <= limit ? "met" : "NOT MET");
}

// The floors and a bare channel request, against the 32-bit channel peer.
struct TFloors {
    TFigures Event, Memory, MemoryPaced, Request;
};

TFloors MeasureFloors(int count) {
    std::string peer = FindCompanionProgram("channel_peer32.exe");
    if (peer.empty()) throw std::runtime_error("channel_peer32.exe not found");
    TChannelThread server(NewChannelName(), nullptr, nullptr);
    TChildProcess client;
    client.Start(peer, BridgeArguments(server.Name(), server.Channel().OwnWindow));
    server.Channel().SetPeerProcess(client.Handle());
    if (!server.WaitForClient(30000)) throw std::runtime_error("the peer did not connect");
    TSharedMemoryIntf& channel = server.Channel();
    TFloors floors;

    std::string events = server.Name() + "_bench";
    HANDLE ping = CreateEventA(nullptr, FALSE, FALSE, (events + "_ping").c_str());
    HANDLE pong = CreateEventA(nullptr, FALSE, FALSE, (events + "_pong").c_str());
    int32_t started = 0;
    channel.SendCommandEx(OnLane(1, kPeerStartPingPong), started, 0, 0, 0, 0, events);
    floors.Event = Measure(count, [&] {
        SetEvent(ping);
        WaitForSingleObject(pong, 5000);
    });
    CloseHandle(ping);
    CloseHandle(pong);

    std::string wordName = server.Name() + "_spinpong";
    HANDLE mapping =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, wordName.c_str());
    auto* word = static_cast<volatile LONG*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    *word = 0;
    channel.SendCommandEx(OnLane(1, kPeerStartSpinPong), started, 0, 0, 0, 0, wordName);
    LONG next = 1;
    auto wordRoundTrip = [&] {
        InterlockedExchange(const_cast<LONG*>(word), next);
        while (*word != next + 1)
            YieldProcessor();
        next += 2;
    };
    floors.Memory = Measure(count, wordRoundTrip);
    floors.MemoryPaced = MeasurePaced(count, PeriodUs(64), wordRoundTrip);
    InterlockedExchange(const_cast<LONG*>(word), -1);
    UnmapViewOfFile(const_cast<LONG*>(word));
    CloseHandle(mapping);

    floors.Request = Measure(count, [&] {
        int32_t result = 0;
        channel.SendData(OnLane(4, kPeerNothing), result, 0, 0, nullptr, false, 0);
    });
    return floors;
}

TPluginToLoad PassThrough() {
    TPluginToLoad toLoad;
    toLoad.PluginType = kTypeVst2;
    toLoad.FileName = FindCompanionProgram("plugins\\sidecar_gain_delay.dll");
    if (toLoad.FileName.empty()) throw std::runtime_error("sidecar_gain_delay.dll not found");
    toLoad.DisplayName = "pass-through";
    return toLoad;
}

// A bridge with the gain/delay effect at unity gain and no delay, active at this block size; with
// a group, the plug-in joins that group's bridge (started by the first).
std::unique_ptr<TBridgeHost> StartPassThrough(int32_t frames, const std::string& group = std::string()) {
    TBridgeOptions options;
    options.Group = group;
    auto host = std::make_unique<TBridgeHost>(options);
    host->Start();
    const TPluginDescription& d = host->Load(PassThrough());
    host->SetProgram(1);
    host->Activate(DefaultSettings(d, kSampleRate, frames, 120.0));
    return host;
}

// One block, built once and sent again and again (only the wire round trip is timed).
struct TBlockSender {
    TBlockSender(TBridgeHost& host, int32_t frames, int midiEvents, int paramEvents) : Host(host) {
        TProcessRequest request;
        request.Settings = DefaultSettings(host.Description(), kSampleRate, frames, 120.0);
        request.Frames = frames;
        request.Inputs.assign(2, std::vector<float>(size_t(frames), 0.25f));
        request.OutputSizes.assign(2, size_t(frames));
        for (int i = 0; i < midiEvents; ++i)
            request.Events.push_back(
                MidiEvent(i * frames / std::max(1, midiEvents), 0x90, uint8_t(60 + i), 100));
        for (int i = 0; i < paramEvents; ++i)
            request.Events.push_back(ParamEvent(0, 0.5f));
        Request.Block = Block.Build(request);
    }
    void Send() { Host.Connection().Send(Request, "the audio block"); }
    TBridgeHost& Host;
    TProcessBlock Block;
    TAudioBlockRequest Request;
};

// Blocks paced at the period: the round trip of each, or of all bridges in turn.
TFigures PacedBlocks(std::vector<std::unique_ptr<TBlockSender>>& senders, int32_t frames, int count) {
    auto all = [&] {
        for (auto& sender : senders)
            sender->Send();
    };
    for (int i = 0; i < 20; ++i)
        all();
    return MeasurePaced(count, PeriodUs(frames), all);
}

// The same blocks paced and back to back, in turns of 100, so that a slower stretch of the machine
// falls on both. The first blocks of each paced turn follow a quick flow that told the receiver to
// expect the next block at once, and it has gone to sleep by the period's end; a host that paces
// never makes that change, so those blocks are left out.
struct TPacedBesideBackToBack {
    TFigures Paced, BackToBack;
};
TPacedBesideBackToBack PacedBesideBackToBack(TBlockSender& sender, int32_t frames, int count) {
    constexpr int kTurn = 100, kSettle = 3;
    std::vector<double> paced, backToBack;
    auto send = [&] { sender.Send(); };
    for (int i = 0; i < 20; ++i)
        send();
    for (int done = 0; done < count; done += kTurn) {
        const int n = std::min(kTurn, count - done);
        TimePaced(n, PeriodUs(frames), send, paced, kSettle);
        for (int i = 0; i < n; ++i) {
            const double start = HandoverNowUs();
            sender.Send();
            backToBack.push_back(HandoverNowUs() - start);
        }
    }
    return {Summarise(paced), Summarise(backToBack)};
}

// A group of this run's own.
std::string GroupName(const char* what) {
    return std::string("bench-") + std::to_string(GetCurrentProcessId()) + "-" + what;
}

double WorkingSetMiB(HANDLE process) {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(process, &counters, sizeof counters)) return 0;
    return double(counters.WorkingSetSize) / (1024 * 1024);
}

int BlocksFor(int32_t frames, int blocksAt64) {
    // About the same time per figure at every block size, at least 300 blocks.
    return std::max(300, int(blocksAt64 * 64.0 / frames));
}

// CPU share of one core that count processes running only a 50 ms timer take over seconds.
double TimerFloorShare(int count, double seconds) {
    const std::string probe = FindCompanionProgram("timer_floor_probe.exe");
    std::vector<PROCESS_INFORMATION> processes;
    std::vector<std::string> marks;
    for (int i = 0; i < count; ++i) {
        // Each start waits for the one before it, so the probes run until they are ended below.
        // The last argument, which the probe ignores, tells its process from the others.
        marks.push_back("timer-floor-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(i));
        std::string line = "\"" + probe + "\" 3600 " + marks.back();
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (CreateProcessA(probe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                           &process))
            processes.push_back(process);
    }
    Sleep(1000);
    std::vector<TProcessCpu> cpus;
    for (size_t i = 0; i < processes.size(); ++i)
        cpus.emplace_back(processes[i].hProcess, marks[i]);
    double before = 0, after = 0;
    for (const TProcessCpu& cpu : cpus)
        before += cpu.Seconds();
    Sleep(DWORD(seconds * 1000));
    int running = 0;
    for (size_t i = 0; i < processes.size(); ++i) {
        after += cpus[i].Seconds();
        if (WaitForSingleObject(processes[i].hProcess, 0) == WAIT_TIMEOUT) ++running;
    }
    for (auto& p : processes) {
        TerminateProcess(p.hProcess, 0);
        WaitForSingleObject(p.hProcess, 10000);
        CloseHandle(p.hProcess);
        CloseHandle(p.hThread);
    }
    // A probe that did not start or ended early would make the floor look lower than it is.
    if (running != count) return -1;
    return 100 * (after - before) / seconds;
}

} // namespace

int main(int argc, char** argv) {
    const int blocks = argc > 1 ? std::max(100, std::atoi(argv[1])) : 2000;
    // The host's audio thread as a host runs it: floors and blocks are measured alike.
    TRealtimeThreadScope realtime;
    std::printf("host thread: %s\n", realtime.InProAudioTask()
                                         ? "\"Pro Audio\" task, critical"
                                         : "time-critical priority (no \"Pro Audio\" task)");
    try {
        TFloors floors = MeasureFloors(blocks);
        const double event = floors.Event.Median;
        PrintHeader("Floors between a 64-bit and a 32-bit process (microseconds)");
        PrintRow("event round trip", floors.Event, event);
        PrintRow("shared-memory word round trip", floors.Memory, event);
        PrintRow("shared-memory word, paced at 64 frames", floors.MemoryPaced, event);
        PrintRow("channel request, lane 4, 0 bytes", floors.Request, event);

        PrintHeader("CmdProcess through the bridge, stereo pass-through, paced at the period (microseconds)");
        TFigures at64, at64BackToBack;
        struct TVariant {
            const char* name;
            int midi, params;
        } variants[] = {{"", 0, 0}, {", 8 MIDI events", 8, 0}, {", 2 parameter changes", 0, 2}};
        for (int32_t frames : {32, 64, 256, 1024}) {
            std::unique_ptr<TBridgeHost> host = StartPassThrough(frames);
            for (const TVariant& v : variants) {
                std::vector<std::unique_ptr<TBlockSender>> senders;
                senders.push_back(std::make_unique<TBlockSender>(*host, frames, v.midi, v.params));
                // Without events, the same blocks back to back beside them: a receiver that watches
                // well sees a paced block as soon as one that arrives right after the last.
                if (v.midi == 0 && v.params == 0) {
                    TPacedBesideBackToBack both =
                        PacedBesideBackToBack(*senders[0], frames, BlocksFor(frames, blocks));
                    if (frames == 64) {
                        at64 = both.Paced;
                        at64BackToBack = both.BackToBack;
                    }
                    PrintRow(std::to_string(frames) + " frames", both.Paced, event, PeriodUs(frames));
                    PrintRow(std::to_string(frames) + " frames back to back", both.BackToBack, event,
                             PeriodUs(frames));
                } else {
                    PrintRow(std::to_string(frames) + " frames" + v.name,
                             PacedBlocks(senders, frames, BlocksFor(frames, blocks)), event,
                             PeriodUs(frames));
                }
            }
            host->Connection().Close();
        }

        // Eight plug-ins in turn, each in a bridge of its own and all in one group, side by side.
        TFigures eight, eightInGroup;
        for (bool grouped : {false, true}) {
            const std::string group = grouped ? GroupName("eight") : std::string();
            std::vector<std::unique_ptr<TBridgeHost>> hosts;
            std::vector<std::unique_ptr<TBlockSender>> senders;
            for (int i = 0; i < 8; ++i) {
                hosts.push_back(StartPassThrough(64, group));
                senders.push_back(std::make_unique<TBlockSender>(*hosts.back(), 64, 0, 0));
            }
            (grouped ? eightInGroup : eight) = PacedBlocks(senders, 64, blocks);
            PrintRow(grouped ? "8 plug-ins in one group in turn, 64 frames"
                             : "8 bridges in turn, 64 frames each",
                     grouped ? eightInGroup : eight, event, PeriodUs(64));
        }
        PrintRow("  (event floor x 8, for comparison)",
                 TFigures{8 * floors.Event.Median, 8 * floors.Event.P99, 8 * floors.Event.P999,
                          8 * floors.Event.Max},
                 event, PeriodUs(64));
        // What eight blocks cost when each is served as soon as it comes: the bound a group reaches,
        // set by the block's own work (on a machine that emulates 32-bit code, most of it).
        PrintRow("  (one bridge's block x 8, for comparison)",
                 TFigures{8 * at64.Median, 8 * at64.P99, 8 * at64.P999, 8 * at64.Max}, event, PeriodUs(64));

        std::printf("\nStart-up, state and resources\n");
        std::vector<double> hello, load;
        for (int i = 0; i < 5; ++i) {
            TBridgeHost host(TBridgeOptions{});
            double start = HandoverNowUs();
            host.Start();
            double connected = HandoverNowUs();
            host.Load(PassThrough());
            double loaded = HandoverNowUs();
            hello.push_back((connected - start) / 1000);
            load.push_back((loaded - connected) / 1000);
        }
        std::printf("  process start to hello: median %.1f ms; load request to load done: median %.1f ms\n",
                    Summarise(hello).Median, Summarise(load).Median);
        {
            TBridgeHost host(TBridgeOptions{});
            host.Start();
            TPluginToLoad big = PassThrough();
            big.FileName = FindCompanionProgram("plugins\\sidecar_big_state.dll");
            host.Load(big);
            double start = HandoverNowUs();
            std::vector<uint8_t> state = host.SaveState();
            double saved = HandoverNowUs();
            host.LoadState(state);
            double restored = HandoverNowUs();
            std::printf("  state of %.1f MiB: save %.1f ms, load %.1f ms (plug-in says: %s)\n",
                        double(state.size()) / (1024 * 1024), (saved - start) / 1000,
                        (restored - saved) / 1000,
                        host.Refresh(kRefreshParameters).Params.at(0).Display.c_str());
            PROCESS_MEMORY_COUNTERS_EX memory{};
            memory.cb = sizeof memory;
            GetProcessMemoryInfo(host.Connection().Bridge().Handle(),
                                 reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory);
            std::printf(
                "  bridge with that plug-in after the transfer: resident %.1f MiB, private %.1f MiB\n",
                double(memory.WorkingSetSize) / (1024 * 1024), double(memory.PrivateUsage) / (1024 * 1024));
        }
        // Sixteen idle plug-ins, in bridges of their own and in one group: CPU and memory.
        double idleShare = 0, idleGroupShare = 0, perMemberMiB = 0;
        {
            std::vector<std::unique_ptr<TBridgeHost>> idle, grouped;
            const std::string group = GroupName("idle");
            for (int i = 0; i < 16; ++i) {
                idle.push_back(StartPassThrough(64));
                grouped.push_back(StartPassThrough(64, group));
            }
            Sleep(1000);
            // A bridge's command line holds its first channel's name.
            auto cpuOf = [](TBridgeHost& host) {
                return TProcessCpu(host.Connection().Bridge().Handle(), host.Connection().Channel().Name);
            };
            std::vector<TProcessCpu> idleCpus;
            for (auto& host : idle)
                idleCpus.push_back(cpuOf(*host));
            const TProcessCpu groupCpu = cpuOf(*grouped[0]);
            bool exact = groupCpu.Exact();
            for (const TProcessCpu& cpu : idleCpus)
                exact = exact && cpu.Exact();
            std::printf("  (CPU time below from %s)\n", ProcessCpuSource(exact));
            HANDLE groupProcess = grouped[0]->Connection().Bridge().Handle();
            double before = 0, after = 0, groupBefore = groupCpu.Seconds();
            for (const TProcessCpu& cpu : idleCpus)
                before += cpu.Seconds();
            const double seconds = 10; // long enough for GetProcessTimes' 10 ms steps where it is used
            Sleep(DWORD(seconds * 1000));
            for (const TProcessCpu& cpu : idleCpus)
                after += cpu.Seconds();
            const double groupAfter = groupCpu.Seconds();
            idleShare = 100 * (after - before) / seconds;
            idleGroupShare = 100 * (groupAfter - groupBefore) / seconds;
            std::printf("  16 loaded, idle bridges over %.0f s: %.2f%% of one core together\n", seconds,
                        idleShare);
            std::printf("  16 loaded, idle plug-ins in one group over %.0f s: %.2f%% of one core\n", seconds,
                        idleGroupShare);
            double bridgesMiB = 0;
            for (auto& host : idle)
                bridgesMiB += WorkingSetMiB(host->Connection().Bridge().Handle());
            const double oneMiB = WorkingSetMiB(idle[0]->Connection().Bridge().Handle());
            const double groupMiB = WorkingSetMiB(groupProcess);
            perMemberMiB = (groupMiB - oneMiB) / 15;
            std::printf(
                "  working set: 16 bridges %.1f MiB summed; one group of 16 %.1f MiB; one bridge %.1f MiB; "
                "each further member of the group %.2f MiB\n",
                bridgesMiB, groupMiB, oneMiB, perMemberMiB);
        }
        {
            const double share = TimerFloorShare(16, 10);
            if (share < 0)
                std::printf("  16 processes that only run a 50 ms window timer: not all of them ran\n");
            else if (share == 0)
                std::printf(
                    "  16 processes that only run a 50 ms window timer (the bridge's main form timer): "
                    "below what the process times show\n");
            else
                std::printf(
                    "  16 processes that only run a 50 ms window timer (the bridge's main form timer): "
                    "%.2f%% of one core together; the idle bridges take %.1f x that\n",
                    share, idleShare / share);
        }

        std::printf("\nGoals\n");
        PrintGoal("CmdProcess median, 64 frames, one bridge, / event round trip", at64.Median / event, 0.25,
                  "x");
        PrintGoal("8 bridges in turn, median, share of a 64-frame period", 100 * eight.Median / PeriodUs(64),
                  10, "%");
        PrintGoal("8 plug-ins in one group in turn, median, share of the period",
                  100 * eightInGroup.Median / PeriodUs(64), 5, "%");
        PrintGoal("CmdProcess p99.9 / median, 64 frames, one bridge", at64.P999 / at64.Median, 4, "x");
        PrintGoal("CmdProcess median, 64 frames, paced / back to back", at64.Median / at64BackToBack.Median,
                  1.25, "x");
        // Paced blocks against the word exchange paced alike: what the machine's scheduler does to
        // a pair of threads that wait between periods is in both.
        PrintGoal("CmdProcess p99.9 / paced shared-memory floor p99.9, 64 frames",
                  at64.P999 / floors.MemoryPaced.P999, 2, "x");
        std::printf("  (against the back-to-back floor's p99.9: %.2fx)\n", at64.P999 / floors.Memory.P999);
        PrintGoal("16 idle bridges, share of one core", idleShare, 2, "%");
        PrintGoal("16 idle plug-ins in one group, share of one core", idleGroupShare, 0.5, "%");
        // Sixteen members share one timer and one main thread: together they cost what one idle
        // bridge (a sixteenth of the sixteen) costs.
        if (idleShare > 0)
            PrintGoal("16 idle plug-ins in one group / one idle bridge", idleGroupShare / (idleShare / 16),
                      1.5, "x");
        PrintGoal("each further member of a group, working set", perMemberMiB, 4, " MiB");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "audiopath_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
