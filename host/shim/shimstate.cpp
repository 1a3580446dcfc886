// State that projects keep. A VST 2 plug-in's chunk travels inside the program or bank preset the
// bridge saves and loads (the FXP/FXB records), so the host gets exactly the bytes the plug-in
// itself gives, and effFlagsProgramChunks is set only for plug-ins that keep chunks: hosts save
// the others' programs and parameters themselves, as they would with the plug-in loaded directly.
// VST 3 and DirectX plug-ins have no VST 2 chunk: their state goes as the bridge saves it.
#include <algorithm>
#include <cstring>

#include "comms/commands.h"
#include "comms/wirerecords.h"
#include "host/shim/shimplugin.h"

namespace sidecar::shim {

namespace {

constexpr uint32_t kPresetMagic = 0x43636E4B;       // 'CcnK'
constexpr uint32_t kProgramChunkMagic = 0x46504368; // 'FPCh'
constexpr uint32_t kBankChunkMagic = 0x46424368;    // 'FBCh'
constexpr size_t kProgramChunkAt = 60;              // fxProgram: chunk size at 56, chunk at 60
constexpr size_t kBankChunkAt = 160;                // fxBank: chunk size at 156, chunk at 160
constexpr size_t kProgramNameField = 28;

uint32_t ReadBig(const std::vector<uint8_t>& bytes, size_t at) {
    if (at + 4 > bytes.size()) return 0;
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 |
           uint32_t(bytes[at + 3]);
}

void WriteBig(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    bytes[at] = uint8_t(value >> 24);
    bytes[at + 1] = uint8_t(value >> 16);
    bytes[at + 2] = uint8_t(value >> 8);
    bytes[at + 3] = uint8_t(value);
}

bool IsVst2(int32_t type) {
    return type == kTypeVst2 || type == kTypeVst2Alt;
}

} // namespace

bool TShimPlugin::ProbeChunks() {
    programChunks_ = !IsVst2(toLoad_.PluginType);
    if (!IsVst2(toLoad_.PluginType) || description_.ProgramNames.empty()) return programChunks_;
    try {
        std::vector<uint8_t> bank = bridge_->SaveState(kStateBankPreset);
        if (ReadBig(bank, 0) != kPresetMagic) return false;
        programChunks_ = ReadBig(bank, 8) == kBankChunkMagic;
        pluginVersion_ = int32_t(ReadBig(bank, 20));
    } catch (const std::exception& e) {
        reporter_.Report(displayName_ + ": the plug-in's bank could not be read: " + e.what());
    }
    return programChunks_;
}

VstIntPtr TShimPlugin::GetChunk(bool program, void** data) {
    if (!data || !programChunks_) return 0;
    *data = nullptr;
    if (Alive()) {
        FlushParameters();
        if (!IsVst2(toLoad_.PluginType)) {
            chunk_ = bridge_->SaveState(kStatePlugin);
        } else {
            std::vector<uint8_t> preset =
                bridge_->SaveState(program ? kStateProgramPreset : kStateBankPreset);
            size_t at = program ? kProgramChunkAt : kBankChunkAt;
            uint32_t magic = ReadBig(preset, 8);
            uint32_t size = ReadBig(preset, at - 4);
            if (ReadBig(preset, 0) != kPresetMagic ||
                magic != (program ? kProgramChunkMagic : kBankChunkMagic) ||
                size > preset.size() - std::min(preset.size(), at))
                return 0;
            chunk_.assign(preset.begin() + long(at), preset.begin() + long(at + size));
        }
    }
    // A bridge that failed: the chunk last handed out is the best answer there is.
    if (chunk_.empty()) return 0;
    *data = chunk_.data();
    return VstIntPtr(chunk_.size());
}

VstIntPtr TShimPlugin::SetChunk(bool program, const void* data, VstIntPtr size) {
    if (!data || size <= 0 || size > TBridgeHost::kMaxStateSize || !Alive()) return 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    FlushParameters();
    if (!IsVst2(toLoad_.PluginType)) {
        bridge_->LoadState(std::vector<uint8_t>(bytes, bytes + size), kStatePlugin);
    } else {
        // The chunk wrapped as the preset file a direct host would have read it from.
        size_t at = program ? kProgramChunkAt : kBankChunkAt;
        std::vector<uint8_t> preset(at + size_t(size), 0);
        WriteBig(preset, 0, kPresetMagic);
        WriteBig(preset, 4, uint32_t(preset.size() - 8));
        WriteBig(preset, 8, program ? kProgramChunkMagic : kBankChunkMagic);
        WriteBig(preset, 12, 1);
        WriteBig(preset, 16, uint32_t(effect_.uniqueID));
        WriteBig(preset, 20, uint32_t(pluginVersion_));
        WriteBig(preset, 24, uint32_t(program ? effect_.numParams : effect_.numPrograms));
        if (program) {
            int32_t current = currentProgram_;
            if (current >= 0 && size_t(current) < description_.ProgramNames.size()) {
                const std::string& name = description_.ProgramNames[size_t(current)];
                std::memcpy(preset.data() + 28, name.data(), std::min(name.size(), kProgramNameField - 1));
            }
        }
        WriteBig(preset, at - 4, uint32_t(size));
        std::memcpy(preset.data() + at, bytes, size_t(size));
        bridge_->LoadState(preset, kStatePresetData);
    }
    RefreshParameters(true);
    lastState_ = bridge_->SaveState(kStatePlugin);
    return 1;
}

// After a restart: the state taken at the last suspension (or chunk), then the program and the
// parameter values the host has set since.
bool TShimPlugin::RestoreAfterRestart() {
    try {
        if (!lastState_.empty()) bridge_->LoadState(lastState_, kStatePlugin);
        int32_t program = currentProgram_;
        const TPluginDescription& d = bridge_->Refresh(kRefreshParameters | kRefreshPrograms);
        if (d.CurrentProgram != program && program >= 0 && size_t(program) < d.ProgramNames.size())
            bridge_->SetProgram(program);
        const TPluginDescription& now = bridge_->Refresh(kRefreshParameters | kRefreshPrograms);
        int32_t count = std::min<int32_t>(paramCount_, int32_t(now.Params.size()));
        for (int32_t i = 0; i < count; ++i) {
            float wanted = paramValues_[size_t(i)].load();
            if (now.Params[size_t(i)].Value != wanted) bridge_->SetParam(i, wanted);
        }
        for (int32_t i = 0; i < paramCount_; ++i)
            if (paramDirty_[size_t(i)].exchange(0)) dirtyCount_.fetch_sub(1);
        paramsStale_ = true;
        reporter_.Report(displayName_ + ": the bridge was started again with the plug-in's last state");
        return true;
    } catch (const std::exception& e) {
        BridgeFailed("restoring the plug-in's state", e.what());
        return false;
    }
}

} // namespace sidecar::shim
