#include "host/bridgeconnection.h"

#include "comms/commands.h"
#include "comms/groupblock.h"
#include "host/groupstartlock.h"
#include "host/programlocator.h"
#include "util/textformat.h"

namespace sidecar {

namespace {

std::string ExitCodeText(DWORD code) {
    // Crashes end with an exception code; those read better in hex.
    return code >= 0x80000000u ? FormatText("0x%08lX", code) : FormatText("%lu", code);
}

bool FileExists(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

TBridgeConnection::TBridgeConnection(TBridgeOptions options)
    : options_(std::move(options)), services_(std::make_shared<THostServices>()) {
    hello_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    gone_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    loadDone_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    editorDone_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

TBridgeConnection::~TBridgeConnection() {
    Close(5000);
    for (HANDLE h : {hello_, gone_, loadDone_, editorDone_})
        if (h) CloseHandle(h);
}

TSharedMemoryIntf& TBridgeConnection::Channel() {
    if (!channel_) throw TBridgeError("The bridge is not started");
    return channel_->Channel();
}

void TBridgeConnection::Start() {
    bridgePath_ = options_.BridgePath.empty() ? FindCompanionProgram("Sidecar32.exe") : options_.BridgePath;
    if (bridgePath_.empty())
        throw TBridgeError("Sidecar32.exe not found (give --bridge PATH or set SIDECAR_BIN32)");
    if (!FileExists(bridgePath_)) throw TBridgeError("The bridge " + bridgePath_ + " does not exist");
    if (!options_.Group.empty() && !ValidGroupName(options_.Group))
        throw TBridgeError("\"" + options_.Group +
                           "\" is not a group name (1 to 64 letters, digits, '-', '_' or '.')");

    channel_ = std::make_unique<TChannelThread>(
        NewChannelName(), [this](TSharedMemoryIntf&, TChannelCommand& command) { return OnCommand(command); },
        [this](TSharedMemoryIntf&, const std::string& text, bool) { AddLog(text); });
    TSharedMemoryIntf& channel = channel_->Channel();
    channel.ReplyTimeout = options_.ReplyTimeoutMs;
    channel.AudioReplyTimeout = options_.AudioTimeoutMs;
    if (options_.Group.empty())
        StartBridgeProcess(std::string());
    else
        StartInGroup();
    // Without the watchdog a bridge whose host was killed would run on for ever: nobody tells it.
    if (options_.WatchdogIdleMs > 0) channel_->SetWatchdog(true, options_.WatchdogIdleMs);
}

void TBridgeConnection::StartBridgeProcess(const std::string& extraArguments) {
    TSharedMemoryIntf& channel = channel_->Channel();
    try {
        bridge_.Start(bridgePath_, BridgeArguments(channel_->Name(), channel.OwnWindow) + extraArguments,
                      options_.Environment);
    } catch (const std::exception& e) {
        throw TBridgeError(std::string("Cannot start the bridge: ") + e.what());
    }
    // From now on a bridge that dies ends every reply wait at once.
    channel.SetPeerProcess(bridge_.Handle());
    WaitForNotice(hello_, options_.ConnectTimeoutMs, "its hello");
}

// Join the group's bridge, or start it. A bridge that refuses the join is closing (its last
// member just left): it is waited for, and a new one started in its place.
void TBridgeConnection::StartInGroup() {
    TGroupStartLock lock(options_.Group, options_.ConnectTimeoutMs);
    TSharedMemoryIntf& channel = channel_->Channel();
    TGroupProcess group;
    if (FindGroupProcess(options_.Group, group) && bridge_.Attach(group.ProcessId)) {
        if (AskGroupToJoin(options_.Group, channel_->Name(), channel.OwnWindow, options_.ConnectTimeoutMs)) {
            joinedGroup_ = true;
            channel.SetPeerProcess(bridge_.Handle());
            WaitForNotice(hello_, options_.ConnectTimeoutMs, "its hello");
            return;
        }
        if (!bridge_.WaitForExit(options_.ConnectTimeoutMs))
            throw TBridgeError("The bridge of group " + options_.Group +
                               " neither took the plug-in nor ended");
        AddLog("The bridge of group " + options_.Group + " was closing; starting a new one");
    }
    StartBridgeProcess(" -group " + QuoteArgument(options_.Group));
    // The group's bridge serves whoever joins after us: our end going away does not end it.
    bridge_.Disown();
}

DWORD TBridgeConnection::Close(DWORD waitMs) {
    // Our end going away posts CtlServerGone; the bridge unloads and exits.
    channel_.reset();
    if (!bridge_.Handle()) return 0;
    if (!options_.Group.empty()) return 0;
    if (!bridge_.WaitForExit(waitMs)) {
        AddLog("The bridge did not exit after the channel closed; ended it");
        bridge_.Kill();
    }
    return bridge_.ExitCode();
}

int32_t TBridgeConnection::OnCommand(TChannelCommand& command) {
    switch (command.Command) {
    case CtlClientHello:
        SetEvent(hello_);
        return 0;
    case CtlClientGone:
        SetEvent(gone_);
        return 0;
    case CmdLoadPluginDone:
        loadResult_ = command.Param1;
        SetEvent(loadDone_);
        return 0;
    case CmdEditor:
        if (!editorPending_) ++editorNotices_;
        SetEvent(editorDone_);
        return 0;
    }
    if (LaneOfCommand(command.Command) == 3) return services_->Serve(command);
    AddLog(FormatText("Unexpected command %.8x from the bridge", command.Command));
    return 0;
}

std::string TBridgeConnection::FailureReason(const char* what) const {
    if (bridge_.Handle() && !bridge_.Running())
        return FormatText("The bridge ended (exit code %s) while waiting for %s",
                          ExitCodeText(bridge_.ExitCode()).c_str(), what);
    if (WaitForSingleObject(gone_, 0) == WAIT_OBJECT_0)
        return FormatText("The bridge closed the channel while waiting for %s", what);
    return FormatText("The bridge did not answer %s", what);
}

// Messages other threads and processes send to this thread's windows are served while waiting:
// a plug-in whose editor sends to the host's window as it opens waits for the host's window
// thread, which is this one (posted messages stay queued for the host's own loop).
void TBridgeConnection::WaitForNotice(HANDLE notice, DWORD timeoutMs, const char* what) {
    HANDLE handles[3] = {notice, gone_, bridge_.Handle()};
    const DWORD start = GetTickCount();
    DWORD waited = WAIT_TIMEOUT;
    for (;;) {
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= timeoutMs) break;
        waited = MsgWaitForMultipleObjects(3, handles, FALSE, timeoutMs - elapsed, QS_SENDMESSAGE);
        if (waited != WAIT_OBJECT_0 + 3) break;
        MSG message;
        PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        waited = WAIT_TIMEOUT;
    }
    if (waited == WAIT_OBJECT_0) return;
    if (waited == WAIT_TIMEOUT)
        throw TBridgeError(FormatText("The bridge did not answer %s within %lu s", what,
                                      (unsigned long)((timeoutMs + 999) / 1000)));
    throw TBridgeError(FailureReason(what));
}

TBridgeConnection::TReply TBridgeConnection::Send(uint32_t command, const char* what, int32_t param1,
                                                  int32_t param2, int64_t value1, const std::string& text,
                                                  void* data, int64_t dataSize, int64_t bufferSize,
                                                  bool copyBack) {
    TReply reply;
    reply.Param1 = param1;
    reply.Param2 = param2;
    reply.Value1 = value1;
    reply.Text = text;
    if (!Channel().SendCommandFull(command, reply.Result, reply.Param1, reply.Param2, reply.Value1,
                                   reply.Value2, reply.Text, dataSize, bufferSize, data, copyBack))
        throw TBridgeError(FailureReason(what));
    return reply;
}

int32_t TBridgeConnection::PostLoadAndWait() {
    ResetEvent(loadDone_);
    if (!Channel().Connected) throw TBridgeError(FailureReason("the load request"));
    Channel().NotifyRemote(CmdLoadPlugin, 0, true);
    WaitForNotice(loadDone_, options_.LoadTimeoutMs, "the load request");
    return loadResult_;
}

void TBridgeConnection::PostEditorAndWait() {
    ResetEvent(editorDone_);
    if (!Channel().Connected) throw TBridgeError(FailureReason("the editor command"));
    editorPending_ = true;
    Channel().NotifyRemote(CmdEditor, 0, true);
    try {
        WaitForNotice(editorDone_, options_.EditorTimeoutMs, "the editor command");
    } catch (...) {
        editorPending_ = false;
        throw;
    }
    editorPending_ = false;
}

void TBridgeConnection::AddLog(const std::string& line) {
    {
        std::lock_guard<std::mutex> guard(logLock_);
        if (log_.size() < 10000) log_.push_back(line);
    }
    if (options_.OnLog) options_.OnLog(line);
}

std::vector<std::string> TBridgeConnection::Log() const {
    std::lock_guard<std::mutex> guard(logLock_);
    return log_;
}

} // namespace sidecar
