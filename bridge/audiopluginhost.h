#pragma once
// The host as the hosted plug-in sees it: every request turns into a lane 3 command to the
// real host, an answer from data the host sent earlier, or an event queued for the next audio
// reply. Log lines are dropped unless SIDECAR_BRIDGE_LOG names a file to append them to.
#include <cstdio>
#include <mutex>
#include <string>

#include "plugmodel/audiopluginhostif.h"

namespace sidecar {

class TBridgeClient;

class TAudioPluginHost : public TAudioPluginHostIf {
public:
    explicit TAudioPluginHost(TBridgeClient& client);
    ~TAudioPluginHost() override;

    void ParamAutomated(int index, float value) override;
    void EditorResized(TEditorChange change) override;
    void StatusText(const std::string& text, TStatusKind kind) override;
    void GetTimeInfo(int flags, HostTimeInfo& info) override;
    void MidiOut(TMidiOrigin origin, const TMidiBytes& message) override;
    void MidiOutAt(TMidiOrigin origin, const TMidiBytes& message, int32_t frame) override;
    void SysExOut(int port, int size, const void* data) override;
    void Notify(int value) override;
    void NotifyReset() override {}
    int ConvertSongPosition(bool toSamples, int value) override;
    void Log(const std::string& text, TLogLine line, int indent) override;
    void PluginCallBracket(bool) override {}
    bool AutomationAllowed(int) override { return true; }
    void NotifyChanged(int what, TChangeSource source) override;
    bool IsPinConnected(int, bool) override { return true; }
    void LatencyChanged() override;
    void Idle() override {}
    void IOChanged() override;
    const THostMenuItem* GetContextMenuItem(int paramIndex, int itemIndex) override;
    void ExecuteContextMenuItem(int tag, int index) override;
    int MessageBox(const std::string& text, int style) override;
    bool ReservedQuery() override { return false; }
    void ReservedNotify1() override {}
    void ReservedNotify2() override {}

    TBridgeClient& Client;
    THostMenuItem MenuItem; // valid until the next GetContextMenuItem

private:
    std::mutex logLock_;
    std::FILE* logFile_ = nullptr;
    int logDepth_ = 0;
};

} // namespace sidecar
