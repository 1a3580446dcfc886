// The real Sidecar32.exe under Wine, driven from this 64-bit process as a host drives it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>

#include "comms/commands.h"
#include "comms/wirerecords.h"
#include "host/channelthread.h"
#include "host/childprocess.h"
#include "host/programlocator.h"
#include "tests/support/windowprobe.h"

using namespace sidecar;

namespace {

// Throws rather than returning an empty path, so a missing program fails the test with a message
// instead of starting nothing.
std::string BridgeProgram() {
    std::string program = FindCompanionProgram("Sidecar32.exe");
    if (program.empty()) throw std::runtime_error("Sidecar32.exe not found");
    return program;
}

// A host end with the bridge started on it.
class BridgeSession {
public:
    // The default spelling puts the channel name and the host window handle, as a decimal number,
    // on the command line; other spellings test option parsing.
    explicit BridgeSession(const std::string& optionSpelling = "-name %s -handle %s") {
        server_ = std::make_unique<TChannelThread>(
            NewChannelName(),
            [this](TSharedMemoryIntf&, TChannelCommand& command) {
                if (command.Command == CmdLoadPluginDone) {
                    loadResult = command.Param1;
                    loadDone = true;
                }
                if (command.Command == CtlClientGone) clientGone = true;
                // Every command from the bridge is answered with 0.
                return 0;
            },
            nullptr);
        char arguments[512];
        std::snprintf(arguments, sizeof arguments, optionSpelling.c_str(), Channel().Name.c_str(),
                      std::to_string(intptr_t(Channel().OwnWindow)).c_str());
        char folder[MAX_PATH];
        GetTempPathA(sizeof folder, folder);
        logPath_ = std::string(folder) + "sidecar-bridge-" + Channel().Name + ".log";
        // The bridge inherits the log path from the environment at start; clearing it right after
        // keeps later child processes from writing there.
        SetEnvironmentVariableA("SIDECAR_BRIDGE_LOG", logPath_.c_str());
        bridge.Start(BridgeProgram(), arguments);
        SetEnvironmentVariableA("SIDECAR_BRIDGE_LOG", nullptr);
        Channel().SetPeerProcess(bridge.Handle());
        // Throws when the bridge does not connect within 30 s, which fails the test that built the
        // session.
        if (!server_->WaitForClient(30000)) throw std::runtime_error("the bridge did not connect");
    }

    ~BridgeSession() {
        // Closes the host end first, then gives the bridge up to 5 s to exit before its log is
        // deleted.
        server_.reset();
        bridge.WaitForExit(5000);
        DeleteFileA(logPath_.c_str());
    }

    TSharedMemoryIntf& Channel() { return server_->Channel(); }
    TChannelThread& Server() { return *server_; }

    // The bridge's log lines that contain text.
    std::vector<std::string> LogLines(const std::string& text) const {
        // Reopens the file on each call, so lines written since the last call are included.
        std::ifstream file(logPath_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);)
            if (line.find(text) != std::string::npos) lines.push_back(line);
        return lines;
    }

    std::atomic<bool> loadDone{false};
    // -1 until the load-done command arrives.
    std::atomic<int> loadResult{-1};
    std::atomic<bool> clientGone{false};
    TChildProcess bridge;

private:
    std::string logPath_;
    std::unique_ptr<TChannelThread> server_;
};

} // namespace

TEST(BridgeStandalone, WithoutAValidChannelShowsTheErrorAndExitsWithZero) {
    // Each list lacks a usable channel: nothing, a name alone, a handle alone, a name without a
    // value, or a handle with trailing letters.
    const char* cases[] = {"", "-name Abc", "-handle 5", "-name -handle 5", "-handle 12ab -name Abc"};
    for (const char* arguments : cases) {
        SCOPED_TRACE(std::string("arguments: ") + arguments);
        TChildProcess bridge;
        bridge.Start(BridgeProgram(), arguments);
        TMessageBoxSeen box = WaitForMessageBox(bridge.Id(), 30000);
        ASSERT_NE(box.Window, nullptr) << "no message box";
        EXPECT_EQ(box.Text, "This application is not meant to be used standalone.");
        // Still running while the box is shown proves the box holds the program until dismissed.
        EXPECT_TRUE(bridge.Running()) << "the box must be modal";
        DismissMessageBox(box.Window);
        ASSERT_TRUE(bridge.WaitForExit(15000));
        EXPECT_EQ(bridge.ExitCode(), 0u);
    }
}

