#include "dxhost/mfxhost.h"

#include <cmath>
#include <cstring>

#include "dxhost/dshowplugin.h"

namespace sidecar::dxhost {

// --- The data queue ------------------------------------------------------------------------

TMfxMultiDataQueue::TMfxMultiDataQueue(int capacity) {
    items_.reserve(size_t(capacity > 0 ? capacity : 1));
}

void TMfxMultiDataQueue::Append(const MfxData& item) {
    items_.push_back(item);
}

STDMETHODIMP TMfxMultiDataQueue::QueryInterface(REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IMfxDataQueue)) return E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<IMfxDataQueue*>(this);
    return S_OK;
}

ULONG STDMETHODCALLTYPE TMfxMultiDataQueue::Release() {
    long left = --count_;
    if (left == 0) delete this;
    return ULONG(left < 0 ? 0 : left);
}

STDMETHODIMP TMfxMultiDataQueue::GetCount(LONG* count) {
    if (!count) return E_POINTER;
    *count = LONG(items_.size());
    return S_OK;
}

STDMETHODIMP TMfxMultiDataQueue::GetAt(LONG index, MfxData* item) {
    if (index < 0 || size_t(index) >= items_.size()) return E_FAIL;
    if (!item) return E_POINTER;
    *item = items_[size_t(index)];
    return S_OK;
}

// --- The host context's method tables ------------------------------------------------------
// Each table is a plain array of stdcall functions whose first argument is the facet; the
// argument counts follow the published shapes, as the callee removes them from the stack.

