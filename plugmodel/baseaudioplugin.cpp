#include "plugmodel/baseaudioplugin.h"

#include <algorithm>
#include <cstring>
#include <cmath>

#include "plugmodel/baseaudiopluginhost.h"
#include "plugmodel/baseaudioplugineditor.h"

namespace sidecar {

namespace {
constexpr int kNoteOnStatus = 0x90;
constexpr int kNoteOffStatus = 0x80;

bool ValidOption(int index) {
    return index >= 0 && index < kOptionCount;
}

// Nearest key; a note outside the keyboard (or not a number) lands on its nearest end.
int KeyOf(float note) {
    if (!(note > 0.0f)) return 0;
    if (note >= 127.0f) return 127;
    return int(std::lround(note));
}

// Closes the host's call bracket even when the call inside it throws.
class TCallBracket {
public:
    explicit TCallBracket(TBaseAudioPlugin& plugin) : plugin_(plugin) { plugin_.HostPluginCallBracket(true); }
    ~TCallBracket() { plugin_.HostPluginCallBracket(false); }
    TCallBracket(const TCallBracket&) = delete;
    TCallBracket& operator=(const TCallBracket&) = delete;

private:
    TBaseAudioPlugin& plugin_;
};

std::string CutName(const std::string& name) {
    return name.substr(0, kMaxPluginNameLength);
}
} // namespace

TBaseAudioPlugin::TBaseAudioPlugin(TAudioPluginHostIf* host, const PluginLoadId& id,
                                   const PluginLoadSettings& settings)
    : ownHost_(host ? nullptr : std::make_unique<TDummyHost>()), Host(host ? host : ownHost_.get()),
      DisplayName(CutName(id.DisplayName)), SampleRate(settings.SampleRate), BlockSize(settings.BlockSize),
      Tempo(settings.Tempo), StepsPerBar(settings.StepsPerBar), StepsPerBeat(settings.StepsPerBeat),
      TicksPerQuarter(settings.TicksPerQuarter) {
    loadId_ = id;
    loadId_.DisplayName = DisplayName;
    loadId_.FileName = CutName(id.FileName);
    blockInputPins_.reserve(kMaxPins);
    blockOutputPins_.reserve(kMaxPins);
    blockInputStates_.reserve(kMaxPins);
    blockOutputStates_.reserve(kMaxPins);
}

TBaseAudioPlugin::~TBaseAudioPlugin() {
    FreeEditors();
}

// --- Calls to the host ---------------------------------------------------------------------

void TBaseAudioPlugin::HostEditorResized(TEditorChange change) {
    Host->EditorResized(change);
}

void TBaseAudioPlugin::HostParamAutomated(int index, float value) {
    Host->ParamAutomated(index, value);
}

void TBaseAudioPlugin::HostIdle() {
    Host->Idle();
}

void TBaseAudioPlugin::HostStatusText(const std::string& text, TStatusKind kind) {
    Host->StatusText(text, kind);
}

void TBaseAudioPlugin::HostNotifyChanged(int what, TChangeSource source) {
    Host->NotifyChanged(what, source);
}

void TBaseAudioPlugin::HostMidiOut(TMidiOrigin origin, const TMidiBytes& message) {
    Host->MidiOut(origin, message);
}

void TBaseAudioPlugin::HostMidiOutAt(TMidiOrigin origin, const TMidiBytes& message, int32_t frame) {
    Host->MidiOutAt(origin, message, frame);
}

void TBaseAudioPlugin::HostSysExOut(int port, int size, const void* data) {
    Host->SysExOut(port, size, data);
}

void TBaseAudioPlugin::HostNotifyReset() {
    RequestPending = false;
    Host->NotifyReset();
}

int TBaseAudioPlugin::HostConvertSongPosition(bool toSamples, int value) {
    return Host->ConvertSongPosition(toSamples, value);
}

void TBaseAudioPlugin::HostLog(const std::string& text, TLogLine line, int indent) {
    Host->Log(text, line, indent);
}

void TBaseAudioPlugin::HostIOChanged() {
    Host->IOChanged();
}

void TBaseAudioPlugin::HostPluginCallBracket(bool entering) {
    Host->PluginCallBracket(entering);
}

void TBaseAudioPlugin::HostLatencyChanged() {
    Host->LatencyChanged();
}

bool TBaseAudioPlugin::HostAutomationAllowed(int index) {
    return Host->AutomationAllowed(index) && options_[kOptionAutomation];
}

bool TBaseAudioPlugin::HostIsPinConnected(int index, bool isInput) {
    return Host->IsPinConnected(index, isInput);
}

// --- Options -------------------------------------------------------------------------------

bool TBaseAudioPlugin::GetOption(int index) {
    return OptionSet(index);
}

bool TBaseAudioPlugin::OptionSet(int index) const {
    return ValidOption(index) && options_[size_t(index)];
}

void TBaseAudioPlugin::SetOption(int index, bool value) {
    if (ValidOption(index)) options_[size_t(index)] = value;
}

void TBaseAudioPlugin::GetOptions(int& supported, int& values) {
    supported = -1;
    values = 0;
    for (int i = 0; i < kOptionCount; ++i)
        if (options_[size_t(i)]) values |= 1 << i;
}

void TBaseAudioPlugin::SetOptions(int mask, int values) {
    for (int i = 0; i < kOptionCount; ++i)
        if (mask & (1 << i)) SetOption(i, (values & (1 << i)) != 0);
}

void TBaseAudioPlugin::InfoChanged() {
    UpdatePluginInfo();
}

// --- Processing and events -----------------------------------------------------------------

int TBaseAudioPlugin::ProcessPins(float* const*, float* const*, int frames) {
    return frames;
}

int TBaseAudioPlugin::Process(float* const*, float* const*, int frames) {
    return frames;
}

int TBaseAudioPlugin::MidiMessage(int, int, int offset) {
    return offset;
}

void TBaseAudioPlugin::NoteOn(int port, int, float note, uint8_t velocity, uint8_t channel, int, int,
                              int offset) {
    NoteMessage(kNoteOnStatus, port, note, velocity, channel, offset);
}

void TBaseAudioPlugin::NoteOff(int port, int, float note, uint8_t velocity, uint8_t channel, int,
                               int offset) {
    NoteMessage(kNoteOffStatus, port, note, velocity, channel, offset);
}

// Channel and velocity are kept inside their MIDI ranges: a channel above 15 would otherwise
// turn the status into another message (0x90 | 0x20 is a controller change).
void TBaseAudioPlugin::NoteMessage(int status, int port, float note, uint8_t velocity, uint8_t channel,
                                   int offset) {
    int message = (status | (channel & 0x0F)) | KeyOf(note) << 8 | std::min<int>(velocity, 127) << 16;
    TCallBracket bracket(*this);
    MidiMessage(port, message, offset);
}

void TBaseAudioPlugin::PitchBend(int, uint8_t, int, int) {}

void TBaseAudioPlugin::SetPitchBendRange(int) {}

// --- Settings and transport ----------------------------------------------------------------

void TBaseAudioPlugin::SetSampleRate(int rate) {
    SampleRate = rate;
    UpdateSamplesPerTick();
}

void TBaseAudioPlugin::SetBlockSize(int frames) {
    BlockSize = frames;
}

void TBaseAudioPlugin::SetTempo(double bpm) {
    Tempo = bpm;
    UpdateSamplesPerTick();
}

// A signature without steps per beat has no ticks per step; it is refused as a whole instead of
// failing the processing command that carries it (and every later one, until the host changes it).
void TBaseAudioPlugin::SetTimeSignature(int stepsPerBar, int stepsPerBeat, int ticksPerQuarter) {
    if (stepsPerBeat <= 0) return;
    StepsPerBar = stepsPerBar;
    StepsPerBeat = stepsPerBeat;
    TicksPerQuarter = ticksPerQuarter;
    ticksPerStep_ = double(ticksPerQuarter / stepsPerBeat);
    UpdateSamplesPerTick();
}

// 15 = 60 s / 4: a step counts as a sixteenth note here (the VST 2 tempo opcode passes samples
// per step). A zero tempo or tick length keeps the last value rather than an infinite one.
void TBaseAudioPlugin::UpdateSamplesPerTick() {
    double divisor = ticksPerStep_ * Tempo;
    if (divisor > 0.0) samplesPerTick_ = double(SampleRate) * 15.0 / divisor;
}

void TBaseAudioPlugin::SetPlaying(bool playing) {
    Playing = playing;
}

void TBaseAudioPlugin::SetSongPosition(int samples, bool jumped) {
    SongPosition = samples;
    PositionJumped = PositionJumped || jumped;
}

std::string TBaseAudioPlugin::GetMidiKeyName(int) {
    return {};
}

void TBaseAudioPlugin::SetProcessFlags(int flags) {
    ProcessFlags = flags;
}

void TBaseAudioPlugin::SetLatencies(int input, int output) {
    InputLatency = input;
    OutputLatency = output;
}

void TBaseAudioPlugin::SaveLoadState(TByteStream&, TStateDirection) {}

void TBaseAudioPlugin::SetReserved(int value) {
    reserved_ = value;
}

// --- Parameters and programs ---------------------------------------------------------------

std::string TBaseAudioPlugin::GetParamName(int) {
    return {};
}

std::string TBaseAudioPlugin::GetParamDisplay(int) {
    return {};
}

std::string TBaseAudioPlugin::GetParamLabel(int) {
    return {};
}

float TBaseAudioPlugin::GetParamValue(int) {
    return 0.0f;
}

void TBaseAudioPlugin::SetParamValue(int index, bool, float value, bool notify) {
    if (notify) AutomateParam(index, value);
}

void TBaseAudioPlugin::AutomateParam(int index, float value) {
    HostParamAutomated(index, value);
}

std::string TBaseAudioPlugin::GetReservedText(int) {
    return {};
}

std::string TBaseAudioPlugin::GetProgramName(int) {
    return {};
}

void TBaseAudioPlugin::SetProgram(int) {}

void TBaseAudioPlugin::RenameProgram(int, std::string&, bool apply) {
    if (apply) HostNotifyChanged(kChangedPrograms, TChangeSource::Plugin);
}

void TBaseAudioPlugin::LoadPreset(TByteStream&, TPresetSource) {}

void TBaseAudioPlugin::SavePreset(TByteStream&, TPresetScope) {}

// --- Description ---------------------------------------------------------------------------

void TBaseAudioPlugin::SetActive(bool active) {
    Active = active;
}

bool TBaseAudioPlugin::IsSamePlugin(const PluginLoadId&) {
    return false;
}

std::string TBaseAudioPlugin::GetVersionText() {
    return "1";
}

std::string TBaseAudioPlugin::GetCategory() {
    return {};
}

void TBaseAudioPlugin::SetPinConnected(bool isInput, int index, bool connected) {
    if (index < 0) return;
    std::lock_guard<std::mutex> guard(pinsLock_);
    std::vector<TPinBuffer>& entries = isInput ? inputBuffers_ : outputBuffers_;
    if (size_t(index) < entries.size()) entries[size_t(index)].Connected = connected;
}

bool TBaseAudioPlugin::MouseWheel(int) {
    return false;
}

// --- editors_, pins, messages ---------------------------------------------------------------

void TBaseAudioPlugin::AddEditor(TBaseAudioPluginEditor* editor) {
    if (editor && std::find(editors_.begin(), editors_.end(), editor) == editors_.end())
        editors_.push_back(editor);
}

TBaseAudioPluginEditor* TBaseAudioPlugin::Editor(int index) const {
    if (index < 0 || index >= EditorCount()) return nullptr;
    return editors_[size_t(index)];
}

void TBaseAudioPlugin::FreeEditors() {
    while (!editors_.empty()) {
        TBaseAudioPluginEditor* editor = editors_.front();
        editors_.erase(editors_.begin());
        delete editor;
    }
}

void TBaseAudioPlugin::RemoveEditor(TBaseAudioPluginEditor* editor) {
    editors_.erase(std::remove(editors_.begin(), editors_.end(), editor), editors_.end());
}

void TBaseAudioPlugin::InitPinStates(int firstInput, int firstOutput) {
    std::lock_guard<std::mutex> guard(pinsLock_);
    InitPinStatesLocked(firstInput, firstOutput);
}

std::optional<bool> TBaseAudioPlugin::PinConnected(bool isInput, int index) const {
    std::lock_guard<std::mutex> guard(pinsLock_);
    const std::vector<TPinBuffer>& entries = isInput ? inputBuffers_ : outputBuffers_;
    if (index < 0 || size_t(index) >= entries.size()) return std::nullopt;
    return entries[size_t(index)].Connected;
}

void TBaseAudioPlugin::InitPinStatesLocked(int firstInput, int firstOutput) {
    auto init = [](const std::vector<PinInfo>& pins, std::vector<TPinBuffer>& entries, int first) {
        entries.resize(pins.size());
        for (size_t i = size_t(std::max(first, 0)); i < pins.size(); ++i)
            entries[i] = TPinBuffer{nullptr, pins[i].DefaultActive != 0};
    };
    init(inputPins_, inputBuffers_, firstInput);
    init(outputPins_, outputBuffers_, firstOutput);
}

namespace {
bool SamePins(const std::vector<PinInfo>& a, const std::vector<PinInfo>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].Channels != b[i].Channels || a[i].DefaultActive != b[i].DefaultActive ||
            std::strncmp(a[i].Name, b[i].Name, sizeof a[i].Name) != 0)
            return false;
    return true;
}
} // namespace

