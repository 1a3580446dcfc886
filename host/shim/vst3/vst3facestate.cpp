// IComponent::getState and setState: the whole stream read or written at once, the container
// around the core's whole state (vst3facestate.h).
#include "host/shim/vst3/vst3facestate.h"

#include <algorithm>

#include "comms/requests.h"
#include "host/shim/vst3/vst3face.h"

namespace sidecar::shim {

using namespace sidecar::vst2;

namespace {

bool ReadAll(IBStream* stream, std::vector<uint8_t>& bytes) {
    constexpr int32_t kPiece = 64 * 1024;
    std::vector<uint8_t> piece(kPiece);
    for (;;) {
        int32_t read = 0;
        if (stream->read(piece.data(), kPiece, &read) != kResultOk && read <= 0) break;
        if (read <= 0) break;
        bytes.insert(bytes.end(), piece.begin(), piece.begin() + std::min(read, kPiece));
        if (int64_t(bytes.size()) > TBridgeHost::kMaxStateSize) return false;
        if (read < kPiece) break;
    }
    return true;
}

bool WriteAll(IBStream* stream, std::vector<uint8_t>& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        const int32_t piece = int32_t(std::min<size_t>(bytes.size() - at, 1 << 20));
        int32_t written = 0;
        if (stream->write(bytes.data() + at, piece, &written) != kResultOk || written <= 0) return false;
        at += size_t(written);
    }
    return true;
}

} // namespace

tresult TVst3Face::GetComponentState(IBStream* state) {
    if (!state || !core_) return kInvalidArgument;
    TShimPlugin::TWholeState whole;
    if (!core_->SaveWholeState(whole)) return kResultFalse;
    // A VST 2 plug-in without chunks: the program and the values too, as a direct host keeps them.
    const bool vst2 = side_.PluginType == kTypeVst2 || side_.PluginType == kTypeVst2Alt;
    TFaceParameters parameters;
    const bool withParameters = vst2 && !(Effect()->flags & effFlagsProgramChunks);
    if (withParameters) {
        parameters.Program = int32_t(CoreDispatch(effGetProgram));
        for (int32_t i = 0; i < CoreParams(); ++i)
            parameters.Values.push_back(core_->GetParameter(i));
    }
    std::vector<uint8_t> bytes =
        WriteFaceState(whole.What, bypass_, whole.Data, withParameters ? &parameters : nullptr);
    return WriteAll(state, bytes) ? kResultOk : kResultFalse;
}

tresult TVst3Face::SetComponentState(IBStream* state) {
    if (!state || !core_) return kInvalidArgument;
    std::vector<uint8_t> bytes;
    if (!ReadAll(state, bytes) || bytes.empty()) return kResultFalse;
    TFaceState read = ReadFaceState(bytes);
    const bool vst2 = side_.PluginType == kTypeVst2 || side_.PluginType == kTypeVst2Alt;
    bool loaded = false;
    switch (read.Kind) {
    case TFaceState::TKind::Ours:
        loaded = core_->LoadWholeState({std::move(read.Payload), read.What});
        if (loaded && read.HasParameters) {
            if (read.Parameters.Program >= 0 && read.Parameters.Program < CorePrograms() &&
                read.Parameters.Program != CoreDispatch(effGetProgram))
                CoreDispatch(effSetProgram, 0, read.Parameters.Program);
            for (size_t i = 0; i < read.Parameters.Values.size() && int32_t(i) < CoreParams(); ++i)
                core_->SetParameter(int32_t(i), read.Parameters.Values[i]);
        }
        break;
    case TFaceState::TKind::Preset:
        // A program or a bank, as the VST 2 plug-in's host kept it.
        loaded = vst2 && core_->LoadWholeState({std::move(read.Payload), kStatePresetData});
        break;
    case TFaceState::TKind::BareChunk:
        loaded = vst2 && (Effect()->flags & effFlagsProgramChunks) &&
                 CoreDispatch(effSetChunk, 0, VstIntPtr(read.Payload.size()), read.Payload.data()) != 0;
        break;
    case TFaceState::TKind::Refused:
        break;
    }
    if (!loaded) return kResultFalse;
    if (read.HasBypass) bypass_ = read.Bypassed;
    Restart(kParamValuesChanged);
    return kResultOk;
}

} // namespace sidecar::shim
