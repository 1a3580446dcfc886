#pragma once
// A host-side server end on its own thread plus the 32-bit channel peer, started the way a
// host starts the bridge. Records what arrives at the server end for the tests to check.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "demo/peerprotocol.h"
#include "host/channelthread.h"
#include "host/childprocess.h"

namespace sidecar {

struct EchoReply {
    bool Sent = false;
    int32_t Result = 0, Param1 = 0, Param2 = 0;
    int64_t Value1 = 0, Value2 = 0;
    std::string Text;
    std::vector<uint8_t> Payload;
};

class PeerSession {
public:
    // extraArguments go to the peer, e.g. "-idle 1500".
    explicit PeerSession(const std::string& extraArguments = "");
    ~PeerSession();

    TSharedMemoryIntf& Channel() { return server_->Channel(); }
    TChannelThread& Server() { return *server_; }
    TChildProcess& Peer() { return peer_; }

    EchoReply Echo(int lane, int32_t param1, int32_t param2, const std::string& text,
                   std::vector<uint8_t> payload = {});
    int32_t Ask(uint32_t command, int32_t param1 = 0, int32_t param2 = 0, bool* sent = nullptr);
    bool LogContains(const std::string& fragment);
    std::vector<std::string> Log();

    std::atomic<int> Hellos{0};
    std::atomic<int> ClientGone{0};
    std::atomic<int64_t> Lane3Bytes{-1};
    std::atomic<bool> Lane3PatternOk{false};
    std::atomic<bool> Lane3OnWindowThread{false};

private:
    int32_t Serve(TChannelCommand& command);

    std::mutex logLock_;
    std::vector<std::string> log_;
    std::unique_ptr<TChannelThread> server_;
    TChildProcess peer_;
};

} // namespace sidecar