bool TBaseAudioPlugin::ReplacePins(uint64_t ticket, std::vector<PinInfo>& inputs,
                                   std::vector<PinInfo>& outputs) {
    if (inputs.size() > size_t(kMaxPins)) inputs.resize(size_t(kMaxPins));
    if (outputs.size() > size_t(kMaxPins)) outputs.resize(size_t(kMaxPins));
    std::lock_guard<std::mutex> guard(pinsLock_);
    if (ticket < publishedTicket_) return false;
    publishedTicket_ = ticket;
    // Equal tables stay in place: a refresh after a state load or a plug-in's notice changes nothing.
    bool inputsChanged = !SamePins(inputPins_, inputs), outputsChanged = !SamePins(outputPins_, outputs);
    if (!inputsChanged && !outputsChanged) return false;
    int oldInputs = InputCount(), oldOutputs = OutputCount();
    if (inputsChanged) inputPins_.swap(inputs);
    if (outputsChanged) outputPins_.swap(outputs);
    InitPinStatesLocked(std::min(oldInputs, InputCount()), std::min(oldOutputs, OutputCount()));
    return true;
}

void TBaseAudioPlugin::CopyPinTables(std::vector<PinInfo>& inputs, std::vector<PinInfo>& outputs) const {
    std::lock_guard<std::mutex> guard(pinsLock_);
    inputs = inputPins_;
    outputs = outputPins_;
}

