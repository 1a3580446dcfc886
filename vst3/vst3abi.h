#pragma once
// Our declarations of the published VST 3 binary interface as a Windows module sees it (32-bit in
// the bridge, 64-bit in the shim's VST 3 face):
// COM-compatible interfaces (queryInterface, addRef, release first; stdcall; methods in their
// published order), their IIDs in COM byte order, and the records exchanged through them. The
// records follow the published 8-byte packing, so a double or int64 starts on an 8-byte boundary.
// Every size and offset we rely on is checked at the end of this file.
#include <cstddef>
#include <cstdint>

namespace sidecar::vst3 {

using tresult = int32_t;
using TBool = uint8_t;
using TChar = char16_t;
using String128 = TChar[128];
using char8 = char;
using FIDString = const char8*;
using TUID = char[16];
using ParamID = uint32_t;
using ParamValue = double;
using ProgramListID = int32_t;
using UnitID = int32_t;
using MediaType = int32_t;
using BusDirection = int32_t;
using SpeakerArrangement = uint64_t;
using TQuarterNotes = double;
using TSamples = int64_t;

// tresult values as published for Windows (COM's).
enum : tresult {
    kResultOk = 0,
    kResultFalse = 1,
    kNoInterface = int32_t(0x80004002),
    kInvalidArgument = int32_t(0x80070057),
    kNotImplemented = int32_t(0x80004001),
    kInternalError = int32_t(0x80004005),
};

#if defined(_WIN32)
#define SIDECAR_VST3_CALL __stdcall
#else
#define SIDECAR_VST3_CALL
#endif

// An interface ID from its registry text {l1-w2-w3-b4b5-b6..b11}: the first three fields little-endian,
// the rest as written (COM byte order).
struct TIid {
    char Bytes[16];
};
constexpr TIid MakeIid(uint32_t l1, uint16_t w2, uint16_t w3, uint32_t l4, uint32_t l5) {
    return TIid{{char(l1 & 0xFF), char((l1 >> 8) & 0xFF), char((l1 >> 16) & 0xFF), char(l1 >> 24),
                 char(w2 & 0xFF), char(w2 >> 8), char(w3 & 0xFF), char(w3 >> 8), char(l4 >> 24),
                 char((l4 >> 16) & 0xFF), char((l4 >> 8) & 0xFF), char(l4 & 0xFF), char(l5 >> 24),
                 char((l5 >> 16) & 0xFF), char((l5 >> 8) & 0xFF), char(l5 & 0xFF)}};
}
bool SameIid(const void* a, const TIid& b);

inline constexpr TIid IID_FUnknown = MakeIid(0x00000000, 0x0000, 0x0000, 0xC0000000, 0x00000046);
inline constexpr TIid IID_IPluginFactory = MakeIid(0x7A4D811C, 0x5211, 0x4A1F, 0xAED9D2EE, 0x0B43BF9F);
inline constexpr TIid IID_IPluginFactory2 = MakeIid(0x0007B650, 0xF24B, 0x4C0B, 0xA464EDB9, 0xF00B2ABB);
inline constexpr TIid IID_IPluginFactory3 = MakeIid(0x4555A2AB, 0xC123, 0x4E57, 0x9B122910, 0x36878931);
inline constexpr TIid IID_IPluginBase = MakeIid(0x22888DDB, 0x156E, 0x45AE, 0x8358B348, 0x08190625);
inline constexpr TIid IID_IComponent = MakeIid(0xE831FF31, 0xF2D5, 0x4301, 0x928EBBEE, 0x25697802);
inline constexpr TIid IID_IAudioProcessor = MakeIid(0x42043F99, 0xB7DA, 0x453C, 0xA569E79D, 0x9AAEC33D);
inline constexpr TIid IID_IEditController = MakeIid(0xDCD7BBE3, 0x7742, 0x448D, 0xA874AACC, 0x979C759E);
inline constexpr TIid IID_IConnectionPoint = MakeIid(0x70A4156F, 0x6E6E, 0x4026, 0x989148BF, 0xAA60D8D1);
inline constexpr TIid IID_IUnitInfo = MakeIid(0x3D4BD6B5, 0x913A, 0x4FD2, 0xA886E768, 0xA5EB92C1);
inline constexpr TIid IID_IProgramListData = MakeIid(0x8683B01F, 0x7B35, 0x4F70, 0xA2651DEC, 0x353AF4FF);
inline constexpr TIid IID_IMidiMapping = MakeIid(0xDF0FF9F7, 0x49B7, 0x4669, 0xB63AB732, 0x7ADBF5E5);
inline constexpr TIid IID_IHostApplication = MakeIid(0x58E595CC, 0xDB2D, 0x4969, 0x8B6AAF8C, 0x36A664E5);
inline constexpr TIid IID_IComponentHandler = MakeIid(0x93A0BEA3, 0x0BD0, 0x45DB, 0x8E890B0C, 0xC1E46AC6);
inline constexpr TIid IID_IUnitHandler = MakeIid(0x4B5147F8, 0x4654, 0x486B, 0x8DAB30BA, 0x163A3C56);
inline constexpr TIid IID_IHostCommandHandler = MakeIid(0xF92032CD, 0x7A84, 0x407C, 0xABE6F863, 0x058EA6C2);
inline constexpr TIid IID_ICommandList = MakeIid(0xC5A687DB, 0x82F3, 0x44E9, 0xB378254A, 0x47C4D712);
inline constexpr TIid IID_IMessage = MakeIid(0x936F033B, 0xC6C0, 0x47DB, 0xBB0882F8, 0x13C1E613);
inline constexpr TIid IID_IAttributeList = MakeIid(0x1E5F0AEB, 0xCC7F, 0x4533, 0xA2544011, 0x38AD5EE4);
inline constexpr TIid IID_IParameterChanges = MakeIid(0xA4779663, 0x0BB6, 0x4A56, 0xB44384A8, 0x466FEB9D);
inline constexpr TIid IID_IParamValueQueue = MakeIid(0x01263A18, 0xED07, 0x4F6F, 0x98C9D356, 0x4686F9BA);
inline constexpr TIid IID_IEventList = MakeIid(0x3A2C4214, 0x3463, 0x49FE, 0xB2C4F397, 0xB9695A44);
inline constexpr TIid IID_IBStream = MakeIid(0xC3BF6EA2, 0x3099, 0x4752, 0x9B6BF990, 0x1EE33E9B);
inline constexpr TIid IID_IPlugView = MakeIid(0x5BC32507, 0xD060, 0x49EA, 0xA6151B52, 0x2B755B29);
inline constexpr TIid IID_IPlugFrame = MakeIid(0x367FAF01, 0xAFA9, 0x4693, 0x8D4DA2A0, 0xED0882A3);

// --- Records ---------------------------------------------------------------------------------

struct PFactoryInfo {
    char8 vendor[64];
    char8 url[256];
    char8 email[128];
    int32_t flags;
};

struct PClassInfo {
    TUID cid;
    int32_t cardinality;
    char8 category[32];
    char8 name[64];
};

struct PClassInfo2 {
    TUID cid;
    int32_t cardinality;
    char8 category[32];
    char8 name[64];
    uint32_t classFlags;
    char8 subCategories[128];
    char8 vendor[64];
    char8 version[64];
    char8 sdkVersion[64];
};

// The third class description: names in UTF-16.
struct PClassInfoW {
    TUID cid;
    int32_t cardinality;
    char8 category[32];
    TChar name[64];
    uint32_t classFlags;
    char8 subCategories[128];
    TChar vendor[64];
    TChar version[64];
    TChar sdkVersion[64];
};

enum : int32_t { kManyInstances = 0x7FFFFFFF };
// PFactoryInfo.flags: the factory's classes take their names in UTF-16.
enum : int32_t { kFactoryUnicode = 1 << 4 };
// PClassInfo2.classFlags of an audio component: its processor and controller need not be apart.
enum : uint32_t { kSimpleModeSupported = 1 << 1 };

// The category of every class that is a plug-in's audio component.
constexpr const char* kVstAudioEffectClass = "Audio Module Class";

enum : MediaType { kAudio = 0, kEvent = 1 };
enum : BusDirection { kInput = 0, kOutput = 1 };
enum : uint32_t { kDefaultActive = 1 };

struct BusInfo {
    MediaType mediaType;
    BusDirection direction;
    int32_t channelCount;
    String128 name;
    int32_t busType; // 0 main, 1 aux
    uint32_t flags;  // kDefaultActive
};

struct RoutingInfo {
    MediaType mediaType;
    int32_t busIndex;
    int32_t channel;
};

struct ParameterInfo {
    ParamID id;
    String128 title;
    String128 shortTitle;
    String128 units;
    int32_t stepCount;
    ParamValue defaultNormalizedValue;
    UnitID unitId;
    int32_t flags;
};

// ParameterInfo.flags
enum : int32_t {
    kCanAutomate = 1,
    kIsReadOnly = 1 << 1,
    kIsList = 1 << 3,
    kIsHidden = 1 << 4,
    kIsProgramChange = 1 << 15,
    kIsBypass = 1 << 16,
};

// Speaker bits of an arrangement: left, right; a mono bus has the centre speaker of its own.
enum : uint64_t { kSpeakerL = 1, kSpeakerR = 2, kSpeakerM = 1 << 19 };
enum : int32_t { kMainBus = 0, kAuxBus = 1 };

enum : int32_t { kRealtime = 0, kPrefetch = 1, kOffline = 2 };
enum : int32_t { kSample32 = 0, kSample64 = 1 };

struct ProcessSetup {
    int32_t processMode;
    int32_t symbolicSampleSize;
    int32_t maxSamplesPerBlock;
    double sampleRate;
};

struct AudioBusBuffers {
    int32_t numChannels;
    uint64_t silenceFlags;
    union {
        float** channelBuffers32;
        double** channelBuffers64;
    };
};

struct Chord {
    uint8_t keyNote;
    uint8_t rootNote;
    int16_t chordMask;
};

struct FrameRate {
    uint32_t framesPerSecond;
    uint32_t flags;
};

struct ProcessContext {
    uint32_t state;
    double sampleRate;
    TSamples projectTimeSamples;
    int64_t systemTime;
    TSamples continousTimeSamples;
    TQuarterNotes projectTimeMusic;
    TQuarterNotes barPositionMusic;
    TQuarterNotes cycleStartMusic;
    TQuarterNotes cycleEndMusic;
    double tempo;
    int32_t timeSigNumerator;
    int32_t timeSigDenominator;
    Chord chord;
    int32_t smpteOffsetSubframes;
    FrameRate frameRate;
    int32_t samplesToNextClock;
};

// ProcessContext.state
enum : uint32_t {
    kPlaying = 1 << 1,
    kCycleActive = 1 << 2,
    kRecording = 1 << 3,
    kSystemTimeValid = 1 << 8,
    kProjectTimeMusicValid = 1 << 9,
    kTempoValid = 1 << 10,
    kBarPositionValid = 1 << 11,
    kCycleValid = 1 << 12,
    kTimeSigValid = 1 << 13,
    kSmpteValid = 1 << 14,
    kClockValid = 1 << 15,
    kContTimeValid = 1 << 17,
};

struct NoteOnEvent {
    int16_t channel;
    int16_t pitch;
    float tuning; // cents
    float velocity;
    int32_t length;
    int32_t noteId;
};

struct NoteOffEvent {
    int16_t channel;
    int16_t pitch;
    float velocity;
    int32_t noteId;
    float tuning;
};

// One note-expression value: the union member that gives an event its 8-byte alignment.
struct NoteExpressionValueEvent {
    uint32_t typeId;
    int32_t noteId;
    double value;
};

// A MIDI message other than a note that a plug-in sends out (kLegacyMIDICCOutEvent): a controller
// number (or kAfterTouch, kPitchBend) and its value(s).
struct LegacyMIDICCOutEvent {
    uint8_t controlNumber;
    int8_t channel;
    int8_t value;
    int8_t value2;
};

struct Event {
    int32_t busIndex;
    int32_t sampleOffset;
    TQuarterNotes ppqPosition;
    uint16_t flags; // kIsLive
    uint16_t type;  // kNoteOnEvent ...
    union {
        NoteOnEvent noteOn;
        NoteOffEvent noteOff;
        NoteExpressionValueEvent noteExpressionValue;
        LegacyMIDICCOutEvent midiCCOut;
        uint8_t data[24]; // the largest published member (20 bytes), rounded to the alignment
    };
};

enum : uint16_t { kIsLive = 1 };
enum : uint16_t { kNoteOnEvent = 0, kNoteOffEvent = 1, kLegacyMIDICCOutEvent = 65535 };

// IComponentHandler.restartComponent flags.
enum : int32_t {
    kReloadComponent = 1,
    kIoChanged = 2,
    kParamValuesChanged = 4,
    kLatencyChanged = 8,
    kParamTitlesChanged = 0x10,
    kMidiCCAssignmentChanged = 0x20,
};

// Controller numbers beyond the 128 MIDI controllers (IMidiMapping, legacy MIDI output events).
enum : int16_t { kAfterTouch = 128, kPitchBend = 129, kCtrlProgramChange = 130, kCtrlPolyPressure = 131 };

struct ProgramListInfo {
    ProgramListID id;
    String128 name;
    int32_t programCount;
};

struct UnitInfo {
    UnitID id;
    UnitID parentUnitId;
    String128 name;
    ProgramListID programListId;
};

struct ViewRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

// IBStream.seek modes.
enum : int32_t { kIBSeekSet = 0, kIBSeekCur = 1, kIBSeekEnd = 2 };

// --- Interfaces ------------------------------------------------------------------------------

class FUnknown {
public:
    virtual tresult SIDECAR_VST3_CALL queryInterface(const TUID iid, void** obj) = 0;
    virtual uint32_t SIDECAR_VST3_CALL addRef() = 0;
    virtual uint32_t SIDECAR_VST3_CALL release() = 0;
};

class IBStream : public FUnknown {
public:
    virtual tresult SIDECAR_VST3_CALL read(void* buffer, int32_t numBytes, int32_t* numBytesRead) = 0;
    virtual tresult SIDECAR_VST3_CALL write(void* buffer, int32_t numBytes, int32_t* numBytesWritten) = 0;
    virtual tresult SIDECAR_VST3_CALL seek(int64_t pos, int32_t mode, int64_t* result) = 0;
    virtual tresult SIDECAR_VST3_CALL tell(int64_t* pos) = 0;
};

class IPluginFactory : public FUnknown {
public:
    virtual tresult SIDECAR_VST3_CALL getFactoryInfo(PFactoryInfo* info) = 0;
    virtual int32_t SIDECAR_VST3_CALL countClasses() = 0;
    virtual tresult SIDECAR_VST3_CALL getClassInfo(int32_t index, PClassInfo* info) = 0;
    virtual tresult SIDECAR_VST3_CALL createInstance(FIDString cid, FIDString iid, void** obj) = 0;
};

class IPluginFactory2 : public IPluginFactory {
public:
    virtual tresult SIDECAR_VST3_CALL getClassInfo2(int32_t index, PClassInfo2* info) = 0;
};

class IPluginFactory3 : public IPluginFactory2 {
public:
    virtual tresult SIDECAR_VST3_CALL getClassInfoUnicode(int32_t index, PClassInfoW* info) = 0;
    virtual tresult SIDECAR_VST3_CALL setHostContext(FUnknown* context) = 0;
};

class IPluginBase : public FUnknown {
public:
    virtual tresult SIDECAR_VST3_CALL initialize(FUnknown* context) = 0;
    virtual tresult SIDECAR_VST3_CALL terminate() = 0;
};

class IComponent : public IPluginBase {
public:
    virtual tresult SIDECAR_VST3_CALL getControllerClassId(TUID classId) = 0;
    virtual tresult SIDECAR_VST3_CALL setIoMode(int32_t mode) = 0;
    virtual int32_t SIDECAR_VST3_CALL getBusCount(MediaType type, BusDirection dir) = 0;
    virtual tresult SIDECAR_VST3_CALL getBusInfo(MediaType type, BusDirection dir, int32_t index,
                                                 BusInfo& bus) = 0;
    virtual tresult SIDECAR_VST3_CALL getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) = 0;
    virtual tresult SIDECAR_VST3_CALL activateBus(MediaType type, BusDirection dir, int32_t index,
                                                  TBool state) = 0;
    virtual tresult SIDECAR_VST3_CALL setActive(TBool state) = 0;
    virtual tresult SIDECAR_VST3_CALL setState(IBStream* state) = 0;
    virtual tresult SIDECAR_VST3_CALL getState(IBStream* state) = 0;
};

