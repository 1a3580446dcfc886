#include "host/bridgehost.h"

#include <algorithm>
#include <cstring>

#include "comms/commands.h"
#include "util/textformat.h"

namespace sidecar {

namespace {

constexpr int32_t kAllParts = kRefreshParameters | kRefreshPins | kRefreshPrograms | kRefreshEventBuses;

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
                       PluginTypeName(toLoad.PluginType)));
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
    connection_.Send(TRefreshInfoRequest{parts}, "the description refresh");
    TShare& lane1 = connection_.Channel().Lane(1);
    // The parts from the parameter count on stay clear of the record; a CmdRefreshInfo sends no payload.
    ReadDescriptionParts(lane1.View(), lane1.MappedSize(), parts, description_);
    return description_;
}

void TBridgeHost::Activate(const ProcessSettings& settings) {
    connection_.Services().SetTiming(settings.Tempo, settings.SampleRate);
    connection_.Send(TSetActiveRequest{true, settings}, "the activation");
}

void TBridgeHost::Deactivate() {
    connection_.Send(TSetActiveRequest{false}, "the deactivation");
}

void TBridgeHost::Reset() {
    connection_.Send(TResetRequest{}, "the reset");
}

TProcessReply TBridgeHost::Process(const TProcessRequest& request) {
    TAudioBlockRequest block{request.ResetFirst, block_.Build(request)};
    connection_.Services().SetTiming(request.Settings.Tempo, request.Settings.SampleRate);
    connection_.Send(block, "the audio block");
    try {
        return block_.Read();
    } catch (const std::exception& e) {
        throw TBridgeError(e.what());
    }
}

float TBridgeHost::SetParam(int32_t index, float value, bool refreshEditors, bool notifyHost) {
    return connection_
        .Send(TSetParamRequest{index, value, refreshEditors, notifyHost}, "the parameter change")
        .Value;
}

void TBridgeHost::SetProgram(int32_t index) {
    connection_.Send(TSetProgramRequest{index}, "the program change");
}

std::string TBridgeHost::RenameProgram(int32_t index, const std::string& name) {
    return connection_.Send(TRenameProgramRequest{index, name}, "the program rename").Name;
}

TOptionsReply TBridgeHost::SetOptions(int32_t mask, int32_t values) {
    auto reply = connection_.Send(TSetOptionsRequest{mask, values}, "the options");
    return TOptionsReply{reply.Supported, reply.Values};
}

std::vector<uint8_t> TBridgeHost::SaveState(int32_t what) {
    int32_t size = connection_.Send(TSaveStateRequest{what}, "the state save").Size;
    if (size < 0 || size > kMaxStateSize)
        throw TBridgeError(FormatText("The bridge reported a state of %d bytes", size));
    TFetchStateRequest fetch(size);
    connection_.Send(fetch, "the state fetch");
    return fetch.Bytes();
}

bool TBridgeHost::LoadState(const std::vector<uint8_t>& data, int32_t what, TStateSource source) {
    TLoadStateRequest request{what, source == TStateSource::OwnSave, data.data(), int64_t(data.size())};
    return connection_.Send(request, "the state load").Loaded;
}

std::map<std::string, std::string> TBridgeHost::PluginAnswers() {
    TPluginAnswersRequest request;
    std::string all = request.Text(connection_.Send(request, "the plug-in's answers"));
    std::map<std::string, std::string> answers;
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
