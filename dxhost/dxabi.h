#pragma once
// Our declarations of the DirectX plug-in interfaces that the mingw-w64 headers lack or get
// wrong: IMediaParams in its published method order, the static presets, the in-place processor,
// the MFX soft-synth interfaces, the MFX data queue and its item, the MFX MIDI event and time
// records. Method slots the bridge never calls are kept as placeholders so that the positions
// of the ones it calls stay right.
#include <cstddef>
#include <cstdint>

#include <windows.h>

#include <medparam.h>
#include <mmreg.h>
#include <strmif.h>

namespace sidecar::dxhost {

// --- Media parameters ----------------------------------------------------------------------
// mingw-w64's medparam.h lists IMediaParams alphabetically; real plug-ins use this order.

// {6D6CBB61-A223-44AA-842F-A2F06750BE6E}
constexpr GUID IID_IMediaParamsPublished = {
    0x6D6CBB61, 0xA223, 0x44AA, {0x84, 0x2F, 0xA2, 0xF0, 0x67, 0x50, 0xBE, 0x6E}};
// {6D6CBB60-A223-44AA-842F-A2F06750BE6D}
constexpr GUID IID_IMediaParamInfoPublished = {
    0x6D6CBB60, 0xA223, 0x44AA, {0x84, 0x2F, 0xA2, 0xF0, 0x67, 0x50, 0xBE, 0x6D}};

struct IMediaParamsPublished : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetParam(DWORD index, MP_DATA* value) = 0;                       // 3
    virtual HRESULT STDMETHODCALLTYPE SetParam(DWORD index, MP_DATA value) = 0;                        // 4
    virtual HRESULT STDMETHODCALLTYPE AddEnvelope(DWORD index, DWORD count, MP_ENVELOPE_SEGMENT*) = 0; // 5
    virtual HRESULT STDMETHODCALLTYPE FlushEnvelope(DWORD index, REFERENCE_TIME start,
                                                    REFERENCE_TIME end) = 0;            // 6
    virtual HRESULT STDMETHODCALLTYPE SetTimeFormat(GUID format, MP_TIMEDATA unit) = 0; // 7
};

static_assert(sizeof(MP_DATA) == 4);
static_assert(sizeof(MP_PARAMINFO) == 148, "type, caps, min, max, neutral, 32 + 32 wide characters");
static_assert(offsetof(MP_PARAMINFO, mpdMinValue) == 8);
static_assert(offsetof(MP_PARAMINFO, mpdNeutralValue) == 16);
static_assert(offsetof(MP_PARAMINFO, szUnitText) == 20);
static_assert(offsetof(MP_PARAMINFO, szLabel) == 84);

// Parameter types of MP_PARAMINFO.
enum : DWORD { kParamInt = 0, kParamFloat = 1, kParamBool = 2, kParamEnum = 3 };

// --- Static presets ------------------------------------------------------------------------

// {36A22460-0CC9-11D0-8574-00A0C9053912}
constexpr GUID IID_IStaticFilterPreset = {
    0x36A22460, 0x0CC9, 0x11D0, {0x85, 0x74, 0x00, 0xA0, 0xC9, 0x05, 0x39, 0x12}};

struct IStaticFilterPreset : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetPresetCount(LONG* count) = 0;                          // 3
    virtual HRESULT STDMETHODCALLTYPE GetPresetName(LONG index, WCHAR* buffer, LONG limit) = 0; // 4
    virtual HRESULT STDMETHODCALLTYPE SelectPreset(LONG index) = 0;                             // 5
};

// --- In-place processor (non-zero results mean success) ------------------------------------

// {F22EA93E-1F81-4D97-8AB3-1DFD6FA7F9A6}
constexpr GUID IID_IInPlaceFilter2 = {
    0xF22EA93E, 0x1F81, 0x4D97, {0x8A, 0xB3, 0x1D, 0xFD, 0x6F, 0xA7, 0xF9, 0xA6}};

struct IInPlaceFilter2 : public IUnknown {
    virtual LONG STDMETHODCALLTYPE Slot3() = 0;
    virtual LONG STDMETHODCALLTYPE Slot4() = 0;
    virtual LONG STDMETHODCALLTYPE PrepareBuffers(LONG a, LONG b, LONG c) = 0; // 5
    virtual LONG STDMETHODCALLTYPE Slot6() = 0;
    virtual LONG STDMETHODCALLTYPE Slot7() = 0;
    virtual LONG STDMETHODCALLTYPE Slot8() = 0;
    virtual LONG STDMETHODCALLTYPE AcceptsFormat(const WAVEFORMATEX* format) = 0; // 9
    virtual LONG STDMETHODCALLTYPE SetFormat(const WAVEFORMATEX* format) = 0;     // 10
    virtual LONG STDMETHODCALLTYPE Initialize() = 0;                              // 11
    virtual LONG STDMETHODCALLTYPE Slot12() = 0;
    virtual LONG STDMETHODCALLTYPE ReleaseResources() = 0; // 13
    virtual LONG STDMETHODCALLTYPE Slot14() = 0;
    virtual LONG STDMETHODCALLTYPE ProcessInPlace(LONGLONG position, float* buffer, LONG frames) = 0; // 15
};

// --- MFX -----------------------------------------------------------------------------------