class IParamValueQueue : public FUnknown {
public:
    virtual ParamID SIDECAR_VST3_CALL getParameterId() = 0;
    virtual int32_t SIDECAR_VST3_CALL getPointCount() = 0;
    virtual tresult SIDECAR_VST3_CALL getPoint(int32_t index, int32_t& sampleOffset, ParamValue& value) = 0;
    virtual tresult SIDECAR_VST3_CALL addPoint(int32_t sampleOffset, ParamValue value, int32_t& index) = 0;
};

class IParameterChanges : public FUnknown {
public:
    virtual int32_t SIDECAR_VST3_CALL getParameterCount() = 0;
    virtual IParamValueQueue* SIDECAR_VST3_CALL getParameterData(int32_t index) = 0;
    virtual IParamValueQueue* SIDECAR_VST3_CALL addParameterData(const ParamID& id, int32_t& index) = 0;
};

class IEventList : public FUnknown {
public:
    virtual int32_t SIDECAR_VST3_CALL getEventCount() = 0;
    virtual tresult SIDECAR_VST3_CALL getEvent(int32_t index, Event& e) = 0;
    virtual tresult SIDECAR_VST3_CALL addEvent(Event& e) = 0;
};

struct ProcessData {
    int32_t processMode;
    int32_t symbolicSampleSize;
    int32_t numSamples;
    int32_t numInputs;
    int32_t numOutputs;
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    IParameterChanges* inputParameterChanges;
    IParameterChanges* outputParameterChanges;
    IEventList* inputEvents;
    IEventList* outputEvents;
    ProcessContext* processContext;
};

