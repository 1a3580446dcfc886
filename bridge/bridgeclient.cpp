#include "bridge/bridgeclient.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <mmsystem.h>

#include "comms/commands.h"
#include "comms/requestset.h"
#include "plugmodel/baseaudioplugineditor.h"
#include "util/faultguard.h"
#include "util/fpu.h"
#include "util/textformat.h"

namespace sidecar {

TBridgeClient::TBridgeClient(const std::string& channelName, HWND hostWindow, TPluginFactory factory,
                             TAudioLaneGroup* audioLanes, bool heartbeatFromOwner)
    : factory_(std::move(factory)) {
    // The queue's memory is taken once: MidiOut may come from the audio thread.
    queuedEvents_.reserve(kMaxReturnedEvents);
    hostProxy_ = std::make_unique<TAudioPluginHost>(*this);
    TChannelEvents events;
    events.OnCommand = [this](TSharedMemoryIntf& sender, TChannelCommand& command) {
        return ShareCommand(sender, command);
    };
    events.OnDisconnect = [this](TSharedMemoryIntf&) { Disconnected(); };
    events.OnLog = [this](TSharedMemoryIntf&, const std::string& text, bool isError) {
        hostProxy_->Log(text, isError ? TLogLine::Trace : TLogLine::Notice, 0);
    };
    events.AudioLanes = audioLanes;
    events.HeartbeatFromOwner = heartbeatFromOwner;
    channel_ = std::make_unique<TSharedMemoryIntf>(channelName, std::move(events), hostWindow);
    channel_->IdleTimeout = kIdleTimeout;
}

TBridgeClient::~TBridgeClient() {
    // The plug-in goes first, so that it can still call back over the open channel.
    plugin_ = nullptr;
    try {
        ownedPlugin_.reset();
    } catch (...) {
    }
    channel_.reset();
    hostProxy_.reset();
}

void TBridgeClient::Disconnected() {
    if (OnDisconnected) OnDisconnected();
}

TBaseAudioPlugin& TBridgeClient::RequirePlugin() {
    TBaseAudioPlugin* plugin = plugin_.load();
    if (!plugin) throw std::runtime_error("No plug-in is loaded");
    return *plugin;
}

HostTimeInfo TBridgeClient::TimeInfo() {
    std::lock_guard<std::mutex> guard(timeInfoLock_);
    return timeInfo_;
}

int TBridgeClient::QueuedEventCount() {
    std::lock_guard<std::mutex> guard(eventLock_);
    return int(queuedEvents_.size());
}

void TBridgeClient::Tick() {
    if (TBaseAudioPlugin* plugin = plugin_.load()) {
        try {
            GuardedCall([&] { plugin->Idle(); });
        } catch (const TPluginFault& e) {
            plugin->MarkFaulted();
            hostProxy_->Log(FormatText("EXCEPTION (Idle): %s", e.what()), TLogLine::Trace, 0);
        } catch (const std::exception& e) {
            hostProxy_->Log(FormatText("EXCEPTION (Idle): %s", e.what()), TLogLine::Trace, 0);
        }
    }
}

void TBridgeClient::QueueEvent(const BridgeEvent& event) {
    std::lock_guard<std::mutex> guard(eventLock_);
    if (queuedEvents_.size() >= size_t(kMaxReturnedEvents)) return;
    queuedEvents_.push_back(event);
}

int32_t TBridgeClient::ShareCommand(TSharedMemoryIntf&, TChannelCommand& command) {
    int32_t result = 0;
    try {
        // A fault inside plug-in code anywhere below becomes an exception here. Wrappers that
        // must recover in a particular way guard their own calls more closely.
        GuardedCall([&] { Dispatch(command, result); });
    } catch (const TPluginFault& e) {
        if (TBaseAudioPlugin* plugin = plugin_.load()) plugin->MarkFaulted();
        hostProxy_->Log(FormatText("EXCEPTION (ShareCommand %.8x): %s", command.Command, e.what()),
                        TLogLine::Trace, 0);
    } catch (const std::exception& e) {
        hostProxy_->Log(FormatText("EXCEPTION (ShareCommand %.8x): %s", command.Command, e.what()),
                        TLogLine::Trace, 0);
    } catch (...) {
        hostProxy_->Log(FormatText("EXCEPTION (ShareCommand %.8x): unknown exception", command.Command),
                        TLogLine::Trace, 0);
    }
    // The host hears how a load or an editor command ended only now, after a fault of it is in the
    // log: a load that raised has failed too.
    if (command.Command == CmdLoadPlugin)
        channel_->NotifyRemote(CmdLoadPluginDone, result == 1 ? 1 : 0, true);
    if (command.Command == CmdEditor && editorAnswerDue_.exchange(false))
        channel_->NotifyRemote(CmdEditor, 0, true);
    return result;
}

void TBridgeClient::Dispatch(TChannelCommand& command, int32_t& result) {
    switch (command.Command) {
    case CtlServerGone:
        Disconnected();
        return;
    case CmdLoadPlugin: {
        LoadRequest* request = LoadArea();
        result = request && LoadPlugin(*request) ? 1 : 0;
        return;
    }
    case CmdEditor:
        HandleEditorCommand();
        return;
    default:
        // Every request but the fetch of what was saved needs the plug-in, and says so before its
        // payload is read; codes of no request are answered with nothing done.
        if (TBridgeRequests::Contains(command.Command) && command.Command != TFetchStateRequest::kCommand)
            RequirePlugin();
        TBridgeRequests::Serve(
            command, [this](const auto& request) { return Answer(request); }, result);
        return;
    }
}

TNoReply TBridgeClient::Answer(const TRefreshInfoRequest& request) {
    RequirePlugin();
    if (request.Parts & kRefreshParameters) RefreshParams();
    if (request.Parts & kRefreshPrograms) RefreshPrograms();
    if (request.Parts & kRefreshPins) RefreshPins();
    if (request.Parts & kRefreshEventBuses) RefreshEventBuses();
    return {};
}

TSaveStateRequest::TReply TBridgeClient::Answer(const TSaveStateRequest& request) {
    TBaseAudioPlugin& plugin = RequirePlugin();
    stateBuffer_.Clear();
    if (request.What == kStatePlugin)
        plugin.SaveLoadState(stateBuffer_, TBaseAudioPlugin::TStateDirection::Save);
    else if (request.What == kStateProgramPreset)
        plugin.SavePreset(stateBuffer_, TBaseAudioPlugin::TPresetScope::Program);
    else if (request.What == kStateBankPreset)
        plugin.SavePreset(stateBuffer_, TBaseAudioPlugin::TPresetScope::Bank);
    int64_t size = stateBuffer_.Size();
    // Result is 32-bit: a larger state cannot be fetched through it.
    if (size > INT32_MAX) throw std::runtime_error("The saved state is larger than 2 GB");
    return {int32_t(size)};
}

TNoReply TBridgeClient::Answer(const TFetchStateRequest& request) {
    // Only what the buffer holds, and only what fits in the lane after the count.
    int64_t count = std::min(request.Count, request.RoomSize);
    stateBuffer_.SetPosition(0);
    stateBuffer_.Read(request.Room, count);
    stateBuffer_.Clear();
    return {};
}

TLoadStateRequest::TReply TBridgeClient::Answer(const TLoadStateRequest& request) {
    TBaseAudioPlugin& plugin = RequirePlugin();
    stateBuffer_.Clear();
    stateBuffer_.WriteBuffer(request.State, request.StateSize);
    stateBuffer_.SetPosition(0);
    try {
        if (request.What == kStatePlugin)
            plugin.SaveLoadState(stateBuffer_, TBaseAudioPlugin::TStateDirection::Load);
        else if (request.What == kStatePresetData)
            plugin.LoadPreset(stateBuffer_, request.OwnSave ? TBaseAudioPlugin::TPresetSource::OwnSave
                                                            : TBaseAudioPlugin::TPresetSource::File);
    } catch (...) {
        stateBuffer_.Clear();
        ResetFpuState();
        throw;
    }
    stateBuffer_.Clear();
    ResetFpuState();
    return {request.What == kStatePlugin || request.What == kStatePresetData};
}

TNoReply TBridgeClient::Answer(const TSetActiveRequest& request) {
    TBaseAudioPlugin& plugin = RequirePlugin();
    if (!request.Activate) {
        plugin.SetActive(false);
        return {};
    }
    ApplySettings(request.Settings);
    std::vector<TPinBuffer> inputs, outputs;
    plugin.CopyPinStates(inputs, outputs);
    ApplyConnections(request.Settings, inputs, outputs);
    plugin.SetActive(true);
    return {};
}

TNoReply TBridgeClient::Answer(const TResetRequest&) {
    RequirePlugin().Reset();
    return {};
}

TNoReply TBridgeClient::Answer(const TSetProgramRequest& request) {
    RequirePlugin().SetProgram(request.Index);
    return {};
}

TRenameProgramRequest::TReply TBridgeClient::Answer(const TRenameProgramRequest& request) {
    std::string name = request.Name;
    RequirePlugin().RenameProgram(request.Index, name, true);
    return {name};
}

TSetOptionsRequest::TReply TBridgeClient::Answer(const TSetOptionsRequest& request) {
    TBaseAudioPlugin& plugin = RequirePlugin();
    plugin.SetOptions(request.Mask, request.Values);
    TSetOptionsRequest::TReply reply;
    plugin.GetOptions(reply.Supported, reply.Values);
    return reply;
}

TSetParamRequest::TReply TBridgeClient::Answer(const TSetParamRequest& request) {
    TBaseAudioPlugin& plugin = RequirePlugin();
    plugin.SetParamValue(request.Index, request.RefreshEditors, request.Value, request.NotifyHost);
    return {plugin.GetParamValue(request.Index)};
}

TPluginAnswersRequest::TReply TBridgeClient::Answer(const TPluginAnswersRequest& request) {
    std::string answers = RequirePlugin().OwnAnswers();
    if (!request.Room) return {};
    size_t length = std::min(answers.size(), size_t(request.RoomSize - 1));
    std::memcpy(request.Room, answers.data(), length);
    request.Room[length] = 0;
    return {int32_t(length)};
}

void TBridgeClient::HandleEditorCommand() {
    ChannelHeader* header = channel_->Header();
    if (!header) throw std::runtime_error("The channel has no header");
    TBaseAudioPlugin& plugin = RequirePlugin();
    TBaseAudioPluginEditor* editor = plugin.Editor(0);
    if (!editor) throw std::runtime_error("The plug-in has no editor");
    // Whatever goes wrong from here, the host learns where the editor stands rather than waiting
    // for a notice that never comes; ShareCommand reports a fault, then answers.
    editorAnswerDue_ = true;
    if (header->EditorParent == 0) {
        editor->Close();
        header->EditorWindow = 0;
    } else {
        struct DepthGuard {
            std::atomic<int>& depth;
            explicit DepthGuard(std::atomic<int>& d) : depth(d) { ++depth; }
            ~DepthGuard() { --depth; }
        } depth(EditorCallDepth);
        try {
            OpenEditorFromHeader(*editor, *header);
        } catch (...) {
            header->EditorWindow = 0;
            header->EditorWidth = 0;
            header->EditorHeight = 0;
            ResetFpuState();
            throw;
        }
    }
    ResetFpuState();
}

// Positions beyond a window's reach and parents that are no window are refused before the plug-in
// hears of them.
void TBridgeClient::OpenEditorFromHeader(TBaseAudioPluginEditor& editor, ChannelHeader& header) {
    constexpr int64_t kMaxPosition = 32767;
    int64_t left = header.EditorLeft, top = header.EditorTop;
    HWND parent = reinterpret_cast<HWND>(intptr_t(header.EditorParent));
    if (intptr_t(parent) != header.EditorParent || !IsWindow(parent))
        throw std::runtime_error("The editor's parent is not a window");
    if (left < -kMaxPosition || left > kMaxPosition || top < -kMaxPosition || top > kMaxPosition)
        throw std::runtime_error("The editor's position is out of range");
    editor.Open(0, parent, int(left), int(top));
    editor.UpdateSize();
    header.EditorWidth = editor.Width;
    header.EditorHeight = editor.Height;
    header.EditorWindow = int64_t(intptr_t(editor.GetWindowHandle()));
}

void TBridgeClient::EditorResized() {
    if (EditorCallDepth > 0) return;
    TBaseAudioPlugin* plugin = plugin_.load();
    ChannelHeader* header = channel_->Header();
    TBaseAudioPluginEditor* editor = plugin ? plugin->Editor(0) : nullptr;
    if (!editor || !header) return;
    header->EditorWidth = editor->Width;
    header->EditorHeight = editor->Height;
    channel_->NotifyRemote(CmdEditor, 0, true);
}

} // namespace sidecar
