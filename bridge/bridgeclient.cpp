#include "bridge/bridgeclient.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <mmsystem.h>

#include "comms/commands.h"
#include "plugmodel/baseaudioplugineditor.h"
#include "util/faultguard.h"
#include "util/fpu.h"
#include "util/textformat.h"

namespace sidecar {

namespace {
float FloatFromBits(int32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

int32_t BitsOfFloat(float value) {
    int32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}
} // namespace

TBridgeClient::TBridgeClient(const std::string& channelName, HWND hostWindow, TPluginFactory factory)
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
        hostProxy_->Log(text, isError, 0);
    };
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
            plugin->Faulted = true;
            hostProxy_->Log(FormatText("EXCEPTION (Idle): %s", e.what()), true, 0);
        } catch (const std::exception& e) {
            hostProxy_->Log(FormatText("EXCEPTION (Idle): %s", e.what()), true, 0);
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
        if (TBaseAudioPlugin* plugin = plugin_.load()) plugin->Faulted = true;
        hostProxy_->Log(FormatText("EXCEPTION (ShareCommand %.8x): %s", command.Command, e.what()), true, 0);
    } catch (const std::exception& e) {
        hostProxy_->Log(FormatText("EXCEPTION (ShareCommand %.8x): %s", command.Command, e.what()), true, 0);
    } catch (...) {
        hostProxy_->Log(FormatText("EXCEPTION (ShareCommand %.8x): unknown exception", command.Command), true,
                        0);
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
    case CmdRefreshInfo:
        RequirePlugin();
        if (command.Param1 & kRefreshParameters) RefreshParams();
        if (command.Param1 & kRefreshPrograms) RefreshPrograms();
        if (command.Param1 & kRefreshPins) RefreshPins();
        if (command.Param1 & kRefreshEventBuses) RefreshEventBuses();
        break;
    case CmdSaveState:
        SaveState(command.Param1, result);
        break;
    case CmdFetchState:
        FetchState(command);
        break;
    case CmdLoadState:
        LoadState(command);
        break;
    case CmdSetActive:
        SetActive(command);
        break;
    case CmdReset:
        RequirePlugin().Reset();
        break;
    case CmdSetProgram:
        RequirePlugin().SetProgram(command.Param1, false);
        break;
    case CmdRenameProgram:
        RequirePlugin().RenameProgram(command.Param1, command.Text, true);
        break;
    case CmdSetOptions: {
        TBaseAudioPlugin& plugin = RequirePlugin();
        plugin.SetOptions(command.Param1, command.Param2);
        int supported = 0, values = 0;
        plugin.GetOptions(supported, values);
        command.Param1 = supported;
        command.Param2 = values;
        break;
    }
    case CmdPluginAnswers: {
        std::string answers = RequirePlugin().OwnAnswers();
        if (!command.Data || command.DataSize <= 0) break;
        size_t length = std::min(answers.size(), size_t(command.DataSize - 1));
        std::memcpy(command.Data, answers.data(), length);
        command.Data[length] = 0;
        result = int32_t(length);
        break;
    }
    case CmdSetParam: {
        TBaseAudioPlugin& plugin = RequirePlugin();
        plugin.SetParamValue(command.Param1, (command.Value1 & 1) != 0, FloatFromBits(command.Param2),
                             (command.Value1 & 2) != 0);
        result = BitsOfFloat(plugin.GetParamValue(command.Param1, false));
        break;
    }
    case CmdProcess:
        ProcessAudio(command);
        break;
    case CtlServerGone:
        Disconnected();
        break;
    case CmdLoadPlugin: {
        LoadRequest* request = LoadArea();
        result = request && LoadPlugin(*request) ? 1 : 0;
        break;
    }
    case CmdEditor:
        HandleEditorCommand();
        break;
    default:
        break;
    }
}

void TBridgeClient::SaveState(int32_t what, int32_t& result) {
    TBaseAudioPlugin& plugin = RequirePlugin();
    stateBuffer_.Clear();
    if (what == 0)
        plugin.SaveLoadState(stateBuffer_, true);
    else if (what == 1)
        plugin.SavePreset(stateBuffer_, true);
    else if (what == 2)
        plugin.SavePreset(stateBuffer_, false);
    int64_t size = stateBuffer_.Size();
    // Result is 32-bit: a larger state cannot be fetched through it.
    if (size > INT32_MAX) throw std::runtime_error("The saved state is larger than 2 GB");
    result = int32_t(size);
}

void TBridgeClient::FetchState(TChannelCommand& command) {
    if (!command.Data || command.DataSize < 8) throw std::runtime_error("Fetch request without a count");
    int64_t requested = 0;
    std::memcpy(&requested, command.Data, sizeof requested);
    int64_t count = int64_t(uint32_t(requested & 0xFFFFFFFF));
    // Only what the buffer holds, and only what fits in the lane after the count.
    if (count > command.DataCapacity - 8) count = command.DataCapacity - 8;
    stateBuffer_.SetPosition(0);
    stateBuffer_.Read(command.Data + 8, count);
    stateBuffer_.Clear();
}

void TBridgeClient::LoadState(TChannelCommand& command) {
    TBaseAudioPlugin& plugin = RequirePlugin();
    if (!command.Data || command.DataSize < 8) throw std::runtime_error("Load request without a count");
    int64_t count = 0;
    std::memcpy(&count, command.Data, sizeof count);
    if (count < 0 || count > command.DataSize - 8)
        throw std::runtime_error(FormatText("State of %lld bytes does not fit the %lld-byte payload",
                                            (long long)count, (long long)command.DataSize));
    stateBuffer_.Clear();
    stateBuffer_.WriteBuffer(command.Data + 8, count);
    stateBuffer_.SetPosition(0);
    try {
        if (command.Param1 == 0)
            plugin.SaveLoadState(stateBuffer_, false);
        else if (command.Param1 == 3)
            plugin.LoadPreset(stateBuffer_, (command.Param2 & kLoadStateOwnSave)
                                                ? TBaseAudioPlugin::TPresetSource::OwnSave
                                                : TBaseAudioPlugin::TPresetSource::File);
    } catch (...) {
        stateBuffer_.Clear();
        ResetFpuState();
        throw;
    }
    stateBuffer_.Clear();
    ResetFpuState();
    if (command.Param1 == 0 || command.Param1 == 3) command.Value2 = kStateLoaded;
}

void TBridgeClient::SetActive(TChannelCommand& command) {
    TBaseAudioPlugin& plugin = RequirePlugin();
    if (command.Param1 == 1) {
        if (!command.Data || command.DataSize < int64_t(sizeof(ProcessSettings)))
            throw std::runtime_error("Activation without process settings");
        ProcessSettings settings;
        std::memcpy(&settings, command.Data, sizeof settings);
        ApplySettings(settings);
        std::vector<TPinBuffer> inputs, outputs;
        plugin.CopyPinStates(inputs, outputs);
        ApplyConnections(settings, inputs, outputs);
        plugin.SetActive(true);
    } else {
        plugin.SetActive(false);
    }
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