class IAudioProcessor : public FUnknown {
public:
    virtual tresult SIDECAR_VST3_CALL setBusArrangements(SpeakerArrangement* inputs, int32_t numIns,
                                                         SpeakerArrangement* outputs, int32_t numOuts) = 0;
    virtual tresult SIDECAR_VST3_CALL getBusArrangement(BusDirection dir, int32_t index,
                                                        SpeakerArrangement& arr) = 0;
    virtual tresult SIDECAR_VST3_CALL canProcessSampleSize(int32_t symbolicSampleSize) = 0;
    virtual uint32_t SIDECAR_VST3_CALL getLatencySamples() = 0;
    virtual tresult SIDECAR_VST3_CALL setupProcessing(ProcessSetup& setup) = 0;
    virtual tresult SIDECAR_VST3_CALL setProcessing(TBool state) = 0;
    virtual tresult SIDECAR_VST3_CALL process(ProcessData& data) = 0;
    virtual uint32_t SIDECAR_VST3_CALL getTailSamples() = 0;
};

class IPlugFrame;

// The platform type a view on Windows is attached to: its parent is an HWND.
constexpr const char* kPlatformTypeHWND = "HWND";

class IPlugView : public FUnknown {
public:
    virtual tresult SIDECAR_VST3_CALL isPlatformTypeSupported(FIDString type) = 0;
    virtual tresult SIDECAR_VST3_CALL attached(void* parent, FIDString type) = 0;
    virtual tresult SIDECAR_VST3_CALL removed() = 0;
    virtual tresult SIDECAR_VST3_CALL onWheel(float distance) = 0;
    virtual tresult SIDECAR_VST3_CALL onKeyDown(TChar key, int16_t keyCode, int16_t modifiers) = 0;
    virtual tresult SIDECAR_VST3_CALL onKeyUp(TChar key, int16_t keyCode, int16_t modifiers) = 0;
    virtual tresult SIDECAR_VST3_CALL getSize(ViewRect* size) = 0;
    virtual tresult SIDECAR_VST3_CALL onSize(ViewRect* newSize) = 0;
    virtual tresult SIDECAR_VST3_CALL onFocus(TBool state) = 0;
    virtual tresult SIDECAR_VST3_CALL setFrame(IPlugFrame* frame) = 0;
    virtual tresult SIDECAR_VST3_CALL canResize() = 0;
    virtual tresult SIDECAR_VST3_CALL checkSizeConstraint(ViewRect* rect) = 0;
};