void TBaseAudioPlugin::CopyPinStates(std::vector<TPinBuffer>& inputs,
                                     std::vector<TPinBuffer>& outputs) const {
    std::lock_guard<std::mutex> guard(pinsLock_);
    inputs = inputBuffers_;
    outputs = outputBuffers_;
}

void TBaseAudioPlugin::ReplaceEventBuses(std::vector<PinInfo>& inputs, std::vector<PinInfo>& outputs) {
    std::lock_guard<std::mutex> guard(pinsLock_);
    eventInputs_.swap(inputs);
    eventOutputs_.swap(outputs);
}

void TBaseAudioPlugin::CopyEventBuses(std::vector<PinInfo>& inputs, std::vector<PinInfo>& outputs) const {
    std::lock_guard<std::mutex> guard(pinsLock_);
    inputs = eventInputs_;
    outputs = eventOutputs_;
}

std::vector<PinInfo> TBaseAudioPlugin::PinTable(bool isInput) const {
    std::lock_guard<std::mutex> guard(pinsLock_);
    return isInput ? inputPins_ : outputPins_;
}

std::vector<TPinBuffer> TBaseAudioPlugin::PinStates(bool isInput) const {
    std::lock_guard<std::mutex> guard(pinsLock_);
    return isInput ? inputBuffers_ : outputBuffers_;
}

