// Bridges started, used and closed many times, in sequence and side by side, and a host that is
// killed: every bridge process ends, and nothing of a channel (mappings, events) outlives it.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include <tlhelp32.h> // after windows.h

#include "comms/commands.h"
#include "comms/handover.h"
#include "host/bridgehost.h"
#include "host/childprocess.h"
#include "host/programlocator.h"
#include "tests/e2e/vst2support.h"
#include "tests/support/windowprobe.h"

using namespace sidecar;
using namespace sidecar::e2e;

namespace {

// Processes whose parent is the given process, by program name.
std::vector<DWORD> ChildProcesses(DWORD parent, const char* program) {
    std::vector<DWORD> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        if (entry.th32ParentProcessID == parent && _stricmp(entry.szExeFile, program) == 0)
            found.push_back(entry.th32ProcessID);
    CloseHandle(snapshot);
    return found;
}

// What of a closed channel can still be opened by name.
std::vector<std::string> ChannelLeftovers(const std::string& name) {
    std::vector<std::string> left;
    for (int lane = 0; lane < 6; ++lane)
        if (HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, (name + std::to_string(lane)).c_str())) {
            left.push_back("mapping of lane " + std::to_string(lane));
            CloseHandle(mapping);
        }
    if (HANDLE block = OpenFileMappingA(FILE_MAP_READ, FALSE, (name + "4_handover").c_str())) {
        left.push_back("hand-over block");
        CloseHandle(block);
    }
    for (int lane = 0; lane < 6; ++lane)
        for (int flag = 0; flag < 2; ++flag) {
            std::string event = name + "_" + std::to_string(lane) + "_" + std::to_string(flag);
            if (HANDLE h = OpenEventA(SYNCHRONIZE, FALSE, event.c_str())) {
                left.push_back("event " + event);
                CloseHandle(h);
            }
        }
    return left;
}

std::string TempPath(const std::string& name) {
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    return std::string(folder) + "sidecar-" + name + "-" + std::to_string(GetCurrentProcessId());
}

std::string ReadText(const std::string& path) {
    std::string text;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[512];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            text.append(buffer, got);
        std::fclose(file);
    }
    return text;
}

// A sidecar-host run and the bridge it started.
struct THostRun {
    TChildProcess Host;
    HANDLE Bridge = nullptr;
    DWORD BridgeId = 0;
    ~THostRun() {
        if (Bridge) {
            TerminateProcess(Bridge, 1); // only if a test failed before it ended
            CloseHandle(Bridge);
        }
    }
    // Starts the host with these arguments; false when it started no bridge.
    bool Start(const std::string& arguments) {
        Host.Start(OwnFolder() + "sidecar-host.exe", arguments);
        std::vector<DWORD> bridges;
        for (DWORD start = GetTickCount(); bridges.empty() && GetTickCount() - start < 30000; Sleep(100))
            bridges = ChildProcesses(Host.Id(), "Sidecar32.exe");
        if (bridges.size() != 1) return false;
        BridgeId = bridges[0];
        Bridge = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE, FALSE, BridgeId);
        return Bridge != nullptr;
    }
};

DWORD OwnHandleCount() {
    DWORD count = 0;
    GetProcessHandleCount(GetCurrentProcess(), &count);
    return count;
}

// Starts a bridge, loads the gain/delay effect, checks one block and returns the channel's name.
std::string UseOneBridge(TBridgeHost& host) {
    host.Start();
    const TPluginDescription& d = host.Load(Vst2PluginToLoad("sidecar_gain_delay"));
    host.SetProgram(1); // unity gain, no delay
    host.Activate(DefaultSettings(d, 44100, 64, 120.0));
    TProcessReply reply = host.Process(StereoBlock(d, 0, 64, false));
    EXPECT_EQ(OutputSample(reply, false, 1, 63), TestSine(63, 1));
    return host.Connection().Channel().Name;
}

} // namespace

TEST(BridgeLifecycle, BridgesUsedInSequenceLeaveNothingBehind) {
    // 20 on every test run; scripts/run-lifecycle.sh sets SIDECAR_LIFECYCLE_COUNT=200.
    char text[16] = {};
    const int count =
        GetEnvironmentVariableA("SIDECAR_LIFECYCLE_COUNT", text, sizeof text) ? std::atoi(text) : 20;
    std::vector<std::string> names;
    DWORD handlesAfterFirst = 0;
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE("bridge " + std::to_string(i));
        TBridgeHost host(TBridgeOptions{});
        names.push_back(UseOneBridge(host));
        EXPECT_EQ(host.Close(), 0u);
        if (i == 0) handlesAfterFirst = OwnHandleCount();
    }
    EXPECT_TRUE(ChildProcesses(GetCurrentProcessId(), "Sidecar32.exe").empty());
    for (const std::string& name : names)
        EXPECT_EQ(ChannelLeftovers(name), std::vector<std::string>{}) << name;
    // The host side keeps nothing per bridge either.
    EXPECT_LE(OwnHandleCount(), handlesAfterFirst + 8);
}