// What the host gives a view: the view asks to be resized; the host answers with onSize.
class IPlugFrame : public FUnknown {
public:
    virtual tresult SIDECAR_VST3_CALL resizeView(IPlugView* view, ViewRect* newSize) = 0;
};

class IComponentHandler : public FUnknown {
public:
    virtual tresult SIDECAR_VST3_CALL beginEdit(ParamID id) = 0;
    virtual tresult SIDECAR_VST3_CALL performEdit(ParamID id, ParamValue valueNormalized) = 0;
    virtual tresult SIDECAR_VST3_CALL endEdit(ParamID id) = 0;
    virtual tresult SIDECAR_VST3_CALL restartComponent(int32_t flags) = 0;
};

class IEditController : public IPluginBase {
public:
    virtual tresult SIDECAR_VST3_CALL setComponentState(IBStream* state) = 0;
    virtual tresult SIDECAR_VST3_CALL setState(IBStream* state) = 0;
    virtual tresult SIDECAR_VST3_CALL getState(IBStream* state) = 0;
    virtual int32_t SIDECAR_VST3_CALL getParameterCount() = 0;
    virtual tresult SIDECAR_VST3_CALL getParameterInfo(int32_t paramIndex, ParameterInfo& info) = 0;
    virtual tresult SIDECAR_VST3_CALL getParamStringByValue(ParamID id, ParamValue valueNormalized,
                                                            String128 string) = 0;
    virtual tresult SIDECAR_VST3_CALL getParamValueByString(ParamID id, TChar* string,
                                                            ParamValue& valueNormalized) = 0;
    virtual ParamValue SIDECAR_VST3_CALL normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
    virtual ParamValue SIDECAR_VST3_CALL plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
    virtual ParamValue SIDECAR_VST3_CALL getParamNormalized(ParamID id) = 0;
    virtual tresult SIDECAR_VST3_CALL setParamNormalized(ParamID id, ParamValue value) = 0;
    virtual tresult SIDECAR_VST3_CALL setComponentHandler(IComponentHandler* handler) = 0;
    virtual IPlugView* SIDECAR_VST3_CALL createView(FIDString name) = 0;
};