namespace {
using F = TMfxFacet;
TDShowPluginUnknown& Owner(F* f) {
    return *f->Owner;
}
template <typename T> void Put(T* out, T value) {
    if (out) *out = value;
}

HRESULT STDMETHODCALLTYPE QI(F* f, REFIID iid, void** ppv) {
    return Owner(f).QueryInterface(iid, ppv);
}
ULONG STDMETHODCALLTYPE AddRef(F* f) {
    return Owner(f).AddRef();
}
ULONG STDMETHODCALLTYPE Release(F* f) {
    return Owner(f).Release();
}

#define UNKNOWN_SLOTS                                                                                        \
    reinterpret_cast<void*>(&QI), reinterpret_cast<void*>(&AddRef), reinterpret_cast<void*>(&Release)

// {FF76F7C2-...} and {C51273A1-...}
HRESULT STDMETHODCALLTYPE A3(F*, LONG) {
    return E_FAIL;
}
HRESULT STDMETHODCALLTYPE A4(F*, LONG* out) {
    Put(out, LONG(0));
    return S_OK;
}
HRESULT STDMETHODCALLTYPE A5(F*, LONG, BYTE* record) {
    if (record) std::memset(record, 0, 17);
    return E_FAIL;
}
HRESULT STDMETHODCALLTYPE A6(F*, IUnknown** out) {
    Put(out, (IUnknown*)nullptr);
    return E_FAIL;
}
void* const kTableA[] = {UNKNOWN_SLOTS, (void*)&A3, (void*)&A4, (void*)&A5, (void*)&A6};

// {C779B641-...}
HRESULT STDMETHODCALLTYPE B3(F*, LONG, LONG* out) {
    Put(out, LONG(0));
    return E_FAIL;
}
HRESULT STDMETHODCALLTYPE B4(F*, LONG value, LONG, LONG* out) {
    Put(out, value);
    return E_FAIL;
}
HRESULT STDMETHODCALLTYPE B5(F*, LONG, LONG* a, LONG* b) {
    Put(a, LONG(0));
    Put(b, LONG(0));
    return E_FAIL;
}
void* const kTableB[] = {UNKNOWN_SLOTS, (void*)&B3, (void*)&B4, (void*)&B5};

// The host's own data queue: always empty.
HRESULT STDMETHODCALLTYPE Q3(F*, const MfxData*) {
    return E_FAIL;
}
HRESULT STDMETHODCALLTYPE Q4(F*, LONG* count) {
    Put(count, LONG(0));
    return S_OK;
}
HRESULT STDMETHODCALLTYPE Q5(F*, LONG, MfxData* item) {
    if (item) std::memset(item, 0, sizeof *item);
    return E_FAIL;
}
void* const kTableQueue[] = {UNKNOWN_SLOTS, (void*)&Q3, (void*)&Q4, (void*)&Q5};

// Tempo map.
LONG STDMETHODCALLTYPE T3(F* f, LONG ticks) {
    return Owner(f).TicksToMilliseconds(ticks);
}
LONG STDMETHODCALLTYPE T4(F* f, LONG ms) {
    return Owner(f).MillisecondsToTicks(ms);
}
LONG STDMETHODCALLTYPE T5(F* f) {
    return Owner(f).TicksPerQuarter();
}
LONG STDMETHODCALLTYPE T6(F*, LONG) {
    return 0;
}
LONG STDMETHODCALLTYPE T7(F*) {
    return 1;
}
HRESULT STDMETHODCALLTYPE T8(F* f, LONG, LONG* ticks, LONG* tempo) {
    int32_t t = 0, v = 0;
    HRESULT hr = Owner(f).TempoAt(&t, &v);
    Put(ticks, LONG(t));
    Put(tempo, LONG(v));
    return hr;
}
void* const kTableTempo[] = {UNKNOWN_SLOTS, (void*)&T3, (void*)&T4, (void*)&T5,
                             (void*)&T6,    (void*)&T7, (void*)&T8};

// {FF76F7C4-...}
HRESULT STDMETHODCALLTYPE C3(F*, LONG, LONG* a, LONG, LONG* b) {
    Put(a, LONG(0));
    Put(b, LONG(0));
    return E_FAIL;
}
HRESULT STDMETHODCALLTYPE C4(F*, LONG, LONG, LONG) {
    return S_OK;
}
HRESULT STDMETHODCALLTYPE C5(F*, LONG) {
    return S_OK;
}
LONG STDMETHODCALLTYPE C6(F*) {
    return 0;
}
HRESULT STDMETHODCALLTYPE C7(F*, LONG, LONG* a, LONG* b, LONG) {
    Put(a, LONG(0));
    Put(b, LONG(0));
    return E_FAIL;
}
void* const kTableC[] = {UNKNOWN_SLOTS, (void*)&C3, (void*)&C4, (void*)&C5, (void*)&C6, (void*)&C7};

// {A489E601-...}
LONG STDMETHODCALLTYPE D3(F*, LONG) {
    return 0;
}
LONG STDMETHODCALLTYPE D4(F*) {
    return 0;
}
HRESULT STDMETHODCALLTYPE D5(F*, LONG, LONG* a, LONG* b) {
    Put(a, LONG(0));
    Put(b, LONG(0));
    return E_FAIL;
}
void* const kTableD[] = {UNKNOWN_SLOTS, (void*)&D3, (void*)&D4, (void*)&D5};

// {6BFCA001-...}
void* const kTableE[] = {UNKNOWN_SLOTS, (void*)&A6, (void*)&A6, (void*)&A6};

// {24385AC1-...}
HRESULT STDMETHODCALLTYPE G4(F*, LONG, IUnknown** out) {
    Put(out, (IUnknown*)nullptr);
    return E_FAIL;
}
void* const kTableG[] = {UNKNOWN_SLOTS, (void*)&A4, (void*)&G4};

// {857F3281-...}
HRESULT STDMETHODCALLTYPE H3(F*, LONG, LONG) {
    return E_FAIL;
}
HRESULT STDMETHODCALLTYPE H5(F*, LONG, LONG, LONG) {
    return E_FAIL;
}
void* const kTableH[] = {UNKNOWN_SLOTS, (void*)&H3, (void*)&A4, (void*)&H5};

// {F5C46121-...}
HRESULT STDMETHODCALLTYPE I3(F*, LONG* out) {
    Put(out, LONG(0));
    return E_FAIL;
}
void* const kTableI[] = {UNKNOWN_SLOTS, (void*)&I3, (void*)&D4, (void*)&D4};

// {439E1EF6-...}
HRESULT STDMETHODCALLTYPE J3(F*, LONG, LONG, LONG) {
    return E_FAIL;
}
void* const kTableJ[] = {UNKNOWN_SLOTS, (void*)&J3};

// MIDI output and time conversion.
HRESULT STDMETHODCALLTYPE M3(F* f, IUnknown* source, const MfxEvent* event) {
    if (source) source->AddRef();
    HRESULT hr = E_FAIL;
    try {
        hr = Owner(f).SendMidi(event);
    } catch (...) {
        // nothing may leave into the synth's frames
    }
    if (source) source->Release();
    return hr;
}
void* const kTableMidi[] = {UNKNOWN_SLOTS, (void*)&M3};
HRESULT STDMETHODCALLTYPE K3(F* f, MfxTime* time, LONG target) {
    return Owner(f).ConvertTime(time, target);
}
void* const kTableTime[] = {UNKNOWN_SLOTS, (void*)&K3};

struct TFacetEntry {
    GUID Iid;
    void* const* Table;
    int Facet;
};
const GUID kIidA1 = {0xFF76F7C2, 0xF166, 0x11D1, {0xA8, 0xE0, 0x00, 0x00, 0xA0, 0x09, 0x0D, 0xAF}};
const GUID kIidA2 = {0xC51273A1, 0xF0EA, 0x11D2, {0xA8, 0xE0, 0x00, 0x00, 0xA0, 0x09, 0x0D, 0xAF}};
const GUID kIidB = {0xC779B641, 0xEDE2, 0x11D2, {0xA8, 0xE0, 0x00, 0x00, 0xA0, 0x09, 0x0D, 0xAF}};
const GUID kIidC = {0xFF76F7C4, 0xF166, 0x11D1, {0xA8, 0xE0, 0x00, 0x00, 0xA0, 0x09, 0x0D, 0xAF}};
const GUID kIidD = {0xA489E601, 0x0247, 0x11D2, {0xA8, 0xE0, 0x00, 0x00, 0xA0, 0x09, 0x0B, 0x97}};
const GUID kIidE = {0x6BFCA001, 0x043D, 0x11D2, {0xA8, 0xE0, 0x00, 0x00, 0xA0, 0x09, 0x0D, 0xAF}};
const GUID kIidG = {0x24385AC1, 0x02A8, 0x11D2, {0xA8, 0xE0, 0x00, 0x00, 0xA0, 0x09, 0x0B, 0x97}};
const GUID kIidH = {0x857F3281, 0x02A9, 0x11D2, {0xA8, 0xE0, 0x00, 0x00, 0xA0, 0x09, 0x0B, 0x97}};
const GUID kIidI = {0xF5C46121, 0x3C4A, 0x11D2, {0xA8, 0xE0, 0x00, 0x00, 0xA0, 0x09, 0x0D, 0xAF}};
const GUID kIidJ = {0x439E1EF6, 0x2CBA, 0x48F8, {0xA8, 0x57, 0x51, 0xC5, 0x72, 0x4A, 0x4F, 0x6C}};

const TFacetEntry kFacets[] = {
    {kIidA1, kTableA, 0},
    {kIidA2, kTableA, 0},
    {kIidB, kTableB, 1},
    {IID_IMfxDataQueue, kTableQueue, 2},
    {IID_IMfxTempoMap, kTableTempo, 3},
    {kIidC, kTableC, 4},
    {kIidD, kTableD, 5},
    {kIidE, kTableE, 6},
    {kIidG, kTableG, 7},
    {kIidH, kTableH, 8},
    {kIidI, kTableI, 9},
    {kIidJ, kTableJ, 10},
    {IID_IMfxMidiOutput, kTableMidi, 11},
    {IID_IMfxTimeConverter, kTableTime, 12},
};
constexpr int kMidiFacet = 11;

int32_t Round(double x) {
    return int32_t(std::lround(x));
}
} // namespace

