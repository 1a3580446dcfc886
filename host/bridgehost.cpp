#include "host/bridgehost.h"

#include <algorithm>
#include <cstring>

#include "comms/commands.h"
#include "util/textformat.h"

namespace sidecar {

namespace {

constexpr int32_t kAllParts = kRefreshParameters | kRefreshPins | kRefreshPrograms | kRefreshEventBuses;

const char* TypeName(int32_t type) {
    switch (type) {
    case kTypeVst2:
    case kTypeVst2Alt:
        return "VST 2";
    case kTypeDirectX:
    case kTypeDirectXAlt:
        return "DirectX";
    case kTypeVst3:
    case kTypeVst3Alt:
        return "VST 3";
    }
    return "unknown type";
}

int32_t FloatBits(float value) {
    int32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float BitsFloat(int32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void SetConnected(uint32_t (&words)[8], size_t pins) {
    for (size_t i = 0; i < pins && i < 256; ++i)
        words[i / 32] |= 1u << (i % 32);
}

} // namespace

ProcessSettings DefaultSettings(const TPluginDescription& description, int32_t sampleRate, int32_t blockSize,
                                double tempo) {
    ProcessSettings settings{};
    settings.SampleRate = sampleRate;
    settings.BlockSize = blockSize;
    settings.Tempo = tempo;
    settings.StepsPerBar = 16;
    settings.StepsPerBeat = 4;
    settings.TicksPerQuarter = kHostTicksPerQuarter;
    SetConnected(settings.InputConnected, description.Inputs.size());
    SetConnected(settings.OutputConnected, description.Outputs.size());
    return settings;
}

TBridgeHost::TBridgeHost(TBridgeOptions options) : connection_(std::move(options)) {}

void TBridgeHost::Start() {
    connection_.Start();
}

const TPluginDescription& TBridgeHost::Load(const TPluginToLoad& toLoad) {
    TShare& lane5 = connection_.Channel().Lane(5);
    WriteLoadRequest(lane5.View(), lane5.MappedSize(), toLoad);
    connection_.Services().SetTiming(toLoad.Tempo, toLoad.SampleRate);
    int32_t loaded = connection_.PostLoadAndWait();
    if (loaded != 1)
        throw TBridgeError(
            FormatText("The bridge could not load %s (%s)",
                       toLoad.FileName.empty() ? toLoad.DisplayName.c_str() : toLoad.FileName.c_str(),
                       TypeName(toLoad.PluginType)));
    // The fixed part shares its first 304 bytes with the lane 1 command record: read it before
    // anything is sent on lane 1.
    TShare& lane1 = connection_.Channel().Lane(1);
    description_ = TPluginDescription();
    ReadDescriptionFixed(lane1.View(), lane1.MappedSize(), description_);
    ReadDescriptionParts(lane1.View(), lane1.MappedSize(), kAllParts, description_);
    description_.ShellEntries = ReadShellEntries(lane5.View(), lane5.MappedSize());
    return description_;
}

const TPluginDescription& TBridgeHost::Refresh(int32_t parts) {
    connection_.Send(CmdRefreshInfo, "the description refresh", parts);
    TShare& lane1 = connection_.Channel().Lane(1);
    // The parts from the parameter count on stay clear of the record; a CmdRefreshInfo sends no payload.
    ReadDescriptionParts(lane1.View(), lane1.MappedSize(), parts, description_);
    return description_;
}

void TBridgeHost::Activate(const ProcessSettings& settings) {
    ProcessSettings copy = settings;
    connection_.Services().SetTiming(settings.Tempo, settings.SampleRate);
    connection_.Send(CmdSetActive, "the activation", 1, 0, 0, std::string(), &copy, sizeof copy, sizeof copy,
                     false);
}

void TBridgeHost::Deactivate() {
    connection_.Send(CmdSetActive, "the deactivation", 0);
}

void TBridgeHost::Reset() {
    connection_.Send(CmdReset, "the reset");
}

TProcessReply TBridgeHost::Process(const TProcessRequest& request) {
    block_.Build(request);
    connection_.Services().SetTiming(request.Settings.Tempo, request.Settings.SampleRate);
    connection_.Send(CmdProcess, "the audio block", request.ResetFirst ? 1 : 0, 0, 0, std::string(),
                     block_.Data(), block_.DataSize(), block_.BufferSize(), true);
    try {
        return block_.Read();
    } catch (const std::exception& e) {
        throw TBridgeError(e.what());
    }
}

float TBridgeHost::SetParam(int32_t index, float value, bool refreshEditors, bool notifyHost) {
    int64_t bits =
        (refreshEditors ? int64_t(kParamRefreshEditors) : 0) | (notifyHost ? int64_t(kParamNotifyHost) : 0);
    auto reply = connection_.Send(CmdSetParam, "the parameter change", index, FloatBits(value), bits);
    return BitsFloat(reply.Result);
}

void TBridgeHost::SetProgram(int32_t index) {
    connection_.Send(CmdSetProgram, "the program change", index);
}

std::string TBridgeHost::RenameProgram(int32_t index, const std::string& name) {
    return connection_.Send(CmdRenameProgram, "the program rename", index, 0, 0, name).Text;
}

TOptionsReply TBridgeHost::SetOptions(int32_t mask, int32_t values) {
    auto reply = connection_.Send(CmdSetOptions, "the options", mask, values);
    return TOptionsReply{reply.Param1, reply.Param2};
}

std::vector<uint8_t> TBridgeHost::SaveState(int32_t what) {
    int32_t size = connection_.Send(CmdSaveState, "the state save", what).Result;
    if (size < 0 || size > kMaxStateSize)
        throw TBridgeError(FormatText("The bridge reported a state of %d bytes", size));
    // Count first, the data copied back after it; the whole buffer travels both ways.
    std::vector<uint8_t> buffer(size_t(size) + 8, 0);
    int64_t count = size;
    std::memcpy(buffer.data(), &count, sizeof count);
    connection_.Send(CmdFetchState, "the state fetch", 0, 0, 0, std::string(), buffer.data(),
                     int64_t(buffer.size()), int64_t(buffer.size()), true);
    return std::vector<uint8_t>(buffer.begin() + 8, buffer.end());
}

bool TBridgeHost::LoadState(const std::vector<uint8_t>& data, int32_t what, TStateSource source) {
    std::vector<uint8_t> buffer(data.size() + 8);
    int64_t count = int64_t(data.size());
    std::memcpy(buffer.data(), &count, sizeof count);
    if (!data.empty()) std::memcpy(buffer.data() + 8, data.data(), data.size());
    const int32_t flags = source == TStateSource::OwnSave ? kLoadStateOwnSave : 0;
    auto reply = connection_.Send(CmdLoadState, "the state load", what, flags, 0, std::string(),
                                  buffer.data(), int64_t(buffer.size()), int64_t(buffer.size()), false);
    return reply.Value2 == kStateLoaded;
}

std::map<std::string, std::string> TBridgeHost::PluginAnswers() {
    std::vector<char> text(65536, 0);
    int32_t length = connection_
                         .Send(CmdPluginAnswers, "the plug-in's answers", 0, 0, 0, std::string(), text.data(),
                               int64_t(text.size()), int64_t(text.size()), true)
                         .Result;
    std::map<std::string, std::string> answers;
    if (length <= 0) return answers;
    std::string all(text.data(), size_t(std::min<int32_t>(length, int32_t(text.size()) - 1)));
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(start, end - start);
        size_t equals = line.find('=');
        if (equals != std::string::npos) answers[line.substr(0, equals)] = line.substr(equals + 1);
        start = end + 1;
    }
    return answers;
}

TEditorInfo TBridgeHost::OpenEditor(HWND parent, int64_t left, int64_t top) {
    if (!description_.HasEditor) throw TBridgeError("The plug-in has no editor");
    if (!parent) throw TBridgeError("An editor needs a parent window");
    ChannelHeader* header = &Header();
    header->EditorParent = int64_t(intptr_t(parent));
    header->EditorLeft = left;
    header->EditorTop = top;
    connection_.PostEditorAndWait();
    return EditorInfo();
}

void TBridgeHost::CloseEditor() {
    // The bridge answers an editor command for a plug-in without an editor with nothing at all.
    if (!description_.HasEditor) throw TBridgeError("The plug-in has no editor");
    Header().EditorParent = 0;
    connection_.PostEditorAndWait();
}

TEditorInfo TBridgeHost::EditorInfo() {
    ChannelHeader& header = Header();
    TEditorInfo info;
    info.Window = header.EditorWindow;
    info.Width = header.EditorWidth;
    info.Height = header.EditorHeight;
    return info;
}

ChannelHeader& TBridgeHost::Header() {
    ChannelHeader* header = connection_.Channel().Header();
    if (!header) throw TBridgeError("The channel header is not mapped");
    return *header;
}

void TBridgeHost::EnableWatchdog(bool enabled, uint32_t idleTimeoutMs) {
    connection_.Channel();
    connection_.ChannelThread().SetWatchdog(enabled, idleTimeoutMs);
}

} // namespace sidecar
