// The shim's life: the side file, the bridge's start and the plug-in's load, the description
// the host sees, and what happens when the bridge fails.
#include "host/shim/core/shimplugin.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "comms/commands.h"
#include "host/dxregistry.h"
#include "host/pluginfile.h"
#include "util/textformat.h"

namespace sidecar::shim {

namespace {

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

TShimPlugin::TShimPlugin(audioMasterCallback host, std::string wrappedPath)
    : host_(host), modulePath_(std::move(wrappedPath)), reporter_(LogPathFor(modulePath_)) {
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

TShimPlugin::TControlScope::TControlScope(TShimPlugin& shim) : shim_(shim) {
    shim_.controlLock_.lock();
    const DWORD me = GetCurrentThreadId();
    if (shim_.controlOwner_.load() != me) {
        shim_.controlOwner_ = me;
        shim_.controlDepth_ = 0;
        outermost_ = true;
    }
    ++shim_.controlDepth_;
    shim_.hostCalls_.ControlStarted();
}

TShimPlugin::TControlScope::~TControlScope() {
    shim_.hostCalls_.ControlEnded();
    if (--shim_.controlDepth_ == 0) shim_.controlOwner_ = 0;
    shim_.controlLock_.unlock();
    if (outermost_) shim_.DeliverHostCalls(TShimHostCalls::TLane::Other);
}

// Made one at a time with no lock of ours held: the host may call back into this plug-in, or
// another, from inside any of them.
void TShimPlugin::DeliverHostCalls(TShimHostCalls::TLane lane) {
    TShimHostCalls::TCall call;
    while (hostCalls_.Pop(lane, call))
        HostCall(call.Opcode, call.Index, call.Value, nullptr, call.Opt);
    // Calls lost to a full queue are said once per loss, from a host thread (a report allocates).
    if (lane != TShimHostCalls::TLane::Other) return;
    const uint64_t dropped = hostCalls_.Dropped(), before = droppedReported_.exchange(dropped);
    if (dropped != before)
        reporter_.Report(FormatText("%s: %llu calls to the host were lost: more came at once than %u",
                                    displayName_.c_str(), (unsigned long long)(dropped - before),
                                    unsigned(kMaxQueuedHostCalls)));
}

bool TShimPlugin::StartBridge() {
    std::lock_guard<std::recursive_mutex> guard(controlLock_);
    TBridgeOptions options;
    options.BridgePath = ResolveBeside(FolderOf(modulePath_), sideFile_.Bridge);
    options.Group = sideFile_.Group;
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
        TPluginDescription loaded = bridge->Load(toLoad_);
        bridge_ = std::move(bridge);
        if (!everLoaded_)
            description_ = std::move(loaded);
        else
            AdoptRestartedDescription(std::move(loaded));
    } catch (const std::exception& e) {
        reporter_.Report(FormatText("%s: %s could not be loaded in the bridge: %s", displayName_.c_str(),
                                    what.c_str(), e.what()));
        bridge_.reset();
        return false;
    }
    alive_ = true;
    faultReported_ = false;
    if (!everLoaded_) {
        LearnOwnAnswers();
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

// The bridge's word on pins is bounded before anything is sized by it: at most kMaxChannels
// channels a direction (what the bridge itself describes); a pin past them counts none.
void TShimPlugin::LayoutOf(const TPluginDescription& d, TBlockLayout& layout) {
    auto widths = [](const std::vector<TPinDescription>& pins, std::vector<int32_t>& out) {
        out.clear();
        int32_t sum = 0;
        for (const TPinDescription& pin : pins) {
            int32_t width = std::clamp<int32_t>(pin.Channels, 0, kMaxChannels - sum);
            out.push_back(width);
            sum += width;
        }
        return sum;
    };
    layout.InputChannels = widths(d.Inputs, layout.InputPinWidths);
    layout.OutputChannels = widths(d.Outputs, layout.OutputPinWidths);
    layout.PerPin = d.PerPin();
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
    int32_t count = std::min<int32_t>(int32_t(d.Params.size()), kMaxParams);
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

void TShimPlugin::LearnOwnAnswers() {
    try {
        answers_ = bridge_->PluginAnswers();
    } catch (const std::exception& e) {
        reporter_.Report(displayName_ + ": the plug-in's own answers could not be read: " + e.what());
    }
    int32_t flags = 0, version = 0;
    const bool vst2 = toLoad_.PluginType == kTypeVst2 || toLoad_.PluginType == kTypeVst2Alt;
    if (vst2 && OwnAnswer("flags", flags) && OwnAnswer("version", version)) {
        programChunks_ = (flags & effFlagsProgramChunks) != 0;
        pluginVersion_ = version;
        return;
    }
    // Learned from a bank the bridge saves; that switches through every program of a plug-in
    // without chunks, which some plug-ins act on, so it is only the way of a bridge that cannot
    // answer.
    ProbeChunks();
}

bool TShimPlugin::OwnAnswer(const std::string& key, int32_t& value) const {
    auto found = answers_.find(key);
    if (found == answers_.end() || found->second.empty()) return false;
    char* end = nullptr;
    long long parsed = std::strtoll(found->second.c_str(), &end, 10);
    if (*end != 0 || parsed < INT32_MIN || parsed > INT32_MAX) return false;
    value = int32_t(parsed);
    return true;
}

bool TShimPlugin::OwnAnswerText(const std::string& key, std::string& text) const {
    auto found = answers_.find(key);
    if (found == answers_.end()) return false;
    text = found->second;
    return true;
}

// A plug-in started again may describe itself otherwise (an update, another configuration): the
// host sees its new counts from this resume on, and hears of them. No index reaches past the new
// description; values the host set for parameters the plug-in still has are kept.
void TShimPlugin::AdoptRestartedDescription(TPluginDescription loaded) {
    const int32_t count = std::min<int32_t>(int32_t(loaded.Params.size()), kMaxParams);
    TBlockLayout before, after;
    LayoutOf(description_, before);
    LayoutOf(loaded, after);
    const bool changed =
        count != paramCount_.load() || loaded.ProgramNames.size() != description_.ProgramNames.size() ||
        before.InputChannels != after.InputChannels || before.OutputChannels != after.OutputChannels;
    for (int32_t i = paramCount_.load(); i < count; ++i) {
        paramValues_[size_t(i)] = loaded.Params[size_t(i)].Value;
        paramDirty_[size_t(i)] = 0;
    }
    // Shrinking: the count first, so that no reader goes past what the description holds.
    if (count < paramCount_.load()) paramCount_.store(count);
    description_ = std::move(loaded);
    paramCount_.store(count);
    if (currentProgram_ >= int32_t(description_.ProgramNames.size())) currentProgram_ = 0;
    AdoptPins();
    effect_.numParams = count;
    effect_.numPrograms = int32_t(description_.ProgramNames.size());
    effect_.initialDelay = description_.Latency;
    if (changed) {
        reporter_.Report(FormatText(
            "%s: the plug-in describes itself otherwise since the restart (%d parameters, "
            "%d programs, %d inputs, %d outputs)",
            displayName_.c_str(), count, effect_.numPrograms, effect_.numInputs, effect_.numOutputs));
        hostCalls_.Push(TShimHostCalls::TLane::Other, {audioMasterIOChanged});
    }
}

} // namespace sidecar::shim