TEST(BridgeLifecycle, SixteenBridgesAtOnceServeAndEnd) {
    std::vector<std::unique_ptr<TBridgeHost>> hosts;
    std::vector<std::string> names;
    for (int i = 0; i < 16; ++i) {
        hosts.push_back(std::make_unique<TBridgeHost>(TBridgeOptions{}));
        names.push_back(UseOneBridge(*hosts.back()));
    }
    EXPECT_EQ(ChildProcesses(GetCurrentProcessId(), "Sidecar32.exe").size(), 16u);
    // Every bridge still serves with the others running.
    for (auto& host : hosts) {
        TProcessReply reply = host->Process(StereoBlock(host->Description(), 64, 64, false));
        EXPECT_EQ(OutputSample(reply, false, 0, 10), TestSine(64 + 10, 0));
    }
    for (auto& host : hosts)
        EXPECT_EQ(host->Close(), 0u);
    EXPECT_TRUE(ChildProcesses(GetCurrentProcessId(), "Sidecar32.exe").empty());
    for (const std::string& name : names)
        EXPECT_EQ(ChannelLeftovers(name), std::vector<std::string>{}) << name;
}

TEST(BridgeLifecycle, BridgeEndsWhenItsHostIsKilled) {
    // sidecar-host renders for a long time; killed, it says nothing to its bridge, which must
    // notice through the watchdog: at most its idle time-out (5 s), one check (1 s) and one
    // heartbeat interval (1 s) after the host's last heartbeat.
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    const std::string output =
        std::string(folder) + "sidecar-killed-host-" + std::to_string(GetCurrentProcessId()) + ".wav";
    TChildProcess host;
    host.Start(OwnFolder() + "sidecar-host.exe", "render \"" + Vst2PluginPath("sidecar_gain_delay") +
                                                     "\" --tone 440 --seconds 600 --out \"" + output + "\"");
    std::vector<DWORD> bridges;
    for (DWORD start = GetTickCount(); bridges.empty() && GetTickCount() - start < 30000; Sleep(100))
        bridges = ChildProcesses(host.Id(), "Sidecar32.exe");
    ASSERT_EQ(bridges.size(), 1u) << "the host did not start its bridge";
    HANDLE bridge = OpenProcess(SYNCHRONIZE, FALSE, bridges[0]);
    ASSERT_NE(bridge, nullptr);
    Sleep(1500); // rendering
    host.Kill();
    const DWORD latest = 5000 + 1000 + 1000;
    EXPECT_EQ(WaitForSingleObject(bridge, latest * 2), WAIT_OBJECT_0) << "the bridge outlived its host";
    CloseHandle(bridge);
    DeleteFileA(output.c_str());
}