TEST(BridgeStandalone, OptionsAreCaseInsensitiveAndTheNameIsTakenVerbatim) {
    // The option words differ in case from the default spelling, yet the bridge must still
    // connect.
    BridgeSession session("-NAME %s -Handle %s");
    EXPECT_TRUE(session.Channel().Connected);
}

TEST(BridgeBeforeLoad, EveryCommandIsAnsweredWithResultZero) {
    BridgeSession session;
    std::vector<uint8_t> payload(sizeof(ProcessBlock) + 4096 * 44, 0);
    auto* block = reinterpret_cast<ProcessBlock*>(payload.data());
    block->EventOffset = sizeof(ProcessBlock);
    block->Frames = 64;
    // The count fills the payload's first 8 bytes, over the start of the block header set above.
    int64_t count = 16;
    std::memcpy(payload.data(), &count, sizeof count);
    // Commands that need a plug-in are refused with a log line; every reply leaves the host's
    // fields as they were sent and answers Result 0.
    struct Case {
        uint32_t command;
        int64_t dataSize;
        bool needsPlugin;
    } cases[] = {
        {CmdRefreshInfo, 0, true}, {CmdSaveState, 0, true},     {CmdFetchState, 24, false},
        {CmdLoadState, 24, true},  {CmdSetActive, 0, true},     {CmdReset, 0, true},
        {CmdSetProgram, 0, true},  {CmdRenameProgram, 0, true}, {CmdSetOptions, 0, true},
        {CmdSetParam, 0, true},    {CmdProcess, 176, true},     {0x01000077, 0, false},
        {0x02000077, 0, false},    {0x04000077, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Every field is sent with a distinct non-zero value, so any field the bridge wrote back
        // would show.
        int32_t result = -1, param1 = 1, param2 = 2;
        int64_t value1 = 3, value2 = 4;
        std::string text = "x";
        ASSERT_TRUE(session.Channel().SendCommandFull(c.command, result, param1, param2, value1, value2, text,
                                                      c.dataSize, int64_t(payload.size()), payload.data(),
                                                      false));
        EXPECT_EQ(result, 0);
        EXPECT_EQ(param1, 1);
        EXPECT_EQ(param2, 2);
        EXPECT_EQ(value1, 3);
        EXPECT_EQ(value2, 4);
        EXPECT_EQ(text, "x");
        // The command appears as eight hex digits, so 0x01000077 reads 01000077.
        char refusal[80];
        std::snprintf(refusal, sizeof refusal, "EXCEPTION (ShareCommand %.8x): No plug-in is loaded",
                      c.command);
        // Exactly one refusal for each command that needs a plug-in, none for the others.
        EXPECT_EQ(session.LogLines(refusal).size(), c.needsPlugin ? 1u : 0u);
    }
    // 10 is the number of cases that need a plug-in, so no other exception line may appear.
    EXPECT_EQ(session.LogLines("EXCEPTION").size(), 10u);
    // The editor command of a bridge without a plug-in is answered too, and the bridge goes on.
    session.Server().RunOnWindowThread([&] { session.Channel().NotifyRemote(CmdEditor, 0, false); });
    int32_t result = -1;
    // A full round trip after the editor notice shows the bridge still answers.
    EXPECT_TRUE(session.Channel().SendCommandEx(CmdReset, result, 0, 0, 0, 0, ""));
    EXPECT_TRUE(session.bridge.Running());
}

TEST(BridgeLoad, UnknownTypeFailsAndLeavesTheDescriptionZeroed) {
    BridgeSession session;
    // Whatever the block held before, a load zeroes it.
    TShare& lane1 = session.Channel().Lane(1);
    // From offset 304 to the end of the info block is filled with 0x5A, so the check below shows
    // whether the failed load cleared it.
    std::memset(lane1.View() + 304, 0x5A, sizeof(PluginInfoBlock) - 304);
    auto* request = reinterpret_cast<LoadRequest*>(session.Channel().Lane(5).View());
    std::memset(request, 0, sizeof *request);
    request->PluginType = 6;
    // The names fill their fields with no terminator and the shell count is large, so the refusal
    // must cope with unterminated texts and big counts.
    std::memset(request->DisplayName, 'n', sizeof request->DisplayName); // no terminator
    std::memset(request->FileName, 'f', sizeof request->FileName);
    request->ShellCount = 5000;
    session.Server().RunOnWindowThread([&] { session.Channel().NotifyRemote(CmdLoadPlugin, 0, true); });
    DWORD start = GetTickCount();
    // The reply arrives through the callback; the 20 s limit keeps a silent bridge from hanging
    // the test.
    while (!session.loadDone && GetTickCount() - start < 20000)
        Sleep(20);
    ASSERT_TRUE(session.loadDone);
    // 0 is the failed load's result.
    EXPECT_EQ(session.loadResult, 0);
    const uint8_t* bytes = lane1.View();
    size_t nonZero = 0;
    for (size_t i = 304; i < sizeof(PluginInfoBlock); ++i)
        nonZero += bytes[i] != 0;
    EXPECT_EQ(nonZero, 0u);
    EXPECT_TRUE(session.bridge.Running());
}

TEST(BridgeLifetime, ClosingTheHostEndEndsTheBridge) {
    BridgeSession session;
    // The server-gone notice alone must end the bridge with exit code 0.
    session.Server().RunOnWindowThread([&] { session.Channel().NotifyRemote(CtlServerGone, 0, true); });
    ASSERT_TRUE(session.bridge.WaitForExit(15000));
    EXPECT_EQ(session.bridge.ExitCode(), 0u);
}

TEST(BridgeLifetime, VanishedHostEndsTheBridgeOnlyWithTheWatchdog) {
    for (bool watchdog : {true, false}) {
        SCOPED_TRACE(watchdog ? "watchdog on" : "watchdog off");
        // The bridge gives up on a host whose heartbeat is older than its idle time-out (5 s),
        // checked once a second; the host's heartbeat is written once a second too.
        const uint32_t bridgeIdleTimeout = 5000, checkInterval = 1000, heartbeatInterval = 1000;
        // 5000 + 1000 + 1000 = 7000 ms: the last heartbeat may be a full interval old when the
        // host vanishes, and the time-out may pass just after a check.
        const uint32_t latest = bridgeIdleTimeout + checkInterval + heartbeatInterval;
        BridgeSession session;
        session.Server().SetWatchdog(watchdog, 20000);
        // Longer than one heartbeat interval, so at least one heartbeat is written before the host
        // goes.
        Sleep(heartbeatInterval + 500);
        ASSERT_TRUE(session.bridge.Running());
        DWORD vanished = GetTickCount();
        session.Server().Vanish();
        if (watchdog) {
            ASSERT_TRUE(session.bridge.WaitForExit(latest * 2));
            // Exit is awaited for up to twice the bound but must come within the bound plus 500 ms
            // of slack.
            EXPECT_LE(GetTickCount() - vanished, latest + 500);
            EXPECT_EQ(session.bridge.ExitCode(), 0u);
        } else {
            // Without the watchdog the bridge must outlast the whole bound, then it is killed so
            // the session can close.
            EXPECT_FALSE(session.bridge.WaitForExit(latest));
            session.bridge.Kill();
        }
    }
}
