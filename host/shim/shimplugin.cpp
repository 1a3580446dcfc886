// The shim's life: the side file, the bridge's start and the plug-in's load, the description
// the host sees, and what happens when the bridge fails.
#include "host/shim/shimplugin.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

#include "comms/commands.h"
#include "host/dxregistry.h"
#include "host/pluginfile.h"
#include "util/textformat.h"

namespace sidecar::shim {

namespace {

std::string ModulePath(HMODULE module) {
    char path[MAX_PATH * 2] = {};
    DWORD length = GetModuleFileNameA(module, path, DWORD(sizeof path - 1));
    return std::string(path, length);
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string StemOf(const std::string& path) {
    size_t slash = path.find_last_of("\\/");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string LogPathFor(const std::string& modulePath) {
    std::string side = SideFilePathFor(modulePath);
    return side.substr(0, side.size() - std::strlen(".sidecar")) + ".log";
}

bool FileExists(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

TShimPlugin::TShimPlugin(audioMasterCallback host, HMODULE module)
    : host_(host), module_(module), modulePath_(ModulePath(module)), reporter_(LogPathFor(modulePath_)) {
    displayName_ = StemOf(modulePath_);
    hostEvents_.resize(kMaxHostEvents);
    outMidi_.resize(kMaxOutEvents);
    outSysEx_.resize(kMaxOutSysEx);
    sysExPool_.resize(kSysExPool);
    eventList_.resize(offsetof(VstEvents, events) + sizeof(VstEvent*) * (kMaxOutEvents + kMaxOutSysEx));
    DescribeAsUnloaded();
    notice_ = std::make_unique<TShimNotice>([this] { ServeNotice(); });

    std::string sidePath = SideFilePathFor(modulePath_);
    std::ifstream in(sidePath, std::ios::binary);
    if (!in) {
        reporter_.Report(FormatText("%s: the side file %s is missing; the plug-in has nothing to run",
                                    displayName_.c_str(), sidePath.c_str()));
        return;
    }
    std::stringstream text;
    text << in.rdbuf();
    try {
        sideFile_ = ParseSideFile(text.str());
    } catch (const std::exception& e) {
        reporter_.Report(FormatText("%s: the side file %s is wrong: %s", displayName_.c_str(),
                                    sidePath.c_str(), e.what()));
        return;
    }
    std::string folder = FolderOf(modulePath_);
    toLoad_.PluginType = sideFile_.PluginType;
    if (!sideFile_.Plugin.empty()) {
        toLoad_.FileName = ResolveBeside(folder, sideFile_.Plugin);
        if (toLoad_.PluginType == kTypeVst3) toLoad_.FileName = Vst3ModuleOf(toLoad_.FileName);
        toLoad_.DisplayName = StemOf(toLoad_.FileName);
    } else {
        // A DirectX plug-in is named by its registered class.
        toLoad_.DisplayName = RegisteredClassName(sideFile_.ClassId);
    }
    toLoad_.ClassId = sideFile_.ClassId;
    toLoad_.CreateShellSubPlugin = sideFile_.HasShellId;
    toLoad_.ShellPluginId = sideFile_.ShellId;
    StartBridge();
}

TShimPlugin::~TShimPlugin() {
    StopBridge();
    notice_.reset();
    reporter_.Drain();
}

VstIntPtr TShimPlugin::HostCall(int32_t opcode, int32_t index, VstIntPtr value, void* ptr, float opt) {
    return host_ ? host_(&effect_, opcode, index, value, ptr, opt) : 0;
}

bool TShimPlugin::StartBridge() {
    std::lock_guard<std::recursive_mutex> guard(controlLock_);
    TBridgeOptions options;
    options.BridgePath = ResolveBeside(FolderOf(modulePath_), sideFile_.Bridge);
    const std::string what = toLoad_.FileName.empty() ? ClassIdText(toLoad_.ClassId) : toLoad_.FileName;
    if (!FileExists(options.BridgePath)) {
        reporter_.Report(FormatText("%s: the bridge %s does not exist; %s cannot run", displayName_.c_str(),
                                    options.BridgePath.c_str(), what.c_str()));
        return false;
    }
    toLoad_.SampleRate = sampleRate_;
    toLoad_.BlockSize = blockSize_;
    toLoad_.Tempo = lastTempo_;
    try {
        auto bridge = std::make_unique<TBridgeHost>(options);
        bridge->Services().SetRecording(false);
        bridge->Services().SetObserver([this](const THostCall& call) { OnBridgeCall(call); });
        bridge->Start();
        description_ = bridge->Load(toLoad_);
        bridge_ = std::move(bridge);
    } catch (const std::exception& e) {
        reporter_.Report(FormatText("%s: %s could not be loaded in the bridge: %s", displayName_.c_str(),
                                    what.c_str(), e.what()));
        bridge_.reset();
        return false;
    }
    alive_ = true;
    faultReported_ = false;
    if (!everLoaded_) {
        ProbeChunks();
        AdoptDescription();
        everLoaded_ = true;
    } else {
        RestoreAfterRestart();
    }
    return Alive();
}

void TShimPlugin::StopBridge() {
    std::lock_guard<std::recursive_mutex> guard(controlLock_);
    alive_ = false;
    if (bridge_) {
        try {
            bridge_->Close(3000);
        } catch (...) {
        }
        bridge_.reset();
    }
}

void TShimPlugin::BridgeFailed(const char* what, const std::string& reason) {
    alive_ = false;
    if (faultReported_.exchange(true)) return;
    reporter_.Report(FormatText("%s: %s failed (%s); silent until the next resume restarts the bridge",
                                displayName_.c_str(), what, reason.c_str()));
}

// What the host sees of a plug-in that could not be loaded: no pins, no parameters, silence.
void TShimPlugin::DescribeAsUnloaded() {
    effect_.magic = kEffectMagic;
    effect_.object = this;
    effect_.numPrograms = 0;
    effect_.numParams = 0;
    effect_.numInputs = 0;
    effect_.numOutputs = 0;
    effect_.flags = effFlagsCanReplacing;
    effect_.initialDelay = 0;
    effect_.ioRatio = 1.0f;
    effect_.uniqueID = 0;
    effect_.version = 1;
}

void TShimPlugin::LayoutOf(const TPluginDescription& d, TBlockLayout& layout) {
    layout.InputChannels = d.InputChannels();
    layout.OutputChannels = d.OutputChannels();
    layout.PerPin = d.PerPin();
    layout.InputPinWidths.clear();
    layout.OutputPinWidths.clear();
    for (const TPinDescription& pin : d.Inputs)
        layout.InputPinWidths.push_back(pin.Channels);
    for (const TPinDescription& pin : d.Outputs)
        layout.OutputPinWidths.push_back(pin.Channels);
}

// The host's counts and the block's layout from description_ (the audio thread is not running).
void TShimPlugin::AdoptPins() {
    {
        std::lock_guard<std::mutex> guard(layoutLock_);
        layoutPending_ = false;
    }
    LayoutOf(description_, layout_);
    notesAsEvents_ = toLoad_.PluginType == kTypeVst3 || toLoad_.PluginType == kTypeVst3Alt;
    effect_.numInputs = layout_.InputChannels;
    effect_.numOutputs = layout_.OutputChannels;
}

// VST 3 and DirectX plug-ins have no VST 2 id, but hosts tell plug-ins apart by it and find them
// again in projects: one made from the class id (or the module's name), the same on every machine.
int32_t TShimPlugin::DerivedUniqueId() const {
    uint32_t hash = 2166136261u;
    auto mix = [&hash](uint8_t byte) { hash = (hash ^ byte) * 16777619u; };
    if (sideFile_.HasClassId) {
        for (uint8_t byte : sideFile_.ClassId)
            mix(byte);
    } else {
        size_t slash = toLoad_.FileName.find_last_of("\\/");
        for (char c : toLoad_.FileName.substr(slash == std::string::npos ? 0 : slash + 1))
            mix(uint8_t(std::tolower(uint8_t(c))));
    }
    return int32_t(hash & 0x7FFFFFFF);
}

void TShimPlugin::AdoptDescription() {
    const TPluginDescription& d = description_;
    if (!d.DisplayName.empty()) displayName_ = d.DisplayName;
    vendor_ = d.Vendor;
    int32_t count = int32_t(d.Params.size());
    paramValues_.reset(new std::atomic<float>[size_t(std::max(count, 1))]);
    paramDirty_.reset(new std::atomic<uint8_t>[size_t(std::max(count, 1))]);
    for (int32_t i = 0; i < count; ++i) {
        paramValues_[size_t(i)] = d.Params[size_t(i)].Value;
        paramDirty_[size_t(i)] = 0;
    }
    paramCount_.store(count, std::memory_order_release);
    paramsStale_ = false;
    currentProgram_ = d.CurrentProgram;
    AdoptPins();

    effect_.numPrograms = int32_t(d.ProgramNames.size());
    effect_.numParams = count;
    int32_t flags = effFlagsCanReplacing;
    if (d.IsSynth) flags |= effFlagsIsSynth;
    if (programChunks_) flags |= effFlagsProgramChunks;
    if (d.HasEditor) flags |= effFlagsHasEditor;
    effect_.flags = flags;
    effect_.initialDelay = d.Latency;
    effect_.uniqueID = d.UniqueId != 0 ? d.UniqueId : DerivedUniqueId();
    effect_.version = pluginVersion_;
}

} // namespace sidecar::shim
