#pragma once
// Our declarations of the MFX interfaces a DXi synth asks its host context for (the bridge
// implements them in mfxhost.cpp). Every method is stdcall with the object first, in the slot
// given in its comment. Three carry services: the tempo map, the time converter and the MIDI
// output. The others the bridge answers empty; it knows them by IID and method shape only, and
// the shape matters: a stdcall callee removes its own arguments, so each method keeps exactly the
// arguments a synth pushes (tests/unit/dx_objects_test.cpp calls every one of them by slot).
#include <windows.h>

#include "dxhost/dxabi.h"

namespace sidecar::dxhost {

// --- Interfaces with a service ---------------------------------------------------------------

// IID_IMfxTempoMap (dxabi.h)
struct IMfxTempoMap : public IUnknown {
    virtual LONG STDMETHODCALLTYPE TicksToMilliseconds(LONG ticks) = 0;                          // 3
    virtual LONG STDMETHODCALLTYPE MillisecondsToTicks(LONG milliseconds) = 0;                   // 4
    virtual LONG STDMETHODCALLTYPE TicksPerQuarter() = 0;                                        // 5
    virtual LONG STDMETHODCALLTYPE Slot6(LONG) = 0;                                              // 6
    virtual LONG STDMETHODCALLTYPE Slot7() = 0;                                                  // 7
    virtual HRESULT STDMETHODCALLTYPE TempoAt(LONG ticks, LONG* tempoTicks, LONG* tempo100) = 0; // 8
};

// IID_IMfxTimeConverter (dxabi.h)
struct IMfxTimeConverter : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE ConvertTime(MfxTime* time, LONG targetFormat) = 0; // 3
};

// IID_IMfxMidiOutput (dxabi.h)
struct IMfxMidiOutput : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OnEvent(IUnknown* source, const MfxEvent* event) = 0; // 3
};

// --- Interfaces answered empty, named by their IIDs ------------------------------------------

// {FF76F7C2-F166-11D1-A8E0-0000A0090DAF}; one method table also answers {C51273A1-...}.
constexpr GUID IID_IMfxHostFF76F7C2 = {
    0xFF76F7C2, 0xF166, 0x11D1, {0xA8, 0xE0, 0x00, 0x00, 0xA0, 0x09, 0x0D, 0xAF}};
// {C51273A1-F0EA-11D2-A8E0-0000A0090DAF}
constexpr GUID IID_IMfxHostC51273A1 = {
    0xC51273A1, 0xF0EA, 0x11D2, {0xA8, 0xE0, 0x00, 0x00, 0xA0, 0x09, 0x0D, 0xAF}};
struct IMfxHostFF76F7C2 : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Slot3(LONG) = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot4(LONG* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot5(LONG, BYTE* record) = 0; // record: 17 bytes
    virtual HRESULT STDMETHODCALLTYPE Slot6(IUnknown** object) = 0;
};
constexpr size_t kMfxHostRecordSize = 17;

// {C779B641-EDE2-11D2-A8E0-0000A0090DAF}
constexpr GUID IID_IMfxHostC779B641 = {
    0xC779B641, 0xEDE2, 0x11D2, {0xA8, 0xE0, 0x00, 0x00, 0xA0, 0x09, 0x0D, 0xAF}};
struct IMfxHostC779B641 : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Slot3(LONG, LONG* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot4(LONG value, LONG, LONG* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot5(LONG, LONG* first, LONG* second) = 0;
};

// {FF76F7C4-F166-11D1-A8E0-0000A0090DAF}
constexpr GUID IID_IMfxHostFF76F7C4 = {
    0xFF76F7C4, 0xF166, 0x11D1, {0xA8, 0xE0, 0x00, 0x00, 0xA0, 0x09, 0x0D, 0xAF}};
struct IMfxHostFF76F7C4 : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Slot3(LONG, LONG* first, LONG, LONG* second) = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot4(LONG, LONG, LONG) = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot5(LONG) = 0;
    virtual LONG STDMETHODCALLTYPE Slot6() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot7(LONG, LONG* first, LONG* second, LONG) = 0;
};

