#pragma once
// Our declarations of the published VST 2 binary interface: the plug-in record, the dispatcher and
// host-callback opcodes, events, time information and the small records the bridge exchanges with
// plug-ins. Pointer-sized fields follow the target, so the 32-bit bridge and the 64-bit shim and
// test host share these declarations; every size and offset we rely on is checked below for both.
// Header only: the 64-bit tree includes it without the bridge's vst2 library.
#include <cstddef>
#include <cstdint>

namespace sidecar::vst2 {

struct AEffect;

// Both directions use the C calling convention; VstIntPtr is as wide as a pointer (32 or 64 bits).
using VstIntPtr = intptr_t;
using AEffectDispatcherProc = VstIntPtr(__cdecl*)(AEffect* effect, int32_t opcode, int32_t index,
                                                  VstIntPtr value, void* ptr, float opt);
using audioMasterCallback = AEffectDispatcherProc;
using AEffectProcessProc = void(__cdecl*)(AEffect* effect, float** inputs, float** outputs,
                                          int32_t sampleFrames);
using AEffectSetParameterProc = void(__cdecl*)(AEffect* effect, int32_t index, float parameter);
using AEffectGetParameterProc = float(__cdecl*)(AEffect* effect, int32_t index);
// The entry point ("VstPluginMain", "main", ...).
using VstPluginMainProc = AEffect*(__cdecl*)(audioMasterCallback host);

constexpr int32_t kEffectMagic = 0x56737450; // 'VstP' as a big-endian four-character code

struct AEffect {
    int32_t magic;
    AEffectDispatcherProc dispatcher;
    AEffectProcessProc process; // accumulating (deprecated)
    AEffectSetParameterProc setParameter;
    AEffectGetParameterProc getParameter;
    int32_t numPrograms;
    int32_t numParams;
    int32_t numInputs;
    int32_t numOutputs;
    int32_t flags;
    VstIntPtr resvd1; // the host's: the bridge keeps its wrapper here
    VstIntPtr resvd2;
    int32_t initialDelay;
    int32_t realQualities;
    int32_t offQualities;
    float ioRatio;
    void* object;
    void* user;
    int32_t uniqueID;
    int32_t version;
    AEffectProcessProc processReplacing;
    // Double-precision processing in the published interface; the bridge's own plug-ins with flag
    // bit 31 take their per-pin buffers through this slot instead.
    void* processDoubleReplacing;
    char future[56];
};

// AEffect.flags
enum : int32_t {
    effFlagsHasEditor = 1 << 0,
    effFlagsHasClip = 1 << 1,
    effFlagsHasVu = 1 << 2,
    effFlagsCanMono = 1 << 3,
    effFlagsCanReplacing = 1 << 4,
    effFlagsProgramChunks = 1 << 5,
    effFlagsIsSynth = 1 << 8,
    effFlagsNoSoundInStop = 1 << 9,
    effFlagsCanDoubleReplacing = 1 << 12,
};
// Flag bit 31: the plug-in takes one buffer per pin through the processDoubleReplacing slot.
constexpr uint32_t effFlagsPinBuffers = 0x80000000u;

// Host to plug-in (dispatcher opcodes).
enum : int32_t {
    effOpen = 0,                    // after the entry point returned
    effClose = 1,                   // before unloading
    effSetProgram = 2,              // value = program
    effGetProgram = 3,              // answer = current program
    effSetProgramName = 4,          // ptr = name (24 characters by convention)
    effGetProgramName = 5,          // ptr = buffer
    effGetParamLabel = 6,           // index, ptr = buffer: unit
    effGetParamDisplay = 7,         // index, ptr = buffer: value as text
    effGetParamName = 8,            // index, ptr = buffer
    effSetSampleRate = 10,          // opt = rate
    effSetBlockSize = 11,           // value = frames
    effMainsChanged = 12,           // value = 0 suspend, 1 resume
    effEditGetRect = 13,            // ptr = ERect**
    effEditOpen = 14,               // ptr = parent window
    effEditClose = 15,              //
    effEditIdle = 19,               //
    effGetChunk = 23,               // index 0 bank, 1 program; ptr = void**; answer = size
    effSetChunk = 24,               // index as above, value = size, ptr = data
    effProcessEvents = 25,          // ptr = VstEvents*
    effCanBeAutomated = 26,         // index
    effString2Parameter = 27,       // index, ptr = text; answer 1 when taken
    effGetProgramNameIndexed = 29,  // index, ptr = buffer; answer 1 when supported
    effGetInputProperties = 33,     // index, ptr = VstPinProperties*; answer 1 when supported
    effGetOutputProperties = 34,    // as above
    effGetPlugCategory = 35,        // answer = kPlugCateg...
    effSetSpeakerArrangement = 42,  // value = input arrangement, ptr = output arrangement
    effSetBypass = 44,              //
    effGetEffectName = 45,          // ptr = buffer
    effGetVendorString = 47,        // ptr = buffer
    effGetProductString = 48,       // ptr = buffer
    effGetVendorVersion = 49,       //
    effVendorSpecific = 50,         //
    effCanDo = 51,                  // ptr = text; answer 1 yes, -1 no, 0 don't know
    effGetTailSize = 52,            //
    effIdle = 53,                   // answer 1 while the plug-in wants more idle calls
    effSetViewPosition = 55,        // index = x, value = y
    effGetParameterProperties = 56, //
    effGetVstVersion = 58,          // answer e.g. 2400
    effSetEditKnobMode = 61,        // value 2 = linear
    effGetMidiKeyName = 66,         // index = channel, ptr = MidiKeyName*
    effGetSpeakerArrangement = 69,  // value = VstSpeakerArrangement**, ptr = the same for outputs
    effBeginSetProgram = 67,        //
    effEndSetProgram = 68,          //
    effShellGetNextPlugin = 70,     // ptr = name buffer; answer = next sub-plug-in id, 0 at the end
    effStartProcess = 71,           //
    effStopProcess = 72,            //
    effBeginLoadBank = 75,          // ptr = VstPatchChunkInfo*
    effBeginLoadProgram = 76,       // ptr = VstPatchChunkInfo*
    effSetProcessPrecision = 77,    // value 0 = 32-bit floats, 1 = 64-bit doubles
};
// The bridge's own plug-ins learn samples per step from this private opcode; others ignore it.
constexpr int32_t effPrivateTempo = 0x10000;

// Plug-in to host (host callback opcodes).
enum : int32_t {
    audioMasterAutomate = 0,      // index, opt = value
    audioMasterVersion = 1,       //
    audioMasterCurrentId = 2,     // the shell sub-plug-in being created
    audioMasterIdle = 3,          //
    audioMasterPinConnected = 4,  // index, value 0 = input
    audioMasterWantMidi = 6,      //
    audioMasterGetTime = 7,       // value = request mask; answer = VstTimeInfo*
    audioMasterProcessEvents = 8, // ptr = VstEvents*
    audioMasterTempoAt = 10,      // answer = BPM * 10000
    audioMasterGetNumAutomatableParameters = 11,
    audioMasterIOChanged = 13,               //
    audioMasterNeedIdle = 14,                //
    audioMasterSizeWindow = 15,              // index = width, value = height
    audioMasterGetSampleRate = 16,           //
    audioMasterGetBlockSize = 17,            //
    audioMasterGetInputLatency = 18,         //
    audioMasterGetOutputLatency = 19,        //
    audioMasterWillReplaceOrAccumulate = 22, //
    audioMasterGetCurrentProcessLevel = 23,  //
    audioMasterGetAutomationState = 24,      //
    audioMasterGetVendorString = 32,         // ptr = buffer
    audioMasterGetProductString = 33,        // ptr = buffer
    audioMasterGetVendorVersion = 34,        //
    audioMasterCanDo = 37,                   // ptr = text
    audioMasterGetLanguage = 38,             //
    audioMasterGetDirectory = 41,            // answer = folder text
    audioMasterUpdateDisplay = 42,           //
    audioMasterBeginEdit = 43,               //
    audioMasterEndEdit = 44,                 //
};

// effGetPlugCategory answers.
enum : int32_t {
    kPlugCategUnknown = 0,
    kPlugCategEffect = 1,
    kPlugCategSynth = 2,
    kPlugCategAnalysis = 3,
    kPlugCategMastering = 4,
    kPlugCategSpacializer = 5,
    kPlugCategRoomFx = 6,
    kPlugSurroundFx = 7,
    kPlugCategRestoration = 8,
    kPlugCategOfflineProcess = 9,
    kPlugCategShell = 10,
    kPlugCategGenerator = 11,
};

// Events.
enum : int32_t {
    kVstMidiType = 1,
    kVstSysExType = 6,
};
enum : int32_t {
    kVstMidiEventIsRealtime = 1,
};

struct VstEvent {
    int32_t type;
    int32_t byteSize;
    int32_t deltaFrames;
    int32_t flags;
    char data[16];
};

struct VstMidiEvent {
    int32_t type;     // kVstMidiType
    int32_t byteSize; // 24
    int32_t deltaFrames;
    int32_t flags;
    int32_t noteLength;
    int32_t noteOffset;
    char midiData[4];
    char detune; // cents
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};

struct VstMidiSysexEvent {
    int32_t type; // kVstSysExType
    int32_t byteSize;
    int32_t deltaFrames;
    int32_t flags;
    int32_t dumpBytes;
    VstIntPtr resvd1;
    char* sysexDump;
    VstIntPtr resvd2;
};

// A list of event pointers; the published record declares two, real lists are as long as numEvents.
struct VstEvents {
    int32_t numEvents;
    VstIntPtr reserved;
    VstEvent* events[2];
};

// Time information (audioMasterGetTime).
enum : int32_t {
    kVstTransportChanged = 1,
    kVstTransportPlaying = 1 << 1,
    kVstTransportCycleActive = 1 << 2,
    kVstTransportRecording = 1 << 3,
    kVstAutomationWriting = 1 << 6,
    kVstAutomationReading = 1 << 7,
    kVstNanosValid = 1 << 8,
    kVstPpqPosValid = 1 << 9,
    kVstTempoValid = 1 << 10,
    kVstBarsValid = 1 << 11,
    kVstCyclePosValid = 1 << 12,
    kVstTimeSigValid = 1 << 13,
    kVstSmpteValid = 1 << 14,
    kVstClockValid = 1 << 15,
};

struct VstTimeInfo {
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    int32_t timeSigNumerator;
    int32_t timeSigDenominator;
    int32_t smpteOffset;
    int32_t smpteFrameRate;
    int32_t samplesToNextClock;
    int32_t flags;
};

// Pins.
enum : int32_t {
    kVstPinIsActive = 1 << 0,
    kVstPinIsStereo = 1 << 1,
    kVstPinUseSpeaker = 1 << 2,
};

struct VstPinProperties {
    char label[64];
    int32_t flags;
    int32_t arrangementType;
    char shortLabel[8];
    char future[48];
};

struct ERect {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};

struct MidiKeyName {
    int32_t thisProgramIndex;
    int32_t thisKeyNumber;
    char keyName[64];
    int32_t reserved;
    int32_t flags;
};

// Other answers the bridge gives.
constexpr int32_t kVstProcessLevelOffline = 4;
constexpr int32_t kVstAutomationReadWrite = 4;
constexpr int32_t kVstLangEnglish = 1;

// Channels per direction whose pin properties a bridged plug-in answers as itself.
constexpr int32_t kOwnPinAnswers = 64;
// Parameters whose effCanBeAutomated a bridged plug-in answers as itself.
constexpr int32_t kOwnAutomationAnswers = 1024;

// canDo texts hosts ask plug-ins (effCanDo). A bridged plug-in's own answers to these travel to a
// host that wraps it, which answers them as the plug-in would.
inline constexpr const char* kOwnCanDoQuestions[] = {"sendVstEvents",
                                                     "sendVstMidiEvent",
                                                     "sendVstTimeInfo",
                                                     "receiveVstEvents",
                                                     "receiveVstMidiEvent",
                                                     "receiveVstTimeInfo",
                                                     "receiveVstSysexEvent",
                                                     "offline",
                                                     "midiProgramNames",
                                                     "bypass",
                                                     "noRealTime",
                                                     "multipass",
                                                     "metapass",
                                                     "1in1out",
                                                     "1in2out",
                                                     "2in1out",
                                                     "2in2out",
                                                     "2in4out",
                                                     "4in2out",
                                                     "4in4out",
                                                     "plugAsChannelInsert",
                                                     "plugAsSend",
                                                     "mixDryWet",
                                                     "conformsToWindowRules",
                                                     "midiSingleNoteTuningChange",
                                                     "midiKeyBasedInstrumentControl",
                                                     "sendVstMidiEventFlagIsRealtime"};

#if defined(__i386__)
static_assert(sizeof(AEffect) == 144);
static_assert(offsetof(AEffect, dispatcher) == 4);
static_assert(offsetof(AEffect, process) == 8);
static_assert(offsetof(AEffect, setParameter) == 12);
static_assert(offsetof(AEffect, getParameter) == 16);
static_assert(offsetof(AEffect, numPrograms) == 20);
static_assert(offsetof(AEffect, numParams) == 24);
static_assert(offsetof(AEffect, numInputs) == 28);
static_assert(offsetof(AEffect, numOutputs) == 32);
static_assert(offsetof(AEffect, flags) == 36);
static_assert(offsetof(AEffect, resvd1) == 40);
static_assert(offsetof(AEffect, resvd2) == 44);
static_assert(offsetof(AEffect, initialDelay) == 48);
static_assert(offsetof(AEffect, ioRatio) == 60);
static_assert(offsetof(AEffect, object) == 64);
static_assert(offsetof(AEffect, user) == 68);
static_assert(offsetof(AEffect, uniqueID) == 72);
static_assert(offsetof(AEffect, version) == 76);
static_assert(offsetof(AEffect, processReplacing) == 80);
static_assert(offsetof(AEffect, processDoubleReplacing) == 84);
static_assert(offsetof(AEffect, future) == 88);
static_assert(sizeof(VstMidiSysexEvent) == 32);
static_assert(offsetof(VstMidiSysexEvent, dumpBytes) == 16);
static_assert(offsetof(VstMidiSysexEvent, sysexDump) == 24);
static_assert(offsetof(VstEvents, events) == 8);
#elif defined(__x86_64__)
static_assert(sizeof(VstIntPtr) == 8);
static_assert(sizeof(AEffect) == 192);
static_assert(offsetof(AEffect, dispatcher) == 8);
static_assert(offsetof(AEffect, process) == 16);
static_assert(offsetof(AEffect, setParameter) == 24);
static_assert(offsetof(AEffect, getParameter) == 32);
static_assert(offsetof(AEffect, numPrograms) == 40);
static_assert(offsetof(AEffect, numParams) == 44);
static_assert(offsetof(AEffect, numInputs) == 48);
static_assert(offsetof(AEffect, numOutputs) == 52);
static_assert(offsetof(AEffect, flags) == 56);
static_assert(offsetof(AEffect, resvd1) == 64);
static_assert(offsetof(AEffect, resvd2) == 72);
static_assert(offsetof(AEffect, initialDelay) == 80);
static_assert(offsetof(AEffect, ioRatio) == 92);
static_assert(offsetof(AEffect, object) == 96);
static_assert(offsetof(AEffect, user) == 104);
static_assert(offsetof(AEffect, uniqueID) == 112);
static_assert(offsetof(AEffect, version) == 116);
static_assert(offsetof(AEffect, processReplacing) == 120);
static_assert(offsetof(AEffect, processDoubleReplacing) == 128);
static_assert(offsetof(AEffect, future) == 136);
static_assert(sizeof(VstMidiSysexEvent) == 48);
static_assert(offsetof(VstMidiSysexEvent, dumpBytes) == 16);
static_assert(offsetof(VstMidiSysexEvent, resvd1) == 24);
static_assert(offsetof(VstMidiSysexEvent, sysexDump) == 32);
static_assert(offsetof(VstMidiSysexEvent, resvd2) == 40);
static_assert(offsetof(VstEvents, reserved) == 8);
static_assert(offsetof(VstEvents, events) == 16);
#else
#error "The VST 2 declarations are checked for 32-bit and 64-bit x86 only"
#endif
static_assert(sizeof(VstEvent) == 32);
static_assert(sizeof(VstMidiEvent) == 32);
static_assert(offsetof(VstMidiEvent, deltaFrames) == 8);
static_assert(offsetof(VstMidiEvent, flags) == 12);
static_assert(offsetof(VstMidiEvent, midiData) == 24);
static_assert(offsetof(VstMidiEvent, detune) == 28);
static_assert(offsetof(VstMidiEvent, noteOffVelocity) == 29);
static_assert(sizeof(VstTimeInfo) == 88);
static_assert(offsetof(VstTimeInfo, nanoSeconds) == 16);
static_assert(offsetof(VstTimeInfo, ppqPos) == 24);
static_assert(offsetof(VstTimeInfo, tempo) == 32);
static_assert(offsetof(VstTimeInfo, barStartPos) == 40);
static_assert(offsetof(VstTimeInfo, cycleStartPos) == 48);
static_assert(offsetof(VstTimeInfo, cycleEndPos) == 56);
static_assert(offsetof(VstTimeInfo, timeSigNumerator) == 64);
static_assert(offsetof(VstTimeInfo, samplesToNextClock) == 80);
static_assert(offsetof(VstTimeInfo, flags) == 84);
static_assert(sizeof(VstPinProperties) == 128);
static_assert(offsetof(VstPinProperties, flags) == 64);
static_assert(offsetof(VstPinProperties, shortLabel) == 72);
static_assert(sizeof(ERect) == 8);
static_assert(sizeof(MidiKeyName) == 80);
static_assert(offsetof(MidiKeyName, keyName) == 8);
static_assert(offsetof(MidiKeyName, reserved) == 72);

} // namespace sidecar::vst2