// --- TDShowPluginUnknown -------------------------------------------------------------------

TDShowPluginUnknown::TDShowPluginUnknown(TDShowPlugin* plugin) : plugin_(plugin) {
    for (const TFacetEntry& entry : kFacets)
        facets_[entry.Facet] = TMfxFacet{entry.Table, this};
}

ULONG TDShowPluginUnknown::Release() {
    long left = --count_;
    if (left == 0) delete this;
    return ULONG(left < 0 ? 0 : left);
}

HRESULT TDShowPluginUnknown::QueryInterface(REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    int facet = IsEqualIID(iid, IID_IUnknown) ? 0 : -1;
    for (const TFacetEntry& entry : kFacets)
        if (IsEqualIID(iid, entry.Iid)) facet = entry.Facet;
    if (facet < 0) return E_NOINTERFACE;
    AddRef();
    *ppv = &facets_[facet];
    return S_OK;
}

IUnknown* TDShowPluginUnknown::MidiOutput() {
    return reinterpret_cast<IUnknown*>(&facets_[kMidiFacet]);
}

void TDShowPluginUnknown::Detach() {
    std::lock_guard<std::mutex> guard(pluginLock_);
    plugin_ = nullptr;
}

template <typename F> bool TDShowPluginUnknown::WithPlugin(F&& f) {
    std::lock_guard<std::mutex> guard(pluginLock_);
    if (!plugin_) return false;
    f(*plugin_);
    return true;
}

int32_t TDShowPluginUnknown::TicksToMilliseconds(int32_t ticks) {
    int32_t result = 0;
    WithPlugin([&](TDShowPlugin& p) {
        if (p.SampleRate > 0)
            result = Round(double(p.HostConvertSongPosition(true, ticks)) / p.SampleRate * 1000.0);
    });
    return result;
}

int32_t TDShowPluginUnknown::MillisecondsToTicks(int32_t milliseconds) {
    int32_t result = 0;
    WithPlugin([&](TDShowPlugin& p) {
        result = p.HostConvertSongPosition(false, Round(milliseconds / 1000.0 * p.SampleRate));
    });
    return result;
}