// {A489E601-0247-11D2-A8E0-0000A0090B97}
constexpr GUID IID_IMfxHostA489E601 = {
    0xA489E601, 0x0247, 0x11D2, {0xA8, 0xE0, 0x00, 0x00, 0xA0, 0x09, 0x0B, 0x97}};
struct IMfxHostA489E601 : public IUnknown {
    virtual LONG STDMETHODCALLTYPE Slot3(LONG) = 0;
    virtual LONG STDMETHODCALLTYPE Slot4() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot5(LONG, LONG* first, LONG* second) = 0;
};

// {6BFCA001-043D-11D2-A8E0-0000A0090DAF}
constexpr GUID IID_IMfxHost6BFCA001 = {
    0x6BFCA001, 0x043D, 0x11D2, {0xA8, 0xE0, 0x00, 0x00, 0xA0, 0x09, 0x0D, 0xAF}};
struct IMfxHost6BFCA001 : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Slot3(IUnknown** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot4(IUnknown** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot5(IUnknown** object) = 0;
};

// {24385AC1-02A8-11D2-A8E0-0000A0090B97}
constexpr GUID IID_IMfxHost24385AC1 = {
    0x24385AC1, 0x02A8, 0x11D2, {0xA8, 0xE0, 0x00, 0x00, 0xA0, 0x09, 0x0B, 0x97}};
struct IMfxHost24385AC1 : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Slot3(LONG* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot4(LONG, IUnknown** object) = 0;
};

// {857F3281-02A9-11D2-A8E0-0000A0090B97}
constexpr GUID IID_IMfxHost857F3281 = {
    0x857F3281, 0x02A9, 0x11D2, {0xA8, 0xE0, 0x00, 0x00, 0xA0, 0x09, 0x0B, 0x97}};
struct IMfxHost857F3281 : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Slot3(LONG, LONG) = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot4(LONG* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot5(LONG, LONG, LONG) = 0;
};

// {F5C46121-3C4A-11D2-A8E0-0000A0090DAF}
constexpr GUID IID_IMfxHostF5C46121 = {
    0xF5C46121, 0x3C4A, 0x11D2, {0xA8, 0xE0, 0x00, 0x00, 0xA0, 0x09, 0x0D, 0xAF}};
struct IMfxHostF5C46121 : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Slot3(LONG* out) = 0;
    virtual LONG STDMETHODCALLTYPE Slot4() = 0;
    virtual LONG STDMETHODCALLTYPE Slot5() = 0;
};

// {439E1EF6-2CBA-48F8-A857-51C5724A4F6C}
constexpr GUID IID_IMfxHost439E1EF6 = {
    0x439E1EF6, 0x2CBA, 0x48F8, {0xA8, 0x57, 0x51, 0xC5, 0x72, 0x4A, 0x4F, 0x6C}};
struct IMfxHost439E1EF6 : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Slot3(LONG, LONG kind, LONG) = 0;
};

// Each interface is one method-table pointer, nothing else.
static_assert(sizeof(IMfxTempoMap) == sizeof(void*) && sizeof(IMfxTimeConverter) == sizeof(void*) &&
              sizeof(IMfxMidiOutput) == sizeof(void*) && sizeof(IMfxDataQueue) == sizeof(void*));
static_assert(sizeof(IMfxHostFF76F7C2) == sizeof(void*) && sizeof(IMfxHostC779B641) == sizeof(void*) &&
              sizeof(IMfxHostFF76F7C4) == sizeof(void*) && sizeof(IMfxHostA489E601) == sizeof(void*) &&
              sizeof(IMfxHost6BFCA001) == sizeof(void*) && sizeof(IMfxHost24385AC1) == sizeof(void*) &&
              sizeof(IMfxHost857F3281) == sizeof(void*) && sizeof(IMfxHostF5C46121) == sizeof(void*) &&
              sizeof(IMfxHost439E1EF6) == sizeof(void*));

} // namespace sidecar::dxhost