class IAttributeList : public FUnknown {
public:
    using AttrID = const char*;
    virtual tresult SIDECAR_VST3_CALL setInt(AttrID id, int64_t value) = 0;
    virtual tresult SIDECAR_VST3_CALL getInt(AttrID id, int64_t& value) = 0;
    virtual tresult SIDECAR_VST3_CALL setFloat(AttrID id, double value) = 0;
    virtual tresult SIDECAR_VST3_CALL getFloat(AttrID id, double& value) = 0;
    virtual tresult SIDECAR_VST3_CALL setString(AttrID id, const TChar* string) = 0;
    virtual tresult SIDECAR_VST3_CALL getString(AttrID id, TChar* string, uint32_t sizeInBytes) = 0;
    virtual tresult SIDECAR_VST3_CALL setBinary(AttrID id, const void* data, uint32_t sizeInBytes) = 0;
    virtual tresult SIDECAR_VST3_CALL getBinary(AttrID id, const void*& data, uint32_t& sizeInBytes) = 0;
};

class IMessage : public FUnknown {
public:
    virtual FIDString SIDECAR_VST3_CALL getMessageID() = 0;
    virtual void SIDECAR_VST3_CALL setMessageID(FIDString id) = 0;
    virtual IAttributeList* SIDECAR_VST3_CALL getAttributes() = 0;
};

