#pragma once
#include "plugmodel/audiopluginhostif.h"

namespace sidecar {

// Answers every request neutrally: nothing automated, no time, no connected pins.
class TBaseAudioPluginHost : public TAudioPluginHostIf {
public:
    void ParamAutomated(int, float) override {}
    void EditorResized(TEditorChange) override {}
    void StatusText(const std::string&, TStatusKind) override {}
    void GetTimeInfo(int flags, HostTimeInfo& info) override;
    void MidiOut(TMidiOrigin, const TMidiBytes&) override {}
    void SysExOut(int, int, const void*) override {}
    void Notify(int) override {}
    void NotifyReset() override {}
    int ConvertSongPosition(bool, int) override { return 0; }
    void Log(const std::string&, TLogLine, int) override {}
    void PluginCallBracket(bool) override {}
    bool AutomationAllowed(int) override { return true; }
    void NotifyChanged(int, TChangeSource) override {}
    bool IsPinConnected(int, bool) override { return false; }
    void LatencyChanged() override {}
    void Idle() override {}
    void IOChanged() override {}
    const THostMenuItem* GetContextMenuItem(int, int) override { return nullptr; }
    void ExecuteContextMenuItem(int, int) override {}
    int MessageBox(const std::string&, int) override { return 0; }
    bool ReservedQuery() override { return false; }
    // Nothing calls these; empty so that a host without a channel can be created at all.
    void ReservedNotify1() override {}
    void ReservedNotify2() override {}
};

// The host of a plug-in created without one.
class TDummyHost : public TBaseAudioPluginHost {};

} // namespace sidecar
