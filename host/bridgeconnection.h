#pragma once
// One bridge process and the server end of its channel: starts Sidecar32.exe under a fresh
// channel name, waits for its hello, routes what arrives (notices on the window thread, lane 3
// on the lane thread) and turns every way a wait can end badly into a TBridgeError with a
// readable reason. Every wait also ends as soon as the bridge process does.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <windows.h>

#include "comms/requestset.h"
#include "host/channelthread.h"
#include "host/childprocess.h"
#include "host/hostservices.h"

namespace sidecar {

class TBridgeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TBridgeOptions {
    std::string BridgePath; // empty: FindCompanionProgram("Sidecar32.exe")
    DWORD ConnectTimeoutMs = 30000;
    DWORD LoadTimeoutMs = 60000;
    DWORD EditorTimeoutMs = 10000;
    DWORD ReplyTimeoutMs = 20000; // lanes 1 and 2
    DWORD AudioTimeoutMs = 750;   // lane 4
    // Enables the watchdog after the hello: the bridge ends itself when our heartbeat stops (its
    // own idle time-out, 5 s), and we give up on a bridge whose heartbeat stops for this long.
    // 0 leaves it off.
    DWORD WatchdogIdleMs = 20000;
    // Variables the bridge process gets on top of the host's (e.g. SIDECAR_BRIDGE_LOG for its log).
    std::vector<std::pair<std::string, std::string>> Environment;
    // A bridge group (comms/groupblock.h): the plug-in joins the group's running bridge, or a
    // bridge is started for the group. Empty: a bridge of its own, as a host that knows nothing
    // of groups does. A joined plug-in's bridge already runs: Environment does not reach it.
    std::string Group;
    // Channel log lines (time-outs, refused requests), on whatever thread they happen.
    std::function<void(const std::string&)> OnLog;
};

class TBridgeConnection {
public:
    explicit TBridgeConnection(TBridgeOptions options);
    ~TBridgeConnection();
    TBridgeConnection(const TBridgeConnection&) = delete;
    TBridgeConnection& operator=(const TBridgeConnection&) = delete;

    // Starts the bridge and waits for its hello; raises TBridgeError.
    void Start();
    // Closes our end (the bridge then exits) and waits for the process; returns its exit code. In
    // a group only our plug-in leaves: the process goes on while others remain, and 0 is returned.
    DWORD Close(DWORD waitMs = 10000);
    // In a group: whether this plug-in joined a running bridge rather than starting it.
    bool JoinedGroup() const { return joinedGroup_; }

    bool Connected() const { return channel_ && channel_->Channel().Connected; }
    TSharedMemoryIntf& Channel();
    TChannelThread& ChannelThread() { return *channel_; }
    TChildProcess& Bridge() { return bridge_; }
    THostServices& Services() { return *services_; }
    const std::string& BridgePath() const { return bridgePath_; }
    std::vector<std::string> Log() const;

    // A request on lanes 1, 2 or 4 by its code and fields, for codes outside comms/requests.h (the
    // test peers' own); raises with the reason when it gets no reply.
    struct TReply {
        int32_t Result = 0;
        int32_t Param1 = 0;
        int32_t Param2 = 0;
        int64_t Value1 = 0;
        int64_t Value2 = 0;
        std::string Text;
    };
    TReply Send(uint32_t command, const char* what, int32_t param1 = 0, int32_t param2 = 0,
                int64_t value1 = 0, const std::string& text = std::string(), void* data = nullptr,
                int64_t dataSize = 0, int64_t bufferSize = 0, bool copyBack = false);
    // A typed request (comms/requests.h); what names it in the error ("the parameter change").
    template <typename Request, typename = decltype(Request::kCommand)>
    typename Request::TReply Send(Request& request, const char* what) {
        typename Request::TReply reply;
        if (!SendRequest(Channel(), request, reply)) throw TBridgeError(FailureReason(what));
        return reply;
    }
    template <typename Request, typename = decltype(std::decay_t<Request>::kCommand)>
    typename std::decay_t<Request>::TReply Send(Request&& request, const char* what) {
        return Send(request, what);
    }

    // Posts CmdLoadPlugin and waits for CmdLoadPluginDone; returns its argument (1 = loaded).
    int32_t PostLoadAndWait();
    // Posts CmdEditor and waits for the bridge's CmdEditor notice.
    void PostEditorAndWait();
    // CmdEditor notices the bridge sent on its own (the plug-in resized its editor).
    int EditorNotices() const { return editorNotices_; }

    // Why a wait or a request failed, from the state of the process and the channel.
    std::string FailureReason(const char* what) const;

private:
    void StartBridgeProcess(const std::string& extraArguments);
    void StartInGroup();
    int32_t OnCommand(TChannelCommand& command);
    void WaitForNotice(HANDLE notice, DWORD timeoutMs, const char* what);
    void AddLog(const std::string& line);

    TBridgeOptions options_;
    std::string bridgePath_;
    std::shared_ptr<THostServices> services_;
    TChildProcess bridge_;
    std::unique_ptr<TChannelThread> channel_;
    bool joinedGroup_ = false;
    HANDLE hello_ = nullptr;
    HANDLE gone_ = nullptr;
    HANDLE loadDone_ = nullptr;
    HANDLE editorDone_ = nullptr;
    std::atomic<int32_t> loadResult_{0};
    std::atomic<int> editorNotices_{0};
    std::atomic<bool> editorPending_{false};
    mutable std::mutex logLock_;
    std::vector<std::string> log_;
};

} // namespace sidecar