class IConnectionPoint : public FUnknown {
public:
    virtual tresult SIDECAR_VST3_CALL connect(IConnectionPoint* other) = 0;
    virtual tresult SIDECAR_VST3_CALL disconnect(IConnectionPoint* other) = 0;
    virtual tresult SIDECAR_VST3_CALL notify(IMessage* message) = 0;
};

class IHostApplication : public FUnknown {
public:
    virtual tresult SIDECAR_VST3_CALL getName(String128 name) = 0;
    virtual tresult SIDECAR_VST3_CALL createInstance(TUID cid, TUID iid, void** obj) = 0;
};

class IUnitHandler : public FUnknown {
public:
    virtual tresult SIDECAR_VST3_CALL notifyUnitSelection(UnitID unitId) = 0;
    virtual tresult SIDECAR_VST3_CALL notifyProgramListChange(ProgramListID listId, int32_t programIndex) = 0;
};

class IUnitInfo : public FUnknown {
public:
    virtual int32_t SIDECAR_VST3_CALL getUnitCount() = 0;
    virtual tresult SIDECAR_VST3_CALL getUnitInfo(int32_t unitIndex, UnitInfo& info) = 0;
    virtual int32_t SIDECAR_VST3_CALL getProgramListCount() = 0;
    virtual tresult SIDECAR_VST3_CALL getProgramListInfo(int32_t listIndex, ProgramListInfo& info) = 0;
    virtual tresult SIDECAR_VST3_CALL getProgramName(ProgramListID listId, int32_t programIndex,
                                                     String128 name) = 0;
    virtual tresult SIDECAR_VST3_CALL getProgramInfo(ProgramListID listId, int32_t programIndex,
                                                     const char* attributeId, String128 attributeValue) = 0;
    virtual tresult SIDECAR_VST3_CALL hasProgramPitchNames(ProgramListID listId, int32_t programIndex) = 0;
    virtual tresult SIDECAR_VST3_CALL getProgramPitchName(ProgramListID listId, int32_t programIndex,
                                                          int16_t midiPitch, String128 name) = 0;
    virtual UnitID SIDECAR_VST3_CALL getSelectedUnit() = 0;
    virtual tresult SIDECAR_VST3_CALL selectUnit(UnitID unitId) = 0;
    virtual tresult SIDECAR_VST3_CALL getUnitByBus(MediaType type, BusDirection dir, int32_t busIndex,
                                                   int32_t channel, UnitID& unitId) = 0;
    virtual tresult SIDECAR_VST3_CALL setUnitProgramData(int32_t listOrUnitId, int32_t programIndex,
                                                         IBStream* data) = 0;
};

