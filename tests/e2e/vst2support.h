#pragma once
// What the end-to-end tests share: our VST 2 and VST 3 test plug-ins by name, a bridge whose log goes to a
// file of its own, and stereo blocks in either buffer layout.
#include <memory>
#include <string>
#include <vector>

#include "host/bridgehost.h"

namespace sidecar::e2e {

// build/win32/bin/plugins/<name>.dll as the bridge opens it; raises when it was not built.
std::string Vst2PluginPath(const std::string& name);
TPluginToLoad Vst2PluginToLoad(const std::string& name);
// build/win32/bin/plugins/<name>.vst3 likewise; a class id picks one class of a module with several.
std::string Vst3ModulePath(const std::string& name);
TPluginToLoad Vst3ToLoad(const std::string& name, const TClassId& classId = {});
// Our DirectX test filter {5C1DE0A1-0001-4A11-9D3B-5349444543<filter>} (registered by the build).
TPluginToLoad DxFilterToLoad(uint8_t filter, int32_t type = kTypeDirectX);

// A started bridge that logs into a fresh file (SIDECAR_BRIDGE_LOG is set only around the start).
class TLoggedBridge {
public:
    TLoggedBridge();
    explicit TLoggedBridge(const TBridgeOptions& options);
    ~TLoggedBridge();
    TBridgeHost& Host() { return *host_; }
    TBridgeHost* operator->() { return host_.get(); }
    std::string Log() const;
    // Log lines that contain text.
    std::vector<std::string> LogLines(const std::string& text) const;

private:
    std::string logPath_;
    std::unique_ptr<TBridgeHost> host_;
};

// What the plug-in reports of its settings, as text that reads well in a failed comparison: the
// current program, every program's name and the current program's values. With everyProgram also
// every other program's values, selecting each in turn and the current one again (this compares
// alike only where selecting a program keeps edits: option 6, no program backups).
std::string SettingsSummary(TBridgeHost& host, bool everyProgram = false);

// The texts of the lane 3 calls of one command (CmdHostMessage, CmdHostStatus) so far.
std::vector<std::string> HostTexts(THostServices& services, uint32_t command);

// Channel c of frame n of a test sine (a different phase per channel, never above 0.5).
float TestSine(int64_t frame, int channel);

// A playing block of stereo input from the test sine at position, one buffer per channel or one
// interleaved buffer per pin, with room for stereo outputs.
TProcessRequest StereoBlock(const TPluginDescription& description, int64_t position, int32_t frames,
                            bool perPin);
// Output channel c, frame n of a reply in either layout.
float OutputSample(const TProcessReply& reply, bool perPin, int channel, int32_t frame);

} // namespace sidecar::e2e
