// The channel end to end: a 64-bit server end starts the 32-bit channel peer the way a host
// starts the bridge, exchanges commands on every lane, grows lanes both ways and closes.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "demo/peerprotocol.h"
#include "host/childprocess.h"
#include "host/programlocator.h"
#include "host/channelthread.h"

using namespace sidecar;

namespace {

std::atomic<int64_t> gLane3Bytes{0};
std::atomic<bool> gLane3PatternOk{false};

int32_t ServeLane3(TSharedMemoryIntf&, TChannelCommand& command) {
    if (command.Command == CtlClientHello) std::printf("  <- CtlClientHello\n");
    if (command.Command == CtlClientGone) std::printf("  <- CtlClientGone\n");
    if (command.Command != kPeerLane3Data) return 0;
    bool ok = command.DataSize == command.Param1;
    for (int64_t i = 0; ok && i < command.DataSize; ++i)
        ok = command.Data[i] == PeerPattern(i);
    gLane3Bytes = command.DataSize;
    gLane3PatternOk = ok;
    return ok ? 1 : 0;
}

bool Echo(TSharedMemoryIntf& channel, int lane, size_t payloadSize) {
    std::vector<uint8_t> payload(payloadSize, 0x10);
    int32_t result = 0, param1 = 11, param2 = 22;
    int64_t value1 = 41, value2 = 1LL << 40;
    std::string text = "hello lane " + std::to_string(lane);
    bool ok = channel.SendCommandFull(OnLane(lane, kPeerEcho), result, param1, param2, value1, value2, text,
                                      int64_t(payloadSize), int64_t(payloadSize), payload.data(), true);
    std::printf("  lane %d echo, %zu payload bytes: %s Param1=%d Param2=%d Value1=%lld Value2=%lld Text=%s "
                "Result=%d first byte=0x%02x\n",
                lane, payloadSize, ok ? "ok" : "FAILED", param1, param2, (long long)value1, (long long)value2,
                text.c_str(), result, payload.empty() ? 0 : payload[0]);
    return ok && param1 == 22 && param2 == 11 && (payload.empty() || payload[0] == 0x11);
}

} // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::string peer = FindCompanionProgram("channel_peer32.exe");
    if (peer.empty()) {
        std::fprintf(stderr, "channel_demo: channel_peer32.exe not found (set SIDECAR_BIN32)\n");
        return 1;
    }
    bool allOk = true;
    try {
        TChannelThread server(NewChannelName(), ServeLane3,
                              [](TSharedMemoryIntf&, const std::string& text, bool) {
                                  std::printf("  log: %s\n", text.c_str());
                              });
        TSharedMemoryIntf& channel = server.Channel();
        std::printf("Server end open: channel %s, window %p\n", server.Name().c_str(),
                    (void*)server.Window());

        TChildProcess client;
        client.Start(peer, BridgeArguments(server.Name(), channel.OwnWindow));
        std::printf("Started the 32-bit peer (pid %lu) with %s\n", client.Id(),
                    BridgeArguments(server.Name(), channel.OwnWindow).c_str());
        channel.SetPeerProcess(client.Handle());
        if (!server.WaitForClient(20000)) throw std::runtime_error("the peer did not say hello");
        std::printf("Connected; the peer's window is %p\n", (void*)channel.RemoteWindow.load());

        std::printf("Request/reply on the host-to-bridge lanes:\n");
        allOk &= Echo(channel, 1, 0);
        allOk &= Echo(channel, 2, 16);
        allOk &= Echo(channel, 4, 4096);

        int32_t where = 0;
        channel.SendCommandEx(OnLane(2, kPeerWhere), where, 0, 0, 0, 0, "");
        std::printf("  lane 2 is served on the peer's window thread: %s\n", where == 1 ? "yes" : "no");
        allOk &= where == 1;

        std::printf("Growing lane 2 from the host (%lld bytes):\n", (long long)channel.Lane(2).MappedSize());
        allOk &= Echo(channel, 2, 400000);
        std::printf("  lane 2 is now %lld bytes (header says %lld)\n",
                    (long long)channel.Lane(2).MappedSize(), (long long)channel.Header()->LaneSize[2]);

        std::printf("Lane 3, bridge to host, grown by the peer:\n");
        int32_t callResult = 0;
        bool sent = channel.SendCommandEx(OnLane(1, kPeerCallBack), callResult, 300000, 0, 0, 0, "");
        std::printf("  peer sent %lld bytes on lane 3: %s; lane 3 is now %lld bytes\n",
                    (long long)gLane3Bytes.load(),
                    sent && callResult == 1 && gLane3PatternOk ? "ok" : "FAILED",
                    (long long)channel.Header()->LaneSize[3]);
        allOk &= sent && callResult == 1 && gLane3PatternOk;

        server.SetWatchdog(true, 5000);
        Sleep(1200);
        ChannelHeader* header = channel.Header();
        std::printf("Heartbeats: server %lu, client %lu (watchdog on)\n", (unsigned long)header->ServerTime,
                    (unsigned long)header->ClientTime);

        std::printf("Closing the server end:\n");
        channel.SetPeerProcess(nullptr);
        server.RunOnWindowThread([&] { channel.NotifyRemote(CtlServerGone, 0, true); });
        bool exited = client.WaitForExit(10000);
        std::printf("  peer %s (exit code %lu)\n", exited ? "exited" : "is still running", client.ExitCode());
        allOk &= exited;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "channel_demo: %s\n", e.what());
        return 1;
    }
    std::printf(allOk ? "Channel demo: all exchanges succeeded.\n"
                      : "Channel demo: some exchanges FAILED.\n");
    return allOk ? 0 : 1;
}