class IProgramListData : public FUnknown {
public:
    virtual tresult SIDECAR_VST3_CALL programDataSupported(ProgramListID listId) = 0;
    virtual tresult SIDECAR_VST3_CALL getProgramData(ProgramListID listId, int32_t programIndex,
                                                     IBStream* data) = 0;
    virtual tresult SIDECAR_VST3_CALL setProgramData(ProgramListID listId, int32_t programIndex,
                                                     IBStream* data) = 0;
};

class IMidiMapping : public FUnknown {
public:
    virtual tresult SIDECAR_VST3_CALL getMidiControllerAssignment(int32_t busIndex, int16_t channel,
                                                                  int16_t midiControllerNumber,
                                                                  ParamID& id) = 0;
};

// The host-command extension: a list of the host's commands for one parameter's context menu.
// An entry is a 260-byte record: the title (128 UTF-16 units) and the flags at byte 256.
struct CommandEntry {
    TChar title[128];
    int32_t flags; // kCommandEnabled ...
};
enum : int32_t { kCommandEnabled = 1, kCommandSeparator = 2, kCommandChecked = 4 };

class ICommandList : public FUnknown {
public:
    virtual int32_t SIDECAR_VST3_CALL countCommands() = 0;
    virtual tresult SIDECAR_VST3_CALL getCommand(int32_t index, CommandEntry& entry) = 0;
    virtual tresult SIDECAR_VST3_CALL executeCommand(int32_t index) = 0;
};

class IHostCommandHandler : public FUnknown {
public:
    virtual tresult SIDECAR_VST3_CALL createParamCommands(ICommandList*& list, ParamID id) = 0;
    virtual tresult SIDECAR_VST3_CALL reserved(int32_t a, int32_t b, int32_t c, int32_t d) = 0;
};

// The module's exports.
using GetFactoryProc = IPluginFactory*(SIDECAR_VST3_CALL*)();
using InitModuleProc = bool(SIDECAR_VST3_CALL*)();
using ExitModuleProc = bool(SIDECAR_VST3_CALL*)();

// --- Checks ----------------------------------------------------------------------------------

static_assert(sizeof(TIid) == 16);
static_assert(sizeof(PFactoryInfo) == 452);
static_assert(offsetof(PFactoryInfo, url) == 64 && offsetof(PFactoryInfo, email) == 320);
static_assert(offsetof(PFactoryInfo, flags) == 448);
static_assert(sizeof(PClassInfo) == 116);
static_assert(offsetof(PClassInfo, cardinality) == 16 && offsetof(PClassInfo, category) == 20);
static_assert(offsetof(PClassInfo, name) == 52);
static_assert(sizeof(PClassInfo2) == 440);
static_assert(offsetof(PClassInfo2, classFlags) == 116 && offsetof(PClassInfo2, subCategories) == 120);
static_assert(offsetof(PClassInfo2, vendor) == 248 && offsetof(PClassInfo2, version) == 312);
static_assert(offsetof(PClassInfo2, sdkVersion) == 376);
static_assert(sizeof(PClassInfoW) == 696);
static_assert(offsetof(PClassInfoW, name) == 52 && offsetof(PClassInfoW, classFlags) == 180);
static_assert(offsetof(PClassInfoW, subCategories) == 184 && offsetof(PClassInfoW, vendor) == 312);
static_assert(offsetof(PClassInfoW, version) == 440 && offsetof(PClassInfoW, sdkVersion) == 568);
static_assert(sizeof(BusInfo) == 276);
static_assert(offsetof(BusInfo, channelCount) == 8 && offsetof(BusInfo, name) == 12);
static_assert(offsetof(BusInfo, busType) == 268 && offsetof(BusInfo, flags) == 272);
static_assert(sizeof(ParameterInfo) == 792);
static_assert(offsetof(ParameterInfo, title) == 4 && offsetof(ParameterInfo, shortTitle) == 260);
static_assert(offsetof(ParameterInfo, units) == 516 && offsetof(ParameterInfo, stepCount) == 772);
static_assert(offsetof(ParameterInfo, defaultNormalizedValue) == 776);
static_assert(offsetof(ParameterInfo, unitId) == 784 && offsetof(ParameterInfo, flags) == 788);
static_assert(sizeof(ProcessSetup) == 24 && offsetof(ProcessSetup, sampleRate) == 16);
static_assert(offsetof(ProcessSetup, maxSamplesPerBlock) == 8);
static_assert(sizeof(ProcessContext) == 112);
static_assert(offsetof(ProcessContext, sampleRate) == 8 &&
              offsetof(ProcessContext, projectTimeSamples) == 16);