std::vector<PinInfo> TBaseAudioPlugin::EventBusTable(bool isInput) const {
    std::lock_guard<std::mutex> guard(pinsLock_);
    return isInput ? eventInputs_ : eventOutputs_;
}

void TBaseAudioPlugin::CopyBlockPins() {
    std::lock_guard<std::mutex> guard(pinsLock_);
    blockInputPins_.assign(inputPins_.begin(), inputPins_.end());
    blockOutputPins_.assign(outputPins_.begin(), outputPins_.end());
    blockInputStates_.assign(inputBuffers_.begin(), inputBuffers_.end());
    blockOutputStates_.assign(outputBuffers_.begin(), outputBuffers_.end());
}

void TBaseAudioPlugin::BeginBlock() {
    CopyBlockPins();
    blockOpen_ = true;
}

// By index: an editor's Idle may add or remove editors.
void TBaseAudioPlugin::RedrawEditors(bool force) {
    for (size_t i = 0; i < editors_.size(); ++i)
        if (force || !editors_[i]->ForcedRefreshOnly) editors_[i]->Idle();
}

void TBaseAudioPlugin::ShowCrashAdvice(const std::string& text) {
    Host->MessageBox(text + "\r\nYou are advised to restart Loomwork.\r\n"
                            "Don't save your song now, or make sure you have a backup!",
                     kWarningStyle);
}

} // namespace sidecar