// One item of a data queue: time in host ticks, then a short MIDI message.
#pragma pack(push, 1)
struct MfxData {
    int32_t Time;
    uint8_t Status;
    uint8_t Data1;
    uint8_t Data2;
    uint8_t Zero;
};
// The record a synth passes for MIDI output.
struct MfxEvent {
    int32_t Time;
    uint8_t Port;
    uint8_t Channel;
    int32_t Type;
    uint8_t Data[8];
};
// A time in one of the MFX formats.
struct MfxTime {
    int32_t Format;
    int32_t Unused;
    union {
        double Seconds;
        int64_t Samples;
        int32_t Ticks;
        int64_t FineTicks; // 1/65536 tick
    };
};
#pragma pack(pop)
static_assert(sizeof(MfxData) == 8 && offsetof(MfxData, Status) == 4);
static_assert(offsetof(MfxEvent, Channel) == 5 && offsetof(MfxEvent, Type) == 6 &&
              offsetof(MfxEvent, Data) == 10);
static_assert(sizeof(MfxTime) == 16 && offsetof(MfxTime, Seconds) == 8);

enum : int32_t {
    kMfxEventKeyPressure = 1,
    kMfxEventController = 2,
    kMfxEventProgram = 3,
    kMfxEventChannelPressure = 4,
    kMfxEventWheel = 5,
    kMfxEventShortMessage = 16,
};
enum : int32_t {
    kMfxTimeNone = 0,
    kMfxTimeSeconds = 1,
    kMfxTimeSamples = 2,
    kMfxTimeTicks = 3,
    kMfxTimeFineTicks = 4
};

// {7A37A621-1B1B-11D2-A8E0-0000A0090DAF}
constexpr GUID IID_IMfxDataQueue = {
    0x7A37A621, 0x1B1B, 0x11D2, {0xA8, 0xE0, 0x00, 0x00, 0xA0, 0x09, 0x0D, 0xAF}};
struct IMfxDataQueue : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Add(const MfxData* item) = 0;         // 3
    virtual HRESULT STDMETHODCALLTYPE GetCount(LONG* count) = 0;            // 4
    virtual HRESULT STDMETHODCALLTYPE GetAt(LONG index, MfxData* item) = 0; // 5
};

// {5BBDF239-3046-4DAA-8ADD-3B9373545B74}
constexpr GUID IID_IMfxSoftSynth = {
    0x5BBDF239, 0x3046, 0x4DAA, {0x8A, 0xDD, 0x3B, 0x93, 0x73, 0x54, 0x5B, 0x74}};
// {6E88453F-4A85-4159-B658-88C43D288287}
constexpr GUID IID_IMfxSoftSynth2 = {
    0x6E88453F, 0x4A85, 0x4159, {0xB6, 0x58, 0x88, 0xC4, 0x3D, 0x28, 0x82, 0x87}};
// {49C2EE08-7DCA-4DF3-9A41-35CFDB44F12E}
constexpr GUID IID_IMfxInputPort = {
    0x49C2EE08, 0x7DCA, 0x4DF3, {0x9A, 0x41, 0x35, 0xCF, 0xDB, 0x44, 0xF1, 0x2E}};
// {FA1B1A27-8B1E-4C4C-9EAE-F8C60E05381D}
constexpr GUID IID_IMfxMidiOutput = {
    0xFA1B1A27, 0x8B1E, 0x4C4C, {0x9E, 0xAE, 0xF8, 0xC6, 0x0E, 0x05, 0x38, 0x1D}};
// {FF94ABA0-4DF9-4120-947D-5E303E49B81F}
constexpr GUID IID_IMfxTimeConverter = {
    0xFF94ABA0, 0x4DF9, 0x4120, {0x94, 0x7D, 0x5E, 0x30, 0x3E, 0x49, 0xB8, 0x1F}};
// {FF76F7C3-F166-11D1-A8E0-0000A0090DAF}
constexpr GUID IID_IMfxTempoMap = {
    0xFF76F7C3, 0xF166, 0x11D1, {0xA8, 0xE0, 0x00, 0x00, 0xA0, 0x09, 0x0D, 0xAF}};

// Key names: an object whose slot 5 fills an 8-bit text for a key.
struct IMfxNameList : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Slot3() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot4() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetKeyName(LONG key, char* buffer, LONG size) = 0; // 5
};
// The set of name lists a soft synth 2 hands out; slot 8 gives one list.
struct IMfxNameSets : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Slot3() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot4() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot5() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot6() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot7() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNameList(LONG a, LONG b, IMfxNameList** list) = 0; // 8
};

struct IMfxSoftSynth : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Connect(IUnknown* hostContext) = 0;       // 3
    virtual HRESULT STDMETHODCALLTYPE Disconnect() = 0;                         // 4
    virtual HRESULT STDMETHODCALLTYPE OnStart(LONG ticks) = 0;                  // 5
    virtual HRESULT STDMETHODCALLTYPE OnLoop(LONG toTicks, LONG fromTicks) = 0; // 6
    virtual HRESULT STDMETHODCALLTYPE OnStop(LONG ticks) = 0;                   // 7
    virtual HRESULT STDMETHODCALLTYPE Slot8() = 0;
    virtual HRESULT STDMETHODCALLTYPE OnInput(LONG port, IMfxDataQueue* queue) = 0; // 9
    virtual HRESULT STDMETHODCALLTYPE Slot10() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot11() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot12() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot13() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNameList(LONG a, LONG b, IMfxNameList** list) = 0; // 14
};

struct IMfxSoftSynth2 : public IMfxSoftSynth {
    virtual HRESULT STDMETHODCALLTYPE Slot15() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot16() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot17() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNameSets(LONG a, IMfxNameSets** sets) = 0; // 18
};

struct IMfxInputPort : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetOutputPort(IUnknown* midiOutput) = 0; // 3
};

} // namespace sidecar::dxhost
