#pragma once
// Shared data areas of the bridge protocol: the load request (lane 5), the plug-in
// description block (lane 1) and the audio block (lane 4 payload). Little-endian, packed.
#include <cstddef>
#include <cstdint>

namespace sidecar {

constexpr int kNameField = 260;
constexpr int kMaxShellEntries = 1024;
constexpr int kMaxParams = 4096;
constexpr int kMaxPrograms = 2048;
constexpr int kMaxPins = 256;
constexpr int kMaxEventBuses = 512;
constexpr int kMidiKeyCount = 128;

// PluginType values of a load request.
enum : int32_t {
    kTypeVst2 = 0,
    kTypeDirectX = 1,
    kTypeVst2Alt = 4,
    kTypeDirectXAlt = 5,
    kTypeVst3 = 7,
    kTypeVst3Alt = 8,
};
// For messages: "VST 2", "VST 3", "DirectX" or "unknown type".
constexpr const char* PluginTypeName(int32_t type) {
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

// LoadFlags values.
enum : int32_t {
    kLoadShellSubPlugin = 2,
    kLoadShellEntriesGiven = 4,
};

#pragma pack(push, 1)

struct ShellEntry {
    int32_t PluginType;
    int32_t UniqueId;
    char Name[kNameField];
    uint8_t ClassId[16];
};

struct LoadRequest {
    int32_t PluginType;
    char DisplayName[kNameField];
    char FileName[kNameField];
    uint8_t ClassId[16];
    int32_t LoadFlags;
    int32_t ShellPluginId;
    int32_t SampleRate;
    int32_t BlockSize;
    double Tempo;
    int32_t StepsPerBar;
    int32_t StepsPerBeat;
    int32_t TicksPerQuarter;
    uint8_t Unused[88];
    int32_t ShellCount;
    ShellEntry Shells[kMaxShellEntries];
};

struct ParamInfo {
    char Name[32];
    char Label[32];
    char Display[32];
    float Value;
};

struct PinInfo {
    char Name[64];
    int32_t Channels;
    uint8_t DefaultActive;
};

struct PluginInfoBlock {
    char DisplayName[64];
    char Vendor[64];
    char VendorUrl[260];
    char VendorEmail[260];
    char VersionText[32];
    char Category[32];
    int32_t Flags;
    int32_t Latency;
    int32_t UniqueId;
    uint8_t HasEditor;
    uint8_t IsSynth;
    uint8_t ReceivesMidi;
    uint8_t IsShell;
    char MidiKeyNames[kMidiKeyCount][32];
    int32_t ParamCount;
    ParamInfo Params[kMaxParams];
    int32_t ProgramCount;
    int32_t CurrentProgram;
    char ProgramNames[kMaxPrograms][64];
    int32_t InputCount;
    PinInfo InputPins[kMaxPins];
    int32_t OutputCount;
    PinInfo OutputPins[kMaxPins];
    int32_t EventInputCount;
    PinInfo EventInputs[kMaxEventBuses];
    int32_t EventOutputCount;
    PinInfo EventOutputs[kMaxEventBuses];
};

struct ProcessSettings {
    int32_t SampleRate;
    int32_t BlockSize;
    double Tempo;
    int32_t StepsPerBar;
    int32_t StepsPerBeat;
    int32_t TicksPerQuarter;
    uint8_t Unused[4];
    int32_t InputLatency;
    int32_t OutputLatency;
    uint32_t InputConnected[8];
    uint32_t OutputConnected[8];
    int32_t ProcessFlags;
    int32_t SongPosition;
    uint32_t Transport;
};

constexpr uint32_t kTransportPlaying = 1u << 0;
constexpr uint32_t kTransportJumped = 1u << 31;

struct HostTimeInfo {
    uint8_t Unused0[8];
    double PositionQuarters;
    int32_t ClockInterval;
    uint8_t Unused1[8];
    double CycleStart;
    double CycleEnd;
};

struct ProcessBlock {
    ProcessSettings Settings;
    HostTimeInfo TimeInfo;
    uint32_t BlockFlags;
    int32_t EventOffset;
    int32_t EventCount;
    int32_t Frames;
    // float audio[] follows: all inputs, then all outputs.
};

constexpr uint32_t kBlockPerPin = 1u << 0;

// Event types of BridgeEvent.
enum : int32_t {
    kEventMidi = 0,
    kEventNoteOn = 1,
    kEventNoteOff = 2,
    kEventParameter = 3,
    kEventPitchBend = 4,
    kEventBendRange = 5,
};

struct BridgeMidiEvent {
    int32_t Type;
    int32_t Port;
    int32_t Offset;
    int32_t Message; // status | data1 << 8 | data2 << 16
    uint8_t Flag;    // returned events: the flag the plug-in passed
    uint8_t Unused[27];
};

struct BridgeNoteEvent {
    int32_t Type;
    int32_t Port;
    int32_t Offset;
    int32_t NoteId;
    float Note; // key number; the fraction is fine tuning
    uint8_t Velocity;
    uint8_t Channel;
    int32_t Length;     // note on only
    int32_t EventFlags; // bit 0 = live
    uint8_t Unused[14];
};

struct BridgeParamEvent {
    int32_t Type;
    uint8_t Unused0[8];
    int32_t Index;
    float Value;
    uint8_t RefreshEditors;
    uint8_t Notify;
    uint8_t Unused1[22];
};

struct BridgePitchBendEvent {
    int32_t Type;
    int32_t Port;
    int32_t Cents;
    int32_t Offset;
    uint8_t Channel;
    uint8_t Unused[27];
};

struct BridgeBendRangeEvent {
    int32_t Type;
    uint8_t Unused0[8];
    int32_t Semitones;
    uint8_t Unused1[28];
};

union BridgeEvent {
    int32_t Type;
    BridgeMidiEvent Midi;
    BridgeNoteEvent Note;
    BridgeParamEvent Param;
    BridgePitchBendEvent PitchBend;
    BridgeBendRangeEvent BendRange;
    uint8_t Bytes[44];
};

#pragma pack(pop)

static_assert(sizeof(ShellEntry) == 284);
static_assert(offsetof(ShellEntry, Name) == 8 && offsetof(ShellEntry, ClassId) == 268);

static_assert(sizeof(LoadRequest) == 291484);
static_assert(offsetof(LoadRequest, DisplayName) == 4);
static_assert(offsetof(LoadRequest, FileName) == 264);
static_assert(offsetof(LoadRequest, ClassId) == 524);
static_assert(offsetof(LoadRequest, LoadFlags) == 540);
static_assert(offsetof(LoadRequest, ShellPluginId) == 544);
static_assert(offsetof(LoadRequest, SampleRate) == 548);
static_assert(offsetof(LoadRequest, BlockSize) == 552);
static_assert(offsetof(LoadRequest, Tempo) == 556);
static_assert(offsetof(LoadRequest, StepsPerBar) == 564);
static_assert(offsetof(LoadRequest, StepsPerBeat) == 568);
static_assert(offsetof(LoadRequest, TicksPerQuarter) == 572);
static_assert(offsetof(LoadRequest, ShellCount) == 664);
static_assert(offsetof(LoadRequest, Shells) == 668);

static_assert(sizeof(ParamInfo) == 100 && offsetof(ParamInfo, Value) == 96);
static_assert(sizeof(PinInfo) == 69 && offsetof(PinInfo, Channels) == 64 &&
              offsetof(PinInfo, DefaultActive) == 68);

static_assert(sizeof(PluginInfoBlock) == 651508);
static_assert(offsetof(PluginInfoBlock, Vendor) == 64);
static_assert(offsetof(PluginInfoBlock, VendorUrl) == 128);
static_assert(offsetof(PluginInfoBlock, VendorEmail) == 388);
static_assert(offsetof(PluginInfoBlock, VersionText) == 648);
static_assert(offsetof(PluginInfoBlock, Category) == 680);
static_assert(offsetof(PluginInfoBlock, Flags) == 712);
static_assert(offsetof(PluginInfoBlock, Latency) == 716);
static_assert(offsetof(PluginInfoBlock, UniqueId) == 720);
static_assert(offsetof(PluginInfoBlock, HasEditor) == 724);
static_assert(offsetof(PluginInfoBlock, IsShell) == 727);
static_assert(offsetof(PluginInfoBlock, MidiKeyNames) == 728);
static_assert(offsetof(PluginInfoBlock, ParamCount) == 4824);
static_assert(offsetof(PluginInfoBlock, Params) == 4828);
static_assert(offsetof(PluginInfoBlock, ProgramCount) == 414428);
static_assert(offsetof(PluginInfoBlock, CurrentProgram) == 414432);
static_assert(offsetof(PluginInfoBlock, ProgramNames) == 414436);
static_assert(offsetof(PluginInfoBlock, InputCount) == 545508);
static_assert(offsetof(PluginInfoBlock, InputPins) == 545512);
static_assert(offsetof(PluginInfoBlock, OutputCount) == 563176);
static_assert(offsetof(PluginInfoBlock, OutputPins) == 563180);
static_assert(offsetof(PluginInfoBlock, EventInputCount) == 580844);
static_assert(offsetof(PluginInfoBlock, EventInputs) == 580848);
static_assert(offsetof(PluginInfoBlock, EventOutputCount) == 616176);
static_assert(offsetof(PluginInfoBlock, EventOutputs) == 616180);

static_assert(sizeof(ProcessSettings) == 116);
static_assert(offsetof(ProcessSettings, Tempo) == 8);
static_assert(offsetof(ProcessSettings, StepsPerBar) == 16);
static_assert(offsetof(ProcessSettings, TicksPerQuarter) == 24);
static_assert(offsetof(ProcessSettings, InputLatency) == 32);
static_assert(offsetof(ProcessSettings, OutputLatency) == 36);
static_assert(offsetof(ProcessSettings, InputConnected) == 40);
static_assert(offsetof(ProcessSettings, OutputConnected) == 72);
static_assert(offsetof(ProcessSettings, ProcessFlags) == 104);
static_assert(offsetof(ProcessSettings, SongPosition) == 108);
static_assert(offsetof(ProcessSettings, Transport) == 112);

static_assert(sizeof(HostTimeInfo) == 44);
static_assert(offsetof(HostTimeInfo, PositionQuarters) == 8);
static_assert(offsetof(HostTimeInfo, ClockInterval) == 16);
static_assert(offsetof(HostTimeInfo, CycleStart) == 28);
static_assert(offsetof(HostTimeInfo, CycleEnd) == 36);

static_assert(sizeof(ProcessBlock) == 176);
static_assert(offsetof(ProcessBlock, TimeInfo) == 116);
static_assert(offsetof(ProcessBlock, BlockFlags) == 160);
static_assert(offsetof(ProcessBlock, EventOffset) == 164);
static_assert(offsetof(ProcessBlock, EventCount) == 168);
static_assert(offsetof(ProcessBlock, Frames) == 172);

static_assert(sizeof(BridgeEvent) == 44);
static_assert(offsetof(BridgeMidiEvent, Message) == 12 && offsetof(BridgeMidiEvent, Flag) == 16);
static_assert(offsetof(BridgeNoteEvent, NoteId) == 12 && offsetof(BridgeNoteEvent, Note) == 16);
static_assert(offsetof(BridgeNoteEvent, Velocity) == 20 && offsetof(BridgeNoteEvent, Channel) == 21);
static_assert(offsetof(BridgeNoteEvent, Length) == 22 && offsetof(BridgeNoteEvent, EventFlags) == 26);
static_assert(offsetof(BridgeParamEvent, Index) == 12 && offsetof(BridgeParamEvent, Value) == 16);
static_assert(offsetof(BridgeParamEvent, RefreshEditors) == 20 && offsetof(BridgeParamEvent, Notify) == 21);
static_assert(offsetof(BridgePitchBendEvent, Cents) == 8 && offsetof(BridgePitchBendEvent, Offset) == 12);
static_assert(offsetof(BridgePitchBendEvent, Channel) == 16);
static_assert(offsetof(BridgeBendRangeEvent, Semitones) == 12);
static_assert(sizeof(BridgeMidiEvent) == 44 && sizeof(BridgeNoteEvent) == 44 &&
              sizeof(BridgeParamEvent) == 44);
static_assert(sizeof(BridgePitchBendEvent) == 44 && sizeof(BridgeBendRangeEvent) == 44);

// The lane 1 and lane 5 defaults hold exactly these areas.
static_assert(sizeof(PluginInfoBlock) == 651508 && sizeof(LoadRequest) == 291484);

} // namespace sidecar
