// Loading the one plug-in of this process from the load request in lane 5 (main thread).
#include <cstring>

#include "bridge/bridgeclient.h"
#include "util/fpu.h"
#include "util/textformat.h"

namespace sidecar {

bool TBridgeClient::LoadPlugin(LoadRequest& request) {
    hostProxy_->Log("LoadPlugin", TLogLine::Trace, +1);
    ResetFpuState();
    // A second load in the same process would pull the plug-in from under the audio thread.
    if (plugin_.load()) throw std::runtime_error("A plug-in is already loaded in this bridge");

    // Names may fill their 260-byte fields without a terminator: read up to the field's end.
    PluginLoadId id;
    id.PluginType = request.PluginType;
    id.DisplayName = ReadField(request.DisplayName, sizeof request.DisplayName);
    id.FileName = ReadField(request.FileName, sizeof request.FileName);
    std::memcpy(id.ClassId.data(), request.ClassId, id.ClassId.size());
    id.LoadFlags = request.LoadFlags;
    id.ShellPluginId = request.ShellPluginId;
    std::unique_ptr<TShellPluginInfoList> shellList;
    int32_t shellCount = request.ShellCount;
    if (shellCount > 0) {
        if (shellCount > kMaxShellEntries) shellCount = kMaxShellEntries;
        shellList = std::make_unique<TShellPluginInfoList>();
        for (int i = 0; i < shellCount; ++i) {
            const ShellEntry& entry = request.Shells[i];
            TClassId classId;
            std::memcpy(classId.data(), entry.ClassId, classId.size());
            shellList->Add(ReadField(entry.Name, sizeof entry.Name), entry.PluginType, classId,
                           entry.UniqueId);
        }
        id.ShellList = shellList.get();
    }
    PluginLoadSettings settings;
    settings.SampleRate = request.SampleRate;
    settings.BlockSize = request.BlockSize;
    settings.Tempo = request.Tempo;
    settings.StepsPerBar = request.StepsPerBar;
    settings.StepsPerBeat = request.StepsPerBeat;
    settings.TicksPerQuarter = request.TicksPerQuarter;

    std::unique_ptr<TBaseAudioPlugin> plugin =
        factory_ ? factory_(request.PluginType, *hostProxy_, id, settings) : nullptr;

    // The description is written into lane 1 from here on: a resize notice that a plug-in's message
    // pumping lets in meanwhile must not unmap it underneath.
    TLaneMappingUse description(channel_->Lane(1));
    if (PluginInfoBlock* block = InfoBlock()) std::memset(block, 0, sizeof *block);
    if (plugin && !plugin->IsLoaded()) plugin.reset();
    if (plugin) {
        ownedPlugin_ = std::move(plugin);
        plugin_ = ownedPlugin_.get();
        TBaseAudioPlugin& loaded = *ownedPlugin_;
        loaded.UpdatePluginInfo();
        WriteDescription();
        RefreshKeyNames();
        RefreshParams();
        RefreshPrograms();
        RefreshPins();
        RefreshEventBuses();
        if (PluginInfoBlock* block = InfoBlock()) block->IsShell = loaded.IsShellPlugin() ? 1 : 0;
        if (loaded.IsShellPlugin()) {
            loaded.ScanShellPlugins();
            WriteShellEntries(request);
        }
        AllocateBuffers(0, (loaded.GetFlags() & kPluginFlagBufferPerChannel) == 0);
    }
    // The plug-in keeps no reference to the host's list past its creation.
    if (ownedPlugin_) ownedPlugin_->ForgetShellList();
    shellList.reset();

    bool loaded = plugin_.load() != nullptr;
    if (loaded) {
        RefreshParams();
        RefreshPrograms();
        RefreshPins();
        RefreshEventBuses();
    }
    hostProxy_->Log(FormatText("Finished (LoadPlugin) - result=%d", loaded ? 1 : 0), TLogLine::Trace, -1);
    ResetFpuState();
    return loaded;
}

} // namespace sidecar
