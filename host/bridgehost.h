#pragma once
// The reference host's driver of one bridged plug-in: load, describe, activate, process,
// parameters, programs, options, state and editor, over one TBridgeConnection. Every call
// raises TBridgeError when the bridge does not answer; calls come from one thread at a time.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <windows.h>

#include "comms/requests.h"
#include "host/bridgeconnection.h"
#include "host/loadrequest.h"
#include "host/plugindescription.h"
#include "host/processblock.h"

namespace sidecar {

struct TOptionsReply {
    int32_t SupportedMask = 0; // -1 = all ten
    int32_t Values = 0;
};

struct TEditorInfo {
    int64_t Window = 0;
    int64_t Width = 0;
    int64_t Height = 0;
};

// Settings for a plug-in with these pins: every pin connected, nothing else set but the timing.
ProcessSettings DefaultSettings(const TPluginDescription& description, int32_t sampleRate, int32_t blockSize,
                                double tempo);

class TBridgeHost {
public:
    explicit TBridgeHost(TBridgeOptions options);

    // Starts the bridge and connects.
    void Start();
    // Writes the request into lane 5, posts the load and reads the description; raises when the
    // bridge reports a failed load.
    const TPluginDescription& Load(const TPluginToLoad& toLoad);
    const TPluginDescription& Description() const { return description_; }
    // Asks the bridge to rewrite these parts (kRefresh... bits) and reads them again.
    const TPluginDescription& Refresh(int32_t parts);

    void Activate(const ProcessSettings& settings);
    void Deactivate();
    void Reset();
    // One block; the bridge returns outputs and the events the plug-in sent.
    TProcessReply Process(const TProcessRequest& request);

    // Returns the value the plug-in now reports.
    float SetParam(int32_t index, float value, bool refreshEditors = false, bool notifyHost = false);
    void SetProgram(int32_t index);
    // Returns the name the plug-in now reports.
    std::string RenameProgram(int32_t index, const std::string& name);
    TOptionsReply SetOptions(int32_t mask, int32_t values);

    std::vector<uint8_t> SaveState(int32_t what = kStatePlugin);
    // Where the data comes from: a file of the user's, or this host's own save of this plug-in
    // (a preset without an id is then loaded without the bridge asking the user).
    enum class TStateSource { File, OwnSave };
    // True when the bridge says the plug-in's load ran to its end; a plug-in may still have
    // refused the data, which the bridge reports on lane 3 ("Error|" messages, "^e" statuses).
    bool LoadState(const std::vector<uint8_t>& data, int32_t what = kStatePlugin,
                   TStateSource source = TStateSource::File);

    // The plug-in's own answers beyond its description (CmdPluginAnswers), by key; empty from a
    // bridge or plug-in that has none.
    std::map<std::string, std::string> PluginAnswers();

    // Opens (or moves) the editor in parent at (left, top); only for plug-ins with an editor.
    TEditorInfo OpenEditor(HWND parent, int64_t left, int64_t top);
    void CloseEditor();
    // The header's editor fields as the bridge last wrote them.
    TEditorInfo EditorInfo();

    void EnableWatchdog(bool enabled, uint32_t idleTimeoutMs = 5000);
    DWORD Close(DWORD waitMs = 10000) { return connection_.Close(waitMs); }

    TBridgeConnection& Connection() { return connection_; }
    THostServices& Services() { return connection_.Services(); }

    // Largest state accepted from the bridge in one transfer.
    static constexpr int64_t kMaxStateSize = 256LL * 1024 * 1024;

private:
    TBridgeConnection connection_;
    TPluginDescription description_;
    ChannelHeader& Header();

    TProcessBlock block_;
};

} // namespace sidecar
