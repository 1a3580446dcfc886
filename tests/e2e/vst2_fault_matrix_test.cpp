// The fault matrix of VST 2 plug-ins, through the real bridge: every kind of fault at every point
// where the bridge calls the plug-in. Whatever the plug-in does, the host hears back within its
// reply time-out; where the bridge survives, it goes on serving correctly; where it cannot (the
// plug-in ends the process or hangs a thread for ever), the host learns it within the time-out.
// Each test prints its row of the matrix (docs/fault-matrix.md shows them all).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <windows.h>

#include "comms/commands.h"
#include "tests/e2e/vst2support.h"

using namespace sidecar;
using namespace sidecar::e2e;

namespace {

constexpr DWORD kReplyTimeoutMs = 3000; // lanes 1 and 2
constexpr DWORD kAudioTimeoutMs = 3000; // lane 4: the emulated bridge is slow

const char* const kKinds[] = {"access", "divide", "stack", "exception", "hang", "abort", "exit", "thread"};

double NowMs() {
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return double(counter.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

// The request that reaches the point, on a loaded and active plug-in (except entry and open,
// which the load reaches).
void Reach(const std::string& point, TBridgeHost& host, const TPluginDescription& d) {
    if (point == "activation") host.Activate(DefaultSettings(d, 44100, 64, 120.0));
    if (point == "process") host.Process(StereoBlock(d, 0, 64, false));
    if (point == "param") host.SetParam(0, 0.3f);
    if (point == "program") host.SetProgram(1);
    if (point == "save") host.SaveState();
    if (point == "load") host.LoadState(host.SaveState());
    if (point == "idle") Sleep(500); // the bridge's timer calls the plug-in's idle
}

// Whether the bridge still answers correctly, on lanes 1, 2 and 4, through requests that do not
// reach the point again (the fault is there for good).
bool StillServes(const std::string& point, TBridgeHost& host, const TPluginDescription& d) {
    try {
        if (host.Refresh(kRefreshParameters).Params.size() != 1) return false;
        if (point != "param" && host.SetParam(0, 0.25f) != 0.25f) return false;
        if (point != "save" && point != "load" && host.SaveState().empty()) return false;
        if (point == "process" || point == "activation") return true;
        TProcessReply reply = host.Process(StereoBlock(d, 64, 64, false));
        return OutputSample(reply, false, 1, 63) == TestSine(64 + 63, 1);
    } catch (const std::exception&) {
        return false;
    }
}

// One row: every kind of fault at this point.
void FaultRow(const std::string& point) {
    std::string row = "| " + point + " |";
    for (const char* kind : kKinds) {
        SCOPED_TRACE(point + ":" + kind);
        SetEnvironmentVariableA("SIDECAR_FAULT", (point + ":" + kind).c_str());
        TBridgeOptions options;
        options.ReplyTimeoutMs = kReplyTimeoutMs;
        options.AudioTimeoutMs = kAudioTimeoutMs;
        options.LoadTimeoutMs = kReplyTimeoutMs * 3;
        TLoggedBridge bridge(options);
        SetEnvironmentVariableA("SIDECAR_FAULT", nullptr);

        double start = NowMs();
        std::string failure;
        TPluginDescription d;
        try {
            // Some points are reached by the load itself (the program is set, for one).
            d = bridge->Load(Vst2PluginToLoad("sidecar_fault_matrix"));
            if (point != "activation") bridge->Activate(DefaultSettings(d, 44100, 64, 120.0));
            start = NowMs();
            Reach(point, bridge.Host(), d);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        const double waited = NowMs() - start;
        // Never a wait longer than the host's own time-out for that request (with room for the
        // process to be noticed).
        const double limit = (d.DisplayName.empty() ? options.LoadTimeoutMs : kReplyTimeoutMs) + 2000.0;
        EXPECT_LE(waited, limit) << failure;

        std::string outcome;
        // A process that ends itself, or whose thread faults, may take a moment to be gone (Wine
        // prints the faulting thread's backtrace first).
        const std::string how = kind;
        if (how == "abort" || how == "exit" || how == "thread")
            bridge->Connection().Bridge().WaitForExit(10000);
        const bool running = bridge->Connection().Bridge().Running();
        const bool loaded = !d.DisplayName.empty();
        if (!running) {
            outcome = "gone";
        } else if (loaded && StillServes(point, bridge.Host(), d)) {
            // A plug-in that never returns from its process call holds the audio lane for good.
            outcome =
                point == "process" && std::string(kind) == "hang" ? "audio lane stuck, serves" : "serves";
        } else if (!loaded && running) {
            outcome = "load refused";
        } else {
            outcome = "stuck";
        }
        // A bridge that neither serves nor ends is acceptable only for a plug-in that never returns.
        if (outcome == "stuck") EXPECT_STREQ(kind, "hang") << failure << "\n" << bridge.Log();
        row += " " + outcome + " |";
        bridge->Connection().Close(1000);
    }
    std::printf("%s\n", row.c_str());
}

} // namespace

TEST(Vst2FaultMatrix, Entry) {
    FaultRow("entry");
}
TEST(Vst2FaultMatrix, Open) {
    FaultRow("open");
}
TEST(Vst2FaultMatrix, Activation) {
    FaultRow("activation");
}
TEST(Vst2FaultMatrix, Process) {
    FaultRow("process");
}
TEST(Vst2FaultMatrix, ParameterSet) {
    FaultRow("param");
}
TEST(Vst2FaultMatrix, ProgramSwitch) {
    FaultRow("program");
}
TEST(Vst2FaultMatrix, StateSave) {
    FaultRow("save");
}
TEST(Vst2FaultMatrix, StateLoad) {
    FaultRow("load");
}
TEST(Vst2FaultMatrix, Idle) {
    FaultRow("idle");
}
