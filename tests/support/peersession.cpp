#include "tests/support/peersession.h"

#include <stdexcept>

#include "host/programlocator.h"

namespace sidecar {

PeerSession::PeerSession(const std::string& extraArguments) {
    server_ = std::make_unique<TChannelThread>(
        NewChannelName(), [this](TSharedMemoryIntf&, TChannelCommand& command) { return Serve(command); },
        [this](TSharedMemoryIntf&, const std::string& text, bool) {
            std::lock_guard<std::mutex> guard(logLock_);
            log_.push_back(text);
        });
    std::string program = FindCompanionProgram("channel_peer32.exe");
    if (program.empty()) throw std::runtime_error("channel_peer32.exe not found");
    peer_.Start(program, BridgeArguments(server_->Name(), Channel().OwnWindow) + " " + extraArguments);
    Channel().SetPeerProcess(peer_.Handle());
    if (!server_->WaitForClient(30000)) throw std::runtime_error("the peer did not say hello");
}

PeerSession::~PeerSession() {
    server_.reset();
    peer_.WaitForExit(5000);
}

int32_t PeerSession::Serve(TChannelCommand& command) {
    switch (command.Command) {
    case CtlClientHello:
        ++Hellos;
        return 0;
    case CtlClientGone:
        ++ClientGone;
        return 0;
    case kPeerLane3Data: {
        bool ok = command.DataSize == command.Param1 && command.Text == "from peer";
        for (int64_t i = 0; ok && i < command.DataSize; ++i)
            ok = command.Data[i] == PeerPattern(i);
        Lane3Bytes = command.DataSize;
        Lane3PatternOk = ok;
        Lane3OnWindowThread = GetCurrentThreadId() == GetWindowThreadProcessId(Channel().OwnWindow, nullptr);
        return ok ? 1 : 0;
    }
    }
    return 0;
}

EchoReply PeerSession::Echo(int lane, int32_t param1, int32_t param2, const std::string& text,
                            std::vector<uint8_t> payload) {
    EchoReply reply;
    reply.Param1 = param1;
    reply.Param2 = param2;
    reply.Value1 = 1000 + lane;
    reply.Value2 = -(int64_t(1) << 33);
    reply.Text = text;
    reply.Payload = std::move(payload);
    int64_t size = int64_t(reply.Payload.size());
    reply.Sent = Channel().SendCommandFull(OnLane(lane, kPeerEcho), reply.Result, reply.Param1, reply.Param2,
                                           reply.Value1, reply.Value2, reply.Text, size, size,
                                           reply.Payload.data(), true);
    return reply;
}

int32_t PeerSession::Ask(uint32_t command, int32_t param1, int32_t param2, bool* sent) {
    int32_t result = 0;
    bool ok = Channel().SendCommandEx(command, result, param1, param2, 0, 0, "");
    if (sent) *sent = ok;
    return result;
}

bool PeerSession::LogContains(const std::string& fragment) {
    std::lock_guard<std::mutex> guard(logLock_);
    for (const std::string& line : log_)
        if (line.find(fragment) != std::string::npos) return true;
    return false;
}

std::vector<std::string> PeerSession::Log() {
    std::lock_guard<std::mutex> guard(logLock_);
    return log_;
}

} // namespace sidecar
