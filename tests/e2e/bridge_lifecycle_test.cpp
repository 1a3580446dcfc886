// Bridges started, used and closed many times, in sequence and side by side, and a host that is
// killed: every bridge process ends, and nothing of a channel (mappings, events) outlives it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include <tlhelp32.h> // after windows.h

#include "comms/commands.h"
#include "host/bridgehost.h"
#include "host/childprocess.h"
#include "host/programlocator.h"
#include "tests/e2e/vst2support.h"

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