TEST(BridgeLifecycle, BridgeEndsWhenItsHostIsKilledWhilePluginCodeHoldsTheMainThread) {
    // The plug-in keeps the main thread inside its effSetChunk: in an endless loop, or in a message
    // box that nobody answers (whose modal loop dispatches the bridge's own messages meanwhile). The
    // bridge cannot close through the main thread, and must not free the plug-in under that call:
    // it ends itself, without unloading, within the host-gone detection and its close grace (5 s).
    const std::string plugin = Vst2PluginPath("sidecar_fault_matrix");
    const std::string state = TempPath("held-main-thread.state");
    {
        TChildProcess saver;
        saver.Start(OwnFolder() + "sidecar-host.exe", "state save \"" + plugin + "\" \"" + state + "\"");
        ASSERT_TRUE(saver.WaitForExit(60000));
        ASSERT_EQ(saver.ExitCode(), 0u);
    }
    struct Case {
        const char* fault;
        bool messageBox;
    } cases[] = {{"load:hang", false}, {"load:dialog", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        const std::string trace = TempPath("held-main-thread.trace");
        const std::string log = TempPath("held-main-thread.log");
        DeleteFileA(trace.c_str());
        DeleteFileA(log.c_str());
        SetEnvironmentVariableA("SIDECAR_FAULT", c.fault);
        SetEnvironmentVariableA("SIDECAR_FAULT_TRACE", trace.c_str());
        SetEnvironmentVariableA("SIDECAR_BRIDGE_LOG", log.c_str());
        THostRun run;
        const bool started = run.Start("state load \"" + plugin + "\" \"" + state + "\"");
        for (const char* name : {"SIDECAR_FAULT", "SIDECAR_FAULT_TRACE", "SIDECAR_BRIDGE_LOG"})
            SetEnvironmentVariableA(name, nullptr);
        ASSERT_TRUE(started) << "the host did not start its bridge";
        for (DWORD start = GetTickCount(); GetTickCount() - start < 60000; Sleep(100))
            if (ReadText(trace).find(c.fault) != std::string::npos) break;
        ASSERT_NE(ReadText(trace).find(c.fault), std::string::npos) << "the plug-in never got the chunk";
        if (c.messageBox) ASSERT_NE(WaitForMessageBox(run.BridgeId, 30000).Window, nullptr);

        run.Host.Kill();
        ASSERT_EQ(WaitForSingleObject(run.Bridge, 30000), WAIT_OBJECT_0) << "the bridge outlived its host";
        DWORD exitCode = 1;
        GetExitCodeProcess(run.Bridge, &exitCode);
        EXPECT_EQ(exitCode, 0u) << std::hex << exitCode << "\n" << ReadText(log);
        EXPECT_NE(ReadText(log).find("ending the process without unloading the plug-in"), std::string::npos)
            << ReadText(log);
        CloseHandle(run.Bridge);
        run.Bridge = nullptr;
        DeleteFileA(trace.c_str());
        DeleteFileA(log.c_str());
    }
    DeleteFileA(state.c_str());
}

TEST(BridgeLifecycle, AWatcherSlotOfABridgeThatDiedGoesToTheNextBridge) {
    // Only cores-less-one receivers watch for audio requests; the others are woken through their
    // events. Bridges that die while they hold a watcher slot must not take it with them: here
    // every slot is held by a bridge whose plug-in hangs inside a block after blocks flowed, those
    // bridges are killed, and a new bridge must still be handed its blocks without being woken.
    // The slots are private to this test, so that other tests' bridges cannot hold them.
    const std::string prefix = "SidecarTestWatcher" + std::to_string(GetCurrentProcessId()) + "_" +
                               std::to_string(GetTickCount()) + "_";
    SetEnvironmentVariableA("SIDECAR_WATCHER_PREFIX", prefix.c_str());
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const int slots = std::min(4, std::max(1, int(system.dwNumberOfProcessors) - 1));
    auto heldSlots = [&] {
        int held = 0;
        for (int i = 0; i < slots; ++i) {
            HANDLE slot =
                OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, (prefix + std::to_string(i)).c_str());
            if (!slot) continue;
            const DWORD taken = WaitForSingleObject(slot, 0);
            if (taken == WAIT_OBJECT_0 || taken == WAIT_ABANDONED)
                ReleaseMutex(slot);
            else
                ++held;
            CloseHandle(slot);
        }
        return held;
    };
    TBridgeOptions options;
    options.AudioTimeoutMs = 750;

    std::vector<std::unique_ptr<TBridgeHost>> hung;
    for (int attempt = 0; attempt < 5 * slots && heldSlots() < slots; ++attempt) {
        SetEnvironmentVariableA("SIDECAR_FAULT", "process:hang:40");
        auto host = std::make_unique<TBridgeHost>(options);
        host->Start();
        SetEnvironmentVariableA("SIDECAR_FAULT", nullptr);
        const TPluginDescription& d = host->Load(Vst2PluginToLoad("sidecar_fault_matrix"));
        host->Activate(DefaultSettings(d, 44100, 64, 120.0));
        for (int block = 0; block < 40; ++block)
            host->Process(StereoBlock(d, block * 64, 64, false));
        EXPECT_THROW(host->Process(StereoBlock(d, 40 * 64, 64, false)), TBridgeError);
        // A bridge that was not watching when its plug-in hung holds no slot: it is no use here.
        if (heldSlots() > int(hung.size()))
            hung.push_back(std::move(host));
        else
            host->Connection().Bridge().Kill();
    }
    ASSERT_EQ(heldSlots(), slots) << "no bridge could be made to hang while it watched";
    for (auto& host : hung)
        host->Connection().Bridge().Kill();
    for (auto& host : hung)
        host->Connection().Bridge().WaitForExit(10000);

    TBridgeHost next(options);
    next.Start();
    SetEnvironmentVariableA("SIDECAR_WATCHER_PREFIX", nullptr);
    const TPluginDescription& d = next.Load(Vst2PluginToLoad("sidecar_gain_delay"));
    next.Activate(DefaultSettings(d, 44100, 64, 120.0));
    TLaneHandover* handover = next.Connection().Channel().Lane(4).Handover();
    ASSERT_NE(handover, nullptr);
    ASSERT_TRUE(handover->Active());
    const int blocks = 300;
    const uint32_t wakeupsBefore = handover->ReceiverWakeups();
    for (int block = 0; block < blocks; ++block)
        next.Process(StereoBlock(d, block * 64, 64, false));
    const uint32_t wakeups = handover->ReceiverWakeups() - wakeupsBefore;
    // Without a slot every block wakes the receiver; watching, only the first few and the rare
    // block that comes later than the receiver watches for.
    EXPECT_LT(wakeups, uint32_t(blocks - 30)) << "the new bridge never watched";
    EXPECT_EQ(next.Close(), 0u);
}