int32_t TDShowPluginUnknown::TicksPerQuarter() {
    int32_t result = 0;
    WithPlugin([&](TDShowPlugin& p) { result = p.TicksPerQuarter; });
    return result;
}

HRESULT TDShowPluginUnknown::TempoAt(int32_t* ticks, int32_t* tempo100) {
    *ticks = 0;
    *tempo100 = 0;
    WithPlugin([&](TDShowPlugin& p) { *tempo100 = Round(100.0 * p.Tempo); });
    return E_FAIL;
}

HRESULT TDShowPluginUnknown::SendMidi(const MfxEvent* event) {
    if (!event) return E_POINTER;
    uint8_t c = event->Channel & 0x0F;
    uint8_t status, data1 = event->Data[0], data2 = 0;
    switch (event->Type) {
    case kMfxEventKeyPressure:
        status = 0xA0 | c;
        data2 = event->Data[1];
        break;
    case kMfxEventController:
        status = 0xB0 | c;
        data2 = event->Data[1];
        break;
    case kMfxEventProgram:
        status = 0xC0 | c;
        break;
    case kMfxEventChannelPressure:
        status = 0xD0 | c;
        break;
    case kMfxEventWheel: {
        int16_t w;
        std::memcpy(&w, event->Data, sizeof w);
        int v = w + 8191;
        status = 0xE0 | c;
        data1 = uint8_t(v & 0x7F);
        data2 = uint8_t(v >> 7);
        break;
    }
    case kMfxEventShortMessage:
        status = event->Data[0];
        data1 = event->Data[1];
        data2 = event->Data[2];
        break;
    default:
        return E_FAIL;
    }
    TMidiBytes message{status, data1, data2, 0};
    if (event->Type == kMfxEventShortMessage) message[3] = event->Data[3];
    WithPlugin([&](TDShowPlugin& p) { p.HostMidiOut(true, message); });
    return S_OK;
}

HRESULT TDShowPluginUnknown::ConvertTime(MfxTime* time, int32_t target) {
    if (!time) return E_POINTER;
    if (target == kMfxTimeNone) {
        std::memset(time, 0, sizeof *time);
        return S_OK;
    }
    int32_t source = time->Format;
    if (target < 0 || target > kMfxTimeFineTicks || source < kMfxTimeSeconds || source > kMfxTimeFineTicks ||
        source == target)
        return E_FAIL;
    MfxTime result = *time;
    bool ok = WithPlugin([&](TDShowPlugin& p) {
        double rate = p.SampleRate;
        auto toTicks = [&](int32_t samples) { return p.HostConvertSongPosition(false, samples); };
        auto toSamples = [&](int32_t ticks) { return p.HostConvertSongPosition(true, ticks); };
        // Everything goes through samples or ticks, as the source allows.
        switch (target) {
        case kMfxTimeSeconds:
            if (source == kMfxTimeSamples)
                result.Seconds = rate > 0 ? double(time->Samples) / rate : 0.0;
            else if (source == kMfxTimeTicks)
                result.Seconds = rate > 0 ? toSamples(time->Ticks) / rate : 0.0;
            else
                result.Seconds = rate > 0 ? toSamples(Round(time->FineTicks / 65536.0)) / rate : 0.0;
            break;
        case kMfxTimeSamples:
            if (source == kMfxTimeSeconds)
                result.Samples = Round(rate * time->Seconds);
            else if (source == kMfxTimeTicks)
                result.Samples = toSamples(time->Ticks);
            else
                result.Samples = toSamples(Round(time->FineTicks / 65536.0));
            break;
        case kMfxTimeTicks: {
            int32_t ticks;
            if (source == kMfxTimeSeconds)
                ticks = toTicks(Round(rate * time->Seconds));
            else if (source == kMfxTimeSamples)
                ticks = toTicks(int32_t(uint32_t(uint64_t(time->Samples))));
            else
                ticks = Round(time->FineTicks / 65536.0);
            result.Samples = 0;
            result.Ticks = ticks;
            break;
        }
        case kMfxTimeFineTicks:
            if (source == kMfxTimeSeconds)
                result.FineTicks = int64_t(toTicks(Round(rate * time->Seconds))) * 65536;
            else if (source == kMfxTimeSamples)
                result.FineTicks = int64_t(toTicks(int32_t(uint32_t(uint64_t(time->Samples))))) * 65536;
            else
                result.FineTicks = int64_t(uint64_t(time->Samples) << 16);
            break;
        }
    });
    if (!ok) return E_FAIL;
    result.Format = target;
    *time = result;
    return S_OK;
}

} // namespace sidecar::dxhost
