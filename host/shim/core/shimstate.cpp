// State that projects keep. A VST 2 plug-in's chunk travels inside the program or bank preset the
// bridge saves and loads (the FXP/FXB records), so the host gets exactly the bytes the plug-in
// itself gives, and effFlagsProgramChunks is set only for plug-ins that keep chunks: hosts save
// the others' programs and parameters themselves, as they would with the plug-in loaded directly.
// VST 3 and DirectX plug-ins have no VST 2 chunk: their state goes as the bridge saves it.
//
// Rules a host's project relies on: a state the plug-in refused is answered 0 and changes nothing
// kept; the state kept for a restart follows what the host last saved or loaded, and a save that
// failed never replaces it; while the bridge is dead the host gets the last chunk of the kind it
// asks for, and a chunk it gives is kept and loaded after the restart.
#include <algorithm>
#include <cstring>

#include "comms/commands.h"
#include "comms/wirerecords.h"
#include "host/shim/core/shimplugin.h"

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

int KindOf(bool program) {
    return program ? 1 : 0;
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

// A save the bridge answered with data and without reporting an error.
bool TShimPlugin::SaveChecked(int32_t what, std::vector<uint8_t>& data) {
    const int32_t errors = stateErrors_.load();
    std::vector<uint8_t> saved = bridge_->SaveState(what);
    if (saved.empty() || stateErrors_.load() != errors) return false;
    data = std::move(saved);
    return true;
}

// A load the plug-in ran to its end without reporting an error.
bool TShimPlugin::LoadChecked(const std::vector<uint8_t>& data, int32_t what) {
    const int32_t errors = stateErrors_.load();
    bool loaded = bridge_->LoadState(data, what, TBridgeHost::TStateSource::OwnSave);
    return loaded && stateErrors_.load() == errors;
}

// The chunk wrapped as the preset file a direct host would have read it from. The header carries
// the plug-in's own id (0 for a plug-in without one), not the id the shim shows the host.
std::vector<uint8_t> TShimPlugin::PresetOfChunk(bool program, const std::vector<uint8_t>& chunk) const {
    size_t at = program ? kProgramChunkAt : kBankChunkAt;
    std::vector<uint8_t> preset(at + chunk.size(), 0);
    WriteBig(preset, 0, kPresetMagic);
    WriteBig(preset, 4, uint32_t(preset.size() - 8));
    WriteBig(preset, 8, program ? kProgramChunkMagic : kBankChunkMagic);
    WriteBig(preset, 12, 1);
    WriteBig(preset, 16, uint32_t(description_.UniqueId));
    WriteBig(preset, 20, uint32_t(pluginVersion_));
    WriteBig(preset, 24, uint32_t(program ? effect_.numParams : effect_.numPrograms));
    if (program) {
        int32_t current = currentProgram_;
        if (current >= 0 && size_t(current) < description_.ProgramNames.size()) {
            const std::string& name = description_.ProgramNames[size_t(current)];
            std::memcpy(preset.data() + 28, name.data(), std::min(name.size(), kProgramNameField - 1));
        }
    }
    WriteBig(preset, at - 4, uint32_t(chunk.size()));
    if (!chunk.empty()) std::memcpy(preset.data() + at, chunk.data(), chunk.size());
    return preset;
}

// The plug-in's chunk of this kind as the bridge now saves it; false when it could not be had.
// Also what a restart would load to come back to it.
bool TShimPlugin::TakeChunk(bool program, std::vector<uint8_t>& chunk, TKeptState& restartState) {
    if (!IsVst2(toLoad_.PluginType)) {
        if (!SaveChecked(kStatePlugin, chunk)) return false;
        restartState = TKeptState{chunk, kStatePlugin};
        return true;
    }
    std::vector<uint8_t> preset;
    if (!SaveChecked(program ? kStateProgramPreset : kStateBankPreset, preset)) return false;
    size_t at = program ? kProgramChunkAt : kBankChunkAt;
    uint32_t size = ReadBig(preset, at - 4);
    if (ReadBig(preset, 0) != kPresetMagic ||
        ReadBig(preset, 8) != (program ? kProgramChunkMagic : kBankChunkMagic) ||
        size > preset.size() - std::min(preset.size(), at))
        return false;
    chunk.assign(preset.begin() + long(at), preset.begin() + long(at + size));
    if (!program) {
        restartState = TKeptState{std::move(preset), kStatePresetData}; // the whole bank
        return true;
    }
    std::vector<uint8_t> state; // one program is not all a restart needs
    if (SaveChecked(kStatePlugin, state)) restartState = TKeptState{std::move(state), kStatePlugin};
    return true;
}

bool TShimPlugin::ApplyChunk(bool program, const std::vector<uint8_t>& chunk) {
    if (!IsVst2(toLoad_.PluginType)) return LoadChecked(chunk, kStatePlugin);
    return LoadChecked(PresetOfChunk(program, chunk), kStatePresetData);
}

VstIntPtr TShimPlugin::GetChunk(bool program, void** data) {
    if (!data || !programChunks_) return 0;
    *data = nullptr;
    const int kind = KindOf(program);
    if (Alive()) {
        FlushParameters();
        std::vector<uint8_t> chunk;
        TKeptState restartState = lastState_;
        if (TakeChunk(program, chunk, restartState)) {
            keptChunks_[kind] = std::move(chunk);
            lastState_ = std::move(restartState);
        } else {
            reporter_.Report(displayName_ +
                             ": the plug-in's state could not be saved; the host gets the last one");
        }
    }
    // What was last saved or loaded of this kind: all there is of a bridge that failed.
    chunk_ = keptChunks_[kind];
    if (chunk_.empty()) return 0;
    *data = chunk_.data();
    return VstIntPtr(chunk_.size());
}

VstIntPtr TShimPlugin::SetChunk(bool program, const void* data, VstIntPtr size) {
    if (!data || size <= 0 || size > TBridgeHost::kMaxStateSize || !everLoaded_) return 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::vector<uint8_t> chunk(bytes, bytes + size);
    const int kind = KindOf(program);
    if (!Alive()) {
        // Kept for the restart at the next resume, and answered to effGetChunk meanwhile.
        keptChunks_[kind] = chunk;
        pendingChunk_ = TPendingChunk{true, program, std::move(chunk)};
        return 1;
    }
    FlushParameters();
    if (!ApplyChunk(program, chunk)) {
        reporter_.Report(displayName_ +
                         ": the plug-in refused the state the host gave it; it keeps the one it had");
        RefreshParameters(true);
        return 0;
    }
    RefreshParameters(true);
    keptChunks_[kind] = chunk;
    if (!IsVst2(toLoad_.PluginType)) {
        lastState_ = TKeptState{std::move(chunk), kStatePlugin};
    } else if (!program) {
        lastState_ = TKeptState{PresetOfChunk(false, chunk), kStatePresetData};
    } else {
        std::vector<uint8_t> state;
        if (SaveChecked(kStatePlugin, state)) lastState_ = TKeptState{std::move(state), kStatePlugin};
    }
    return 1;
}

bool TShimPlugin::SaveWholeState(TWholeState& state) {
    TControlScope scope(*this);
    if (Alive()) {
        try {
            FlushParameters();
            const bool vst2 = IsVst2(toLoad_.PluginType);
            TWholeState saved;
            saved.What = vst2 ? kStatePresetData : kStatePlugin;
            // A plug-in without any state (a DirectX plug-in without a stream of its own) saves
            // nothing, which is its whole state; only an error the bridge reports is a failure.
            const int32_t errors = stateErrors_.load();
            saved.Data = bridge_->SaveState(vst2 ? kStateBankPreset : kStatePlugin);
            if (stateErrors_.load() == errors && (!vst2 || !saved.Data.empty())) {
                if (!saved.Data.empty()) lastState_ = TKeptState{saved.Data, saved.What};
                keptWholeState_ = std::move(saved);
                hasWholeState_ = true;
            } else {
                reporter_.Report(displayName_ +
                                 ": the plug-in's state could not be saved; the host gets the last one");
            }
        } catch (const std::exception& e) {
            BridgeFailed("saving the plug-in's state", e.what());
        }
    }
    if (!hasWholeState_) return false;
    state = keptWholeState_;
    return true;
}

bool TShimPlugin::LoadWholeState(const TWholeState& state) {
    if (int64_t(state.Data.size()) > TBridgeHost::kMaxStateSize || !everLoaded_ ||
        (state.What != kStatePresetData && state.What != kStatePlugin))
        return false;
    if (state.Data.empty()) return state.What == kStatePlugin; // a plug-in without state: nothing to load
    TControlScope scope(*this);
    if (!Alive()) {
        // Loaded with the restart at the next activation, and answered to a save meanwhile.
        lastState_ = TKeptState{state.Data, state.What};
        keptWholeState_ = state;
        hasWholeState_ = true;
        return true;
    }
    try {
        FlushParameters();
        if (!LoadChecked(state.Data, state.What)) {
            reporter_.Report(displayName_ +
                             ": the plug-in refused the state the host gave it; it keeps the one it had");
            RefreshParameters(true);
            return false;
        }
        RefreshParameters(true);
        lastState_ = TKeptState{state.Data, state.What};
        keptWholeState_ = state;
        hasWholeState_ = true;
        return true;
    } catch (const std::exception& e) {
        BridgeFailed("loading the plug-in's state", e.what());
        return false;
    }
}

// At a suspension: what a restart loads. A save that fails keeps what was kept.
void TShimPlugin::KeepStateForRestart() {
    std::vector<uint8_t> state;
    if (SaveChecked(kStatePlugin, state)) lastState_ = TKeptState{std::move(state), kStatePlugin};
}

// After a restart: the state last saved or loaded, a chunk the host gave while the bridge was
// dead, then the program and the parameter values the host has set since.
bool TShimPlugin::RestoreAfterRestart() {
    try {
        if (!lastState_.Data.empty() && !LoadChecked(lastState_.Data, lastState_.What))
            reporter_.Report(displayName_ + ": the plug-in refused its last state after the restart");
        if (pendingChunk_.Waiting) {
            // The host's newest word: its values are the plug-in's from now on.
            TPendingChunk pending = std::move(pendingChunk_);
            pendingChunk_ = TPendingChunk{};
            if (!ApplyChunk(pending.Program, pending.Chunk))
                reporter_.Report(displayName_ + ": the plug-in refused the state the host gave it meanwhile");
            else if (!pending.Program && IsVst2(toLoad_.PluginType))
                lastState_ = TKeptState{PresetOfChunk(false, pending.Chunk), kStatePresetData};
            else
                KeepStateForRestart();
            for (int32_t i = 0; i < kMaxParams; ++i)
                if (paramDirty_[size_t(i)].exchange(0)) dirtyCount_.fetch_sub(1);
            RefreshParameters(true);
        } else {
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
            for (int32_t i = 0; i < kMaxParams; ++i)
                if (paramDirty_[size_t(i)].exchange(0)) dirtyCount_.fetch_sub(1);
        }
        paramsStale_ = true;
        reporter_.Report(displayName_ + ": the bridge was started again with the plug-in's last state");
        return true;
    } catch (const std::exception& e) {
        BridgeFailed("restoring the plug-in's state", e.what());
        return false;
    }
}

} // namespace sidecar::shim
