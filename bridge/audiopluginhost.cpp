#include "bridge/audiopluginhost.h"

#include <cstring>

#include "bridge/bridgeclient.h"
#include "comms/commands.h"
#include "comms/requestset.h"
#include "plugmodel/baseaudioplugineditor.h"

namespace sidecar {

TAudioPluginHost::TAudioPluginHost(TBridgeClient& client) : Client(client) {
    char path[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("SIDECAR_BRIDGE_LOG", path, sizeof path);
    if (length > 0 && length < sizeof path) logFile_ = std::fopen(path, "a");
}

TAudioPluginHost::~TAudioPluginHost() {
    if (logFile_) std::fclose(logFile_);
}

void TAudioPluginHost::ParamAutomated(int index, float value) {
    SendRequest(Client.Channel(), THostParamAutomatedRequest{index, value});
}

void TAudioPluginHost::EditorResized(TEditorChange) {
    Client.EditorResized();
}

void TAudioPluginHost::StatusText(const std::string& text, TStatusKind kind) {
    SendRequest(Client.Channel(), THostStatusRequest{text, kind == TStatusKind::Progress});
}

void TAudioPluginHost::GetTimeInfo(int, HostTimeInfo& info) {
    info = Client.TimeInfo();
}

void TAudioPluginHost::MidiOut(TMidiOrigin origin, const TMidiBytes& message) {
    MidiOutAt(origin, message, 0);
}

// The frame travels in the returned event's Offset, so the host can place it in its block.
void TAudioPluginHost::MidiOutAt(TMidiOrigin origin, const TMidiBytes& message, int32_t frame) {
    BridgeEvent event{};
    event.Midi.Offset = frame < 0 ? 0 : frame;
    event.Midi.Type = kEventMidi;
    event.Midi.Message = int32_t(message[0]) | int32_t(message[1]) << 8 | int32_t(message[2]) << 16;
    event.Midi.Flag = origin == TMidiOrigin::Live ? 1 : 0;
    Client.QueueEvent(event);
}

void TAudioPluginHost::SysExOut(int, int size, const void* data) {
    if (size < 0 || (size > 0 && !data)) return;
    SendRequest(Client.Channel(), THostSysExRequest{static_cast<const uint8_t*>(data), size});
}

void TAudioPluginHost::Notify(int value) {
    SendRequest(Client.Channel(), THostNotifyRequest{value});
}

int TAudioPluginHost::ConvertSongPosition(bool toSamples, int value) {
    if (toSamples) {
        THostConvertPositionRequest request{value};
        THostConvertPositionRequest::TReply reply;
        return SendRequest(Client.Channel(), request, reply) ? reply.Samples : 0;
    }
    THostSamplesToTicksRequest request{value};
    THostSamplesToTicksRequest::TReply reply;
    return SendRequest(Client.Channel(), request, reply) ? reply.Ticks : 0;
}

void TAudioPluginHost::Log(const std::string& text, TLogLine, int indent) {
    if (!logFile_) return;
    std::lock_guard<std::mutex> guard(logLock_);
    if (indent < 0 && logDepth_ > 0) --logDepth_;
    std::fprintf(logFile_, "%*s%s\n", logDepth_ * 2, "", text.c_str());
    std::fflush(logFile_);
    if (indent > 0) ++logDepth_;
}

void TAudioPluginHost::NotifyChanged(int what, TChangeSource source) {
    int32_t changed = 0;
    if (what & kChangedParams) changed |= kChangedParameters;
    if (what & kChangedPrograms) changed |= kChangedProgramsOrLatency;
    if (what & kChangedInfo) {
        Client.RefreshKeyNames();
        changed |= kChangedPluginInfo;
    }
    SendRequest(Client.Channel(), THostChangedRequest{changed, source == TChangeSource::Plugin});
}

void TAudioPluginHost::LatencyChanged() {
    SendRequest(Client.Channel(), THostChangedRequest{kChangedProgramsOrLatency, false});
}

void TAudioPluginHost::IOChanged() {
    SendRequest(Client.Channel(), THostChangedRequest{kChangedInputsOutputs, false});
}

const THostMenuItem* TAudioPluginHost::GetContextMenuItem(int paramIndex, int itemIndex) {
    THostMenuItemRequest request{paramIndex, itemIndex};
    THostMenuItemRequest::TReply reply;
    if (!SendRequest(Client.Channel(), request, reply)) return nullptr;
    MenuItem.Caption = reply.Caption;
    MenuItem.Flags = reply.Flags;
    return &MenuItem;
}

void TAudioPluginHost::ExecuteContextMenuItem(int tag, int index) {
    SendRequest(Client.Channel(), THostMenuExecuteRequest{tag, index});
}

int TAudioPluginHost::MessageBox(const std::string& text, int style) {
    THostMessageRequest request{text, style};
    THostMessageRequest::TReply reply;
    return SendRequest(Client.Channel(), request, reply) ? reply.Answer : 0;
}

} // namespace sidecar
