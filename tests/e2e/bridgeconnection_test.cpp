// The host's bridge connection against the 32-bit channel peer (a client end without a plug-in):
// a bridge that dies, stays silent or never starts ends the host's wait with its reason, and lane 3
// requests reach the host services.
#include <gtest/gtest.h>

#include "comms/commands.h"
#include "demo/peerprotocol.h"
#include "host/bridgehost.h"
#include "host/programlocator.h"

using namespace sidecar;

namespace {

TBridgeOptions PeerOptions() {
    TBridgeOptions options;
    options.BridgePath = FindCompanionProgram("channel_peer32.exe");
    options.LoadTimeoutMs = 2000;
    options.AudioTimeoutMs = 5000;
    return options;
}

std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const TBridgeError& e) {
        return e.what();
    }
    return "no error";
}

} // namespace

TEST(BridgeConnection, StartFailuresNameTheirReason) {
    struct Case {
        const char* name;
        std::string bridge;
        const char* reason;
    } cases[] = {
        {"missing program", "C:\\nowhere\\Sidecar32.exe", "does not exist"},
        // sidecar-host does not understand the bridge's arguments and exits with code 2.
        {"program that exits at once", OwnFolder() + "sidecar-host.exe",
         "ended (exit code 2) while waiting for its hello"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBridgeOptions options;
        options.BridgePath = c.bridge;
        TBridgeHost host(options);
        std::string error = ErrorOf([&] { host.Start(); });
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(BridgeConnection, RequestsOnEveryHostLaneAreAnswered) {
    TBridgeHost host(PeerOptions());
    host.Start();
    EXPECT_TRUE(host.Connection().Connected());
    // The peer answers options as supported | 0x200 and values << 1.
    TOptionsReply options = host.SetOptions(5, 3);
    EXPECT_EQ(options.SupportedMask, 0x205);
    EXPECT_EQ(options.Values, 6);
    TProcessRequest block;
    block.Frames = 16;
    block.Inputs = {std::vector<float>(16, 0.5f)};
    block.OutputSizes = {16};
    block.Events = {MidiEvent(0, 0x90, 64, 90)};
    TProcessReply reply = host.Process(block);
    // The peer adds 1 to every sample of the audio area and returns one controller message.
    ASSERT_EQ(reply.Outputs.size(), 1u);
    EXPECT_EQ(reply.Outputs[0], std::vector<float>(16, 1.0f));
    ASSERT_EQ(reply.Events.size(), 1u);
    EXPECT_EQ(reply.Events[0].Type, kEventMidi);
    EXPECT_EQ(reply.Events[0].Midi.Message, 0xB0 | 0x07 << 8 | 0x63 << 16);
    EXPECT_EQ(host.Close(), 0u);
}

TEST(BridgeConnection, Lane3RequestsReachTheHostServices) {
    TBridgeHost host(PeerOptions());
    host.Start();
    // The peer answers kPeerCallBack by sending a lane 3 request with Param1 payload bytes.
    auto reply = host.Connection().Send(OnLane(1, kPeerCallBack), "a call back", 24);
    EXPECT_EQ(reply.Result, 0); // our services answer unknown commands with 0
    std::vector<THostCall> calls = host.Services().Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Command, kPeerLane3Data);
    EXPECT_EQ(calls[0].Param1, 24);
    EXPECT_EQ(calls[0].Text, "from peer");
}

TEST(BridgeConnection, ABridgeThatDiesOrStaysSilentEndsTheWaitWithItsReason) {
    TBridgeHost host(PeerOptions());
    host.Start();
    // The peer knows no load request: the wait ends at the load time-out.
    std::string silent = ErrorOf([&] {
        TPluginToLoad toLoad;
        toLoad.PluginType = kTypeVst2;
        toLoad.FileName = "C:\\x.dll";
        host.Load(toLoad);
    });
    EXPECT_NE(silent.find("did not answer the load request within 2 s"), std::string::npos) << silent;
    // The peer ends itself while serving: the reply wait ends because the process did, not by
    // time-out (which would say "did not answer").
    std::string died = ErrorOf([&] { host.Connection().Send(OnLane(2, kPeerVanish), "the vanish request"); });
    EXPECT_NE(died.find("ended (exit code 3) while waiting for the vanish request"), std::string::npos)
        << died;
    std::string after = ErrorOf([&] { host.Reset(); });
    EXPECT_NE(after.find("ended (exit code 3)"), std::string::npos) << after;
}

TEST(BridgeConnection, EditorNeedsAPluginWithAnEditor) {
    TBridgeHost host(PeerOptions());
    host.Start();
    // Without a loaded plug-in that has an editor, the bridge would never answer: refuse up front.
    EXPECT_NE(
        ErrorOf([&] { host.OpenEditor(host.Connection().Channel().OwnWindow, 0, 0); }).find("no editor"),
        std::string::npos);
    EXPECT_NE(ErrorOf([&] { host.CloseEditor(); }).find("no editor"), std::string::npos);
}
