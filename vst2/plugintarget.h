#pragma once
// TVst2PluginTarget: the wrapper as the state and preset formats see it. The formats live apart
// from the wrapper (plain C++, fuzzed natively) and know it only through these interfaces; an
// adapter keeps their names (GetParamValue(int), GetProgramName(int) ...) from clashing with
// TBaseAudioPlugin's. Every call that reaches plug-in code goes through the wrapper's guarded calls, so a
// fault arrives in the formats as TPluginFault, a std::exception.
#include <cstdint>
#include <string>

#include "vst2/formats/presetfile.h"
#include "vst2/formats/vst2state.h"

namespace sidecar::vst2 {

class TVSTPlugin;

class TVst2PluginTarget final : public IVst2StateTarget, public IVst2PresetTarget {
public:
    explicit TVst2PluginTarget(TVSTPlugin& plugin) : plugin_(plugin) {}
    // A preset without an id is taken as the plug-in's own when the plug-in has none either.
    void AcceptPresetWithoutId() { acceptWithoutId_ = true; }

    // IVst2ProgramTarget
    bool UsesChunks() override;
    int ParamCount() override;
    int ProgramCount() override;
    int CurrentProgram() override;
    void SwitchProgram(int index) override;
    std::string GetProgramName(int index) override;
    void WriteProgramName(int index, const std::string& name) override;
    float GetParamValue(int index) override;
    void SetParamValue(int index, bool refreshEditors, float value, bool notify) override;
    int32_t GetChunk(bool bank, const void** data) override;
    void SetChunk(bool bank, const void* data, int32_t size) override;

    // IVst2StateTarget
    bool IsVst1() override;
    std::string DisplayName() override;
    bool GetOption(int index) override;
    void SetOption(int index, bool value) override;
    std::string ReadCurrentProgramName() override;
    void BeginSetProgram() override;
    void EndSetProgram() override;
    void BeginChunkSave() override;
    void EndChunkSave() override;
    void BeginLoading() override;
    void EndLoading() override;
    void LogTrace(const std::string& text, int indent) override;
    void NotifyProgramsChanged() override;
    void ShowMessage(const std::string& text, int style) override;
    void ShowCrashAdvice(const std::string& text) override;

    // IVst2PresetTarget
    bool CheckPresetId(int32_t id) override;
    void ShowPresetWarning(const std::string& text) override;

private:
    // The display update the plug-in asked for while it was being saved or loaded.
    void RunPendingDisplayUpdate();

    TVSTPlugin& plugin_;
    bool acceptWithoutId_ = false;
};

// The question for a preset without an id; true when the user answers Yes.
bool AskLoadPresetWithoutId();

} // namespace sidecar::vst2
