// The plug-in description block in lane 1: what the host reads after a load and after
// CmdRefreshInfo. Counts are clamped to the block's capacity; texts fill at most their field.
#include <algorithm>
#include <cstring>

#include "bridge/bridgeclient.h"

namespace sidecar {

namespace {
// A text fills at most its whole field and ends with a zero byte when it is shorter.
template <size_t N> void FillField(char (&field)[N], const std::string& text) {
    size_t length = std::min(text.size(), N);
    std::memcpy(field, text.data(), length);
    if (length < N) field[length] = '\0';
}

int Clamp(int count, int capacity) {
    return std::max(0, std::min(count, capacity));
}

int32_t CopyPins(const std::vector<PinInfo>& pins, int capacity, PinInfo* records) {
    int count = Clamp(int(pins.size()), capacity);
    std::memcpy(records, pins.data(), size_t(count) * sizeof(PinInfo));
    return count;
}
} // namespace

// Callers hold lane 1's mapping (TLaneMappingUse): the block is written from the window thread and
// plug-in threads, beside the lane's own thread, and a plug-in may pump messages meanwhile.
PluginInfoBlock* TBridgeClient::InfoBlock() {
    TShare& lane = channel_->Lane(1);
    if (!lane.HasMapping() || lane.MappedSize() < int64_t(sizeof(PluginInfoBlock))) return nullptr;
    return reinterpret_cast<PluginInfoBlock*>(lane.View());
}

LoadRequest* TBridgeClient::LoadArea() {
    TShare& lane = channel_->Lane(5);
    if (!lane.HasMapping() || lane.MappedSize() < int64_t(sizeof(LoadRequest))) return nullptr;
    return reinterpret_cast<LoadRequest*>(lane.View());
}

void TBridgeClient::RefreshKeyNames() {
    TLaneMappingUse use(channel_->Lane(1));
    PluginInfoBlock* block = InfoBlock();
    TBaseAudioPlugin* plugin = plugin_.load();
    if (!block || !plugin) return;
    for (int key = 0; key < kMidiKeyCount; ++key)
        FillField(block->MidiKeyNames[key], plugin->GetMidiKeyName(key));
}

void TBridgeClient::RefreshParams() {
    TLaneMappingUse use(channel_->Lane(1));
    PluginInfoBlock* block = InfoBlock();
    TBaseAudioPlugin& plugin = RequirePlugin();
    if (!block) return;
    int count = Clamp(plugin.GetParamCount(), kMaxParams);
    block->ParamCount = count;
    for (int i = 0; i < count; ++i) {
        ParamInfo& info = block->Params[i];
        FillField(info.Name, plugin.GetParamName(i));
        FillField(info.Label, plugin.GetParamLabel(i));
        FillField(info.Display, plugin.GetParamDisplay(i));
        info.Value = plugin.GetParamValue(i);
    }
}

void TBridgeClient::RefreshPrograms() {
    TLaneMappingUse use(channel_->Lane(1));
    PluginInfoBlock* block = InfoBlock();
    TBaseAudioPlugin& plugin = RequirePlugin();
    if (!block) return;
    int count = Clamp(plugin.GetProgramCount(), kMaxPrograms);
    block->ProgramCount = count;
    block->CurrentProgram = plugin.GetCurrentProgram();
    for (int i = 0; i < count; ++i)
        FillField(block->ProgramNames[i], plugin.GetProgramName(i));
}

void TBridgeClient::RefreshPins() {
    TLaneMappingUse use(channel_->Lane(1));
    PluginInfoBlock* block = InfoBlock();
    TBaseAudioPlugin& plugin = RequirePlugin();
    if (!block) return;
    std::vector<PinInfo> inputs, outputs;
    plugin.CopyPinTables(inputs, outputs);
    block->InputCount = CopyPins(inputs, kMaxPins, block->InputPins);
    block->OutputCount = CopyPins(outputs, kMaxPins, block->OutputPins);
    // The latency changes with the pins or on its own, and the host hears of both by the same
    // notices; it reads the new value here (the fixed part is written once, at the load).
    block->Latency = plugin.GetLatency();
}

void TBridgeClient::RefreshEventBuses() {
    TLaneMappingUse use(channel_->Lane(1));
    PluginInfoBlock* block = InfoBlock();
    TBaseAudioPlugin& plugin = RequirePlugin();
    if (!block) return;
    std::vector<PinInfo> inputs, outputs;
    plugin.CopyEventBuses(inputs, outputs);
    block->EventInputCount = CopyPins(inputs, kMaxEventBuses, block->EventInputs);
    block->EventOutputCount = CopyPins(outputs, kMaxEventBuses, block->EventOutputs);
}

void TBridgeClient::WriteDescription() {
    TLaneMappingUse use(channel_->Lane(1));
    PluginInfoBlock* block = InfoBlock();
    TBaseAudioPlugin& plugin = RequirePlugin();
    if (!block) return;
    FillField(block->DisplayName, plugin.GetDisplayName());
    FillField(block->Vendor, plugin.GetVendor());
    FillField(block->VendorUrl, plugin.GetVendorUrl());
    FillField(block->VendorEmail, plugin.GetVendorEmail());
    FillField(block->VersionText, plugin.GetVersionText());
    FillField(block->Category, plugin.GetCategory());
    block->Flags = plugin.GetFlags();
    block->Latency = plugin.GetLatency();
    block->UniqueId = plugin.GetUniqueId();
    block->HasEditor = plugin.OffersEditor() ? 1 : 0;
    block->IsSynth = plugin.IsSynthPlugin() ? 1 : 0;
    block->ReceivesMidi = plugin.TakesMidi() ? 1 : 0;
}

void TBridgeClient::WriteShellEntries(LoadRequest& request) {
    TBaseAudioPlugin& plugin = RequirePlugin();
    int count = Clamp(plugin.GetShellPlugins().Count(), kMaxShellEntries);
    request.ShellCount = count;
    for (int i = 0; i < count; ++i) {
        const TShellPluginInfo* item = plugin.GetShellPlugins().Items(i);
        ShellEntry& entry = request.Shells[i];
        std::memset(&entry, 0, sizeof entry);
        if (!item) continue;
        entry.PluginType = item->PluginType;
        entry.UniqueId = item->UniqueId;
        FillField(entry.Name, item->Name);
        std::memcpy(entry.ClassId, item->ClassId.data(), sizeof entry.ClassId);
    }
}

} // namespace sidecar
