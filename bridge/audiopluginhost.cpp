#include "bridge/audiopluginhost.h"

#include <cstring>

#include "bridge/bridgeclient.h"
#include "comms/commands.h"
#include "plugmodel/baseaudioplugineditor.h"

namespace sidecar {

namespace {
int32_t FloatBits(float value) {
    int32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}
} // namespace

TAudioPluginHost::TAudioPluginHost(TBridgeClient& client) : Client(client) {
    char path[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("SIDECAR_BRIDGE_LOG", path, sizeof path);
    if (length > 0 && length < sizeof path) logFile_ = std::fopen(path, "a");
}

TAudioPluginHost::~TAudioPluginHost() {
    if (logFile_) std::fclose(logFile_);
}

void TAudioPluginHost::ParamAutomated(int index, float value) {
    Client.Channel().SendCommand(CmdHostParamAutomated, index, FloatBits(value), 0, 0, "");
}

void TAudioPluginHost::EditorResized(bool) {
    Client.EditorResized();
}

void TAudioPluginHost::StatusText(const std::string& text, bool flag) {
    Client.Channel().SendCommand(CmdHostStatus, flag ? 1 : 0, 0, 0, 0, text);
}

void TAudioPluginHost::GetTimeInfo(int, HostTimeInfo& info) {
    info = Client.TimeInfo();
}

void TAudioPluginHost::MidiOut(bool flag, const TMidiBytes& message) {
    MidiOutAt(flag, message, 0);
}

// The frame travels in the returned event's Offset, so the host can place it in its block.
void TAudioPluginHost::MidiOutAt(bool flag, const TMidiBytes& message, int32_t frame) {
    BridgeEvent event{};
    event.Midi.Offset = frame < 0 ? 0 : frame;
    event.Midi.Type = kEventMidi;
    event.Midi.Message = int32_t(message[0]) | int32_t(message[1]) << 8 | int32_t(message[2]) << 16;
    event.Midi.Flag = flag ? 1 : 0;
    Client.QueueEvent(event);
}

void TAudioPluginHost::SysExOut(int, int size, const void* data) {
    if (size < 0 || (size > 0 && !data)) return;
    int32_t result = 0;
    Client.Channel().SendData(CmdHostSysEx, result, size, size, const_cast<void*>(data), false, 0);
}

void TAudioPluginHost::Notify(int value) {
    Client.Channel().SendCommand(CmdHostNotify, value, 0, 0, 0, "");
}

int TAudioPluginHost::ConvertSongPosition(bool toSamples, int value) {
    int32_t result = 0;
    if (!Client.Channel().SendCommandEx(toSamples ? CmdHostConvertPosition : CmdHostSamplesToTicks, result,
                                        value, 0, 0, 0, ""))
        return 0;
    return result;
}

void TAudioPluginHost::Log(const std::string& text, bool, int indent) {
    if (!logFile_) return;
    std::lock_guard<std::mutex> guard(logLock_);
    if (indent < 0 && logDepth_ > 0) --logDepth_;
    std::fprintf(logFile_, "%*s%s\n", logDepth_ * 2, "", text.c_str());
    std::fflush(logFile_);
    if (indent > 0) ++logDepth_;
}

void TAudioPluginHost::NotifyChanged(int what, bool flag) {
    int32_t changed = 0;
    if (what & kChangedParams) changed |= kChangedParameters;
    if (what & kChangedPrograms) changed |= kChangedProgramsOrLatency;
    if (what & kChangedInfo) {
        Client.RefreshKeyNames();
        changed |= kChangedPluginInfo;
    }
    Client.Channel().SendCommand(CmdHostChanged, changed, flag ? 2 : 0, 0, 0, "");
}

void TAudioPluginHost::LatencyChanged() {
    Client.Channel().SendCommand(CmdHostChanged, kChangedProgramsOrLatency, 0, 0, 0, "");
}

void TAudioPluginHost::IOChanged() {
    Client.Channel().SendCommand(CmdHostChanged, kChangedInputsOutputs, 0, 0, 0, "");
}

const THostMenuItem* TAudioPluginHost::GetContextMenuItem(int paramIndex, int itemIndex) {
    int32_t result = 0, param1 = paramIndex, param2 = itemIndex;
    std::string caption;
    if (!Client.Channel().SendCommandText(CmdHostMenuItem, result, param1, param2, caption)) return nullptr;
    MenuItem.Caption = caption;
    MenuItem.Flags = param1;
    return &MenuItem;
}

void TAudioPluginHost::ExecuteContextMenuItem(int tag, int index) {
    Client.Channel().SendCommand(CmdHostMenuExecute, tag, index, 0, 0, "");
}

int TAudioPluginHost::MessageBox(const std::string& text, int style) {
    int32_t result = 0;
    if (!Client.Channel().SendCommandEx(CmdHostMessage, result, style, 0, 0, 0, text)) return 0;
    return result;
}

} // namespace sidecar
