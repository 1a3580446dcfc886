#include "tests/e2e/faultmatrixsupport.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <windows.h>

#include "comms/commands.h"
#include "tests/e2e/vst2support.h"
#include "tests/support/hostwindow.h"

namespace sidecar::e2e {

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

// Whether the bridge still answers correctly, on lanes 1, 2 and 4, through requests that do not
// reach the point again (the fault is there for good). Every test plug-in passes its input through.
bool StillServes(const TFaultStandard& standard, const std::string& point, TBridgeHost& host,
                 const TPluginDescription& d) {
    try {
        if (host.Refresh(kRefreshParameters).Params.size() != standard.ParamCount) return false;
        if (point != "param" && host.SetParam(0, 0.25f) != 0.25f) return false;
        if (point != "save" && point != "load" && host.SaveState().empty()) return false;
        if (point == "process" || point == "activation") return true;
        TProcessReply reply = host.Process(StereoBlock(d, 64, 64, standard.PerPin));
        return OutputSample(reply, standard.PerPin, 1, 63) == TestSine(64 + 63, 1);
    } catch (const std::exception&) {
        return false;
    }
}

// The request that reaches the point, on a loaded and active plug-in (entry, open and whatever
// else the load reaches need nothing more).
void Reach(const TFaultStandard& standard, const std::string& point, TBridgeHost& host,
           const TPluginDescription& d) {
    if (point == "activation") host.Activate(DefaultSettings(d, 44100, 64, 120.0));
    if (point == "process") host.Process(StereoBlock(d, 0, 64, standard.PerPin));
    if (point == "param") host.SetParam(0, 0.3f);
    if (point == "program") host.SetProgram(1);
    if (point == "save") host.SaveState();
    if (point == "load") host.LoadState(host.SaveState());
    if (point == "idle" && standard.ReachIdle) standard.ReachIdle(host, d);
    if (point == "editor") {
        static test::THostWindow window("Fault matrix host");
        host.OpenEditor(window.Handle(), 0, 0);
    }
}

// Where the bridge caught the fault, as its log line names it: every catch point logs the fault's
// description (which ends with its exception code) after a colon and its own words
// ("EXCEPTION (ShareCommand 02000008)", "The filter failed on a block", ...).
std::string CatchPoint(const std::vector<std::string>& lines) {
    if (lines.empty()) return std::string();
    const std::string& line = lines.front();
    const size_t first = line.find_first_not_of(' ');
    const size_t colon = line.find(": ");
    return line.substr(first, colon == std::string::npos ? std::string::npos : colon - first);
}

// A file of its own per cell, where the test plug-in notes that it reached the point.
std::string FreshTracePath() {
    static int counter = 0;
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    return std::string(folder) + "sidecar_fault_trace_" + std::to_string(GetCurrentProcessId()) + "_" +
           std::to_string(++counter) + ".txt";
}

std::string TakeTrace(const std::string& path) {
    std::string text;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[256];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            text.append(buffer, got);
        std::fclose(file);
    }
    DeleteFileA(path.c_str());
    return text;
}

} // namespace

void FaultRow(const TFaultStandard& standard, const std::string& point) {
    std::string row = "| " + point + " |";
    std::string catchPoints;
    for (const char* kind : kKinds) {
        SCOPED_TRACE(point + ":" + kind);
        const std::string cell = point + ":" + kind;
        const std::string tracePath = FreshTracePath();
        SetEnvironmentVariableA("SIDECAR_FAULT", cell.c_str());
        SetEnvironmentVariableA("SIDECAR_FAULT_TRACE", tracePath.c_str());
        TBridgeOptions options;
        options.ReplyTimeoutMs = kReplyTimeoutMs;
        options.AudioTimeoutMs = kAudioTimeoutMs;
        options.LoadTimeoutMs = kReplyTimeoutMs * 3;
        options.EditorTimeoutMs = kReplyTimeoutMs; // the editor command waits for the main thread too
        TLoggedBridge bridge(options);
        SetEnvironmentVariableA("SIDECAR_FAULT", nullptr);
        SetEnvironmentVariableA("SIDECAR_FAULT_TRACE", nullptr);

        double start = NowMs();
        std::string failure;
        TPluginDescription d;
        try {
            // Some points are reached by the load itself (a program is set, for one).
            d = bridge->Load(standard.ToLoad());
            if (point != "activation") bridge->Activate(DefaultSettings(d, 44100, 64, 120.0));
            start = NowMs();
            Reach(standard, point, bridge.Host(), d);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        const double waited = NowMs() - start;
        // Never a wait longer than the host's own time-out for that request (with room for the
        // process to be noticed).
        const double limit = (d.DisplayName.empty() ? options.LoadTimeoutMs : kReplyTimeoutMs) + 2000.0;
        EXPECT_LE(waited, limit) << failure;

        // A process that ends itself, or whose thread faults, may take a moment to be gone (Wine
        // prints the faulting thread's backtrace first).
        const std::string how = kind;
        if (how == "abort" || how == "exit" || how == "thread")
            bridge->Connection().Bridge().WaitForExit(10000);
        const bool running = bridge->Connection().Bridge().Running();
        // Every cell misbehaves where it says: an outcome without the fault would be no outcome.
        const std::string trace = TakeTrace(tracePath);
        EXPECT_NE(trace.find(cell), std::string::npos)
            << "the plug-in never reached the point; request: " << (failure.empty() ? "answered" : failure)
            << "\n"
            << bridge.Log();
        const bool loaded = !d.DisplayName.empty();
        std::string outcome;
        if (!running) {
            outcome = "gone";
        } else if (loaded && StillServes(standard, point, bridge.Host(), d)) {
            // A plug-in that never returns from its process call holds the audio lane for good.
            outcome = point == "process" && how == "hang" ? "audio lane stuck, serves" : "serves";
        } else if (!loaded) {
            outcome = "load refused";
        } else {
            outcome = "stuck";
        }
        // A bridge that neither serves nor ends is acceptable only for a plug-in that never returns,
        // and a process call that never returns holds up the audio lane alone.
        if (outcome == "stuck") EXPECT_EQ(how, "hang") << failure << "\n" << bridge.Log();
        if (point == "process" && how == "hang")
            EXPECT_EQ(outcome, "audio lane stuck, serves") << failure << "\n" << bridge.Log();
        row += " " + outcome + " |";
        // A caught fault is in the bridge's log, with the place that caught it.
        const bool caught = how == "access" || how == "divide" || how == "stack" || how == "exception";
        if (caught && running) {
            const std::string where = CatchPoint(bridge.LogLines("(exception code 0x"));
            EXPECT_FALSE(where.empty())
                << outcome << ", after " << waited
                << " ms, request: " << (failure.empty() ? "answered" : failure) << "\n"
                << bridge.Log();
            if (catchPoints.find(where) == std::string::npos)
                catchPoints += (catchPoints.empty() ? "" : "; ") + where;
        }
        // A bridge that caught the fault also ends cleanly when the host goes.
        const DWORD exitCode = bridge->Connection().Close(caught ? 10000 : 1000);
        if (caught && running) EXPECT_EQ(exitCode, 0u) << outcome << "\n" << bridge.Log();
        DeleteFileA(tracePath.c_str()); // a later request may have reached the point again
    }
    std::printf("%s\n  caught by: %s\n", row.c_str(), catchPoints.c_str());
}

} // namespace sidecar::e2e
