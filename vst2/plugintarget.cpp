#include "vst2/plugintarget.h"

#include <cstring>

#include "vst2/vstplugin.h"

namespace sidecar::vst2 {

// The state format names the options it stores by the plug-in model's indexes.
static_assert(int(vst2::kOptionCycle) == int(sidecar::kOptionCycle) &&
              int(vst2::kOptionNoBackups) == int(sidecar::kOptionNoBackups) &&
              int(vst2::kOptionProgramCheck) == int(sidecar::kOptionProgramCheck));

namespace {
constexpr size_t kVst1NameField = 64; // the buffer VST 1.x plug-ins were given for their name
} // namespace

bool AskLoadPresetWithoutId() {
    // The bridge's own question, not the host's: the answer decides inside this one command.
    return MessageBoxA(nullptr, "This preset has an invalid ID. Do you want to try to load it anyway?",
                       "Load preset", MB_YESNO | MB_ICONQUESTION | MB_TASKMODAL) == IDYES;
}

bool TVst2PluginTarget::UsesChunks() {
    return plugin_.Effect && (plugin_.Effect->flags & effFlagsProgramChunks) != 0;
}

int TVst2PluginTarget::ParamCount() {
    return plugin_.Effect ? plugin_.Effect->numParams : 0;
}

int TVst2PluginTarget::ProgramCount() {
    return plugin_.Effect ? plugin_.Effect->numPrograms : 0;
}

int TVst2PluginTarget::CurrentProgram() {
    return plugin_.GetCurrentProgram();
}

void TVst2PluginTarget::SwitchProgram(int index) {
    plugin_.SwitchProgram(index);
}

std::string TVst2PluginTarget::GetProgramName(int index) {
    return plugin_.GetProgramName(index);
}

void TVst2PluginTarget::WriteProgramName(int index, const std::string& name) {
    plugin_.WriteProgramName(index, name, false);
}

float TVst2PluginTarget::GetParamValue(int index) {
    return plugin_.GetParamValue(index);
}

void TVst2PluginTarget::SetParamValue(int index, bool refreshEditors, float value, bool notify) {
    plugin_.SetParamValue(index, refreshEditors, value, notify);
}

int32_t TVst2PluginTarget::GetChunk(bool bank, const void** data) {
    void* chunk = nullptr;
    int32_t size = int32_t(plugin_.Dispatch(effGetChunk, bank ? 0 : 1, 0, &chunk));
    *data = chunk;
    return size;
}

void TVst2PluginTarget::SetChunk(bool bank, const void* data, int32_t size) {
    plugin_.Dispatch(effSetChunk, bank ? 0 : 1, size, const_cast<void*>(data));
}

bool TVst2PluginTarget::IsVst1() {
    return plugin_.IsVst1;
}

std::string TVst2PluginTarget::DisplayName() {
    return plugin_.DisplayName;
}

bool TVst2PluginTarget::GetOption(int index) {
    return plugin_.GetOption(index);
}

void TVst2PluginTarget::SetOption(int index, bool value) {
    plugin_.SetOption(index, value);
}

std::string TVst2PluginTarget::ReadCurrentProgramName() {
    char buffer[TVSTPlugin::kTextRoom] = {};
    plugin_.Dispatch(effGetProgramName, 0, 0, buffer);
    return std::string(buffer, strnlen(buffer, kVst1NameField - 1));
}

void TVst2PluginTarget::BeginSetProgram() {
    plugin_.Dispatch(effBeginSetProgram);
}

void TVst2PluginTarget::EndSetProgram() {
    plugin_.Dispatch(effEndSetProgram);
}

void TVst2PluginTarget::BeginChunkSave() {
    plugin_.DisplayUpdatePending = false;
    plugin_.InChunkSave = true;
}

void TVst2PluginTarget::EndChunkSave() {
    plugin_.InChunkSave = false;
    RunPendingDisplayUpdate();
}

void TVst2PluginTarget::BeginLoading() {
    plugin_.Loading = true;
    plugin_.DisplayUpdatePending = false;
}

void TVst2PluginTarget::EndLoading() {
    plugin_.Loading = false;
    RunPendingDisplayUpdate();
}

void TVst2PluginTarget::RunPendingDisplayUpdate() {
    if (plugin_.DisplayUpdatePending.exchange(false)) plugin_.UpdateDisplay();
}

void TVst2PluginTarget::LogTrace(const std::string& text, int indent) {
    plugin_.HostLog(text, TLogLine::Trace, indent);
}

void TVst2PluginTarget::NotifyProgramsChanged() {
    plugin_.HostNotifyChanged(kChangedPrograms, TChangeSource::Plugin);
}

void TVst2PluginTarget::ShowMessage(const std::string& text, int style) {
    plugin_.Host->MessageBox(text, style);
}

void TVst2PluginTarget::ShowCrashAdvice(const std::string& text) {
    plugin_.ShowCrashAdvice(text);
}

bool TVst2PluginTarget::CheckPresetId(int32_t id) {
    if (id == 0) return (acceptWithoutId_ && plugin_.UniqueId == 0) || AskLoadPresetWithoutId();
    return id == plugin_.UniqueId;
}

void TVst2PluginTarget::ShowPresetWarning(const std::string& text) {
    plugin_.HostStatusText(text, TStatusKind::Warning);
}

} // namespace sidecar::vst2