static_assert(offsetof(ProcessContext, systemTime) == 24 &&
              offsetof(ProcessContext, continousTimeSamples) == 32);
static_assert(offsetof(ProcessContext, projectTimeMusic) == 40);
static_assert(offsetof(ProcessContext, barPositionMusic) == 48);
static_assert(offsetof(ProcessContext, cycleStartMusic) == 56 &&
              offsetof(ProcessContext, cycleEndMusic) == 64);
static_assert(offsetof(ProcessContext, tempo) == 72 && offsetof(ProcessContext, timeSigNumerator) == 80);
static_assert(offsetof(ProcessContext, timeSigDenominator) == 84 && offsetof(ProcessContext, chord) == 88);
static_assert(offsetof(ProcessContext, smpteOffsetSubframes) == 92);
static_assert(offsetof(ProcessContext, frameRate) == 96);
static_assert(offsetof(ProcessContext, samplesToNextClock) == 104);
static_assert(sizeof(NoteOnEvent) == 20 && sizeof(NoteOffEvent) == 16);
static_assert(offsetof(NoteOnEvent, tuning) == 4 && offsetof(NoteOnEvent, velocity) == 8);
static_assert(offsetof(NoteOnEvent, length) == 12 && offsetof(NoteOnEvent, noteId) == 16);
static_assert(offsetof(NoteOffEvent, velocity) == 4 && offsetof(NoteOffEvent, noteId) == 8);
static_assert(offsetof(NoteOffEvent, tuning) == 12);
static_assert(offsetof(Event, ppqPosition) == 8 && offsetof(Event, flags) == 16 &&
              offsetof(Event, type) == 18);
static_assert(offsetof(Event, noteOn) == 24 && sizeof(Event) == 48);
static_assert(sizeof(ProgramListInfo) == 264 && offsetof(ProgramListInfo, programCount) == 260);
static_assert(sizeof(UnitInfo) == 268 && offsetof(UnitInfo, programListId) == 264);
static_assert(sizeof(ViewRect) == 16);
static_assert(offsetof(ViewRect, left) == 0 && offsetof(ViewRect, top) == 4);
static_assert(offsetof(ViewRect, right) == 8 && offsetof(ViewRect, bottom) == 12);
static_assert(sizeof(CommandEntry) == 260 && offsetof(CommandEntry, flags) == 256);
#if defined(__i386__)
static_assert(sizeof(AudioBusBuffers) == 24);
static_assert(offsetof(AudioBusBuffers, silenceFlags) == 8);
static_assert(offsetof(AudioBusBuffers, channelBuffers32) == 16);
static_assert(sizeof(ProcessData) == 48);
static_assert(offsetof(ProcessData, inputs) == 20 && offsetof(ProcessData, outputs) == 24);
static_assert(offsetof(ProcessData, inputParameterChanges) == 28);
static_assert(offsetof(ProcessData, outputParameterChanges) == 32);
static_assert(offsetof(ProcessData, inputEvents) == 36 && offsetof(ProcessData, outputEvents) == 40);
static_assert(offsetof(ProcessData, processContext) == 44);
#elif defined(__x86_64__)
static_assert(sizeof(AudioBusBuffers) == 24);
static_assert(offsetof(AudioBusBuffers, silenceFlags) == 8);
static_assert(offsetof(AudioBusBuffers, channelBuffers32) == 16);
static_assert(sizeof(ProcessData) == 80);
static_assert(offsetof(ProcessData, inputs) == 24 && offsetof(ProcessData, outputs) == 32);
static_assert(offsetof(ProcessData, inputParameterChanges) == 40);
static_assert(offsetof(ProcessData, outputParameterChanges) == 48);
static_assert(offsetof(ProcessData, inputEvents) == 56 && offsetof(ProcessData, outputEvents) == 64);
static_assert(offsetof(ProcessData, processContext) == 72);
#endif

} // namespace sidecar::vst3
