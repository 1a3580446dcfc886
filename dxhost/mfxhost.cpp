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

// --- The host context's interfaces --------------------------------------------------------
// Each interface is a facet of the one context object: its IUnknown methods are the context's.

namespace {
template <typename T> void Put(T* out, T value) {
    if (out) *out = value;
}

template <typename TInterface> class TFacet : public TInterface {
public:
    explicit TFacet(TDShowPluginUnknown& owner) : owner_(owner) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
        return owner_.QueryInterface(iid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return owner_.AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return owner_.Release(); }

protected:
    TDShowPluginUnknown& Owner() { return owner_; }

private:
    TDShowPluginUnknown& owner_;
};

class TTempoMap : public TFacet<IMfxTempoMap> {
public:
    using TFacet::TFacet;
    LONG STDMETHODCALLTYPE TicksToMilliseconds(LONG ticks) override {
        return Owner().TicksToMilliseconds(ticks);
    }
    LONG STDMETHODCALLTYPE MillisecondsToTicks(LONG ms) override { return Owner().MillisecondsToTicks(ms); }
    LONG STDMETHODCALLTYPE TicksPerQuarter() override { return Owner().TicksPerQuarter(); }
    LONG STDMETHODCALLTYPE Slot6(LONG) override { return 0; }
    LONG STDMETHODCALLTYPE Slot7() override { return 1; }
    HRESULT STDMETHODCALLTYPE TempoAt(LONG, LONG* tempoTicks, LONG* tempo100) override {
        int32_t t = 0, v = 0;
        HRESULT hr = Owner().TempoAt(&t, &v);
        Put(tempoTicks, LONG(t));
        Put(tempo100, LONG(v));
        return hr;
    }
};

class TTimeConverter : public TFacet<IMfxTimeConverter> {
public:
    using TFacet::TFacet;
    HRESULT STDMETHODCALLTYPE ConvertTime(MfxTime* time, LONG target) override {
        return Owner().ConvertTime(time, target);
    }
};

class TMidiOutput : public TFacet<IMfxMidiOutput> {
public:
    using TFacet::TFacet;
    HRESULT STDMETHODCALLTYPE OnEvent(IUnknown* source, const MfxEvent* event) override {
        if (source) source->AddRef();
        HRESULT hr = E_FAIL;
        try {
            hr = Owner().SendMidi(event);
        } catch (...) {
            // nothing may leave into the synth's frames
        }
        if (source) source->Release();
        return hr;
    }
};

// The host's own data queue: always empty.
class TEmptyDataQueue : public TFacet<IMfxDataQueue> {
public:
    using TFacet::TFacet;
    HRESULT STDMETHODCALLTYPE Add(const MfxData*) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE GetCount(LONG* count) override {
        Put(count, LONG(0));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAt(LONG, MfxData* item) override {
        if (item) std::memset(item, 0, sizeof *item);
        return E_FAIL;
    }
};

// The interfaces answered empty: out values zeroed, fixed results.
class THostFF76F7C2 : public TFacet<IMfxHostFF76F7C2> {
public:
    using TFacet::TFacet;
    HRESULT STDMETHODCALLTYPE Slot3(LONG) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE Slot4(LONG* count) override {
        Put(count, LONG(0));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Slot5(LONG, BYTE* record) override {
        if (record) std::memset(record, 0, kMfxHostRecordSize);
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE Slot6(IUnknown** object) override {
        Put(object, static_cast<IUnknown*>(nullptr));
        return E_FAIL;
    }
};

class THostC779B641 : public TFacet<IMfxHostC779B641> {
public:
    using TFacet::TFacet;
    HRESULT STDMETHODCALLTYPE Slot3(LONG, LONG* out) override {
        Put(out, LONG(0));
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE Slot4(LONG value, LONG, LONG* out) override {
        Put(out, value);
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE Slot5(LONG, LONG* first, LONG* second) override {
        Put(first, LONG(0));
        Put(second, LONG(0));
        return E_FAIL;
    }
};

class THostFF76F7C4 : public TFacet<IMfxHostFF76F7C4> {
public:
    using TFacet::TFacet;
    HRESULT STDMETHODCALLTYPE Slot3(LONG, LONG* first, LONG, LONG* second) override {
        Put(first, LONG(0));
        Put(second, LONG(0));
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE Slot4(LONG, LONG, LONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Slot5(LONG) override { return S_OK; }
    LONG STDMETHODCALLTYPE Slot6() override { return 0; }
    HRESULT STDMETHODCALLTYPE Slot7(LONG, LONG* first, LONG* second, LONG) override {
        Put(first, LONG(0));
        Put(second, LONG(0));
        return E_FAIL;
    }
};

class THostA489E601 : public TFacet<IMfxHostA489E601> {
public:
    using TFacet::TFacet;
    LONG STDMETHODCALLTYPE Slot3(LONG) override { return 0; }
    LONG STDMETHODCALLTYPE Slot4() override { return 0; }
    HRESULT STDMETHODCALLTYPE Slot5(LONG, LONG* first, LONG* second) override {
        Put(first, LONG(0));
        Put(second, LONG(0));
        return E_FAIL;
    }
};

class THost6BFCA001 : public TFacet<IMfxHost6BFCA001> {
public:
    using TFacet::TFacet;
    HRESULT STDMETHODCALLTYPE Slot3(IUnknown** object) override { return NoObject(object); }
    HRESULT STDMETHODCALLTYPE Slot4(IUnknown** object) override { return NoObject(object); }
    HRESULT STDMETHODCALLTYPE Slot5(IUnknown** object) override { return NoObject(object); }

private:
    static HRESULT NoObject(IUnknown** object) {
        Put(object, static_cast<IUnknown*>(nullptr));
        return E_FAIL;
    }
};

class THost24385AC1 : public TFacet<IMfxHost24385AC1> {
public:
    using TFacet::TFacet;
    HRESULT STDMETHODCALLTYPE Slot3(LONG* count) override {
        Put(count, LONG(0));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Slot4(LONG, IUnknown** object) override {
        Put(object, static_cast<IUnknown*>(nullptr));
        return E_FAIL;
    }
};

class THost857F3281 : public TFacet<IMfxHost857F3281> {
public:
    using TFacet::TFacet;
    HRESULT STDMETHODCALLTYPE Slot3(LONG, LONG) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE Slot4(LONG* count) override {
        Put(count, LONG(0));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Slot5(LONG, LONG, LONG) override { return E_FAIL; }
};

class THostF5C46121 : public TFacet<IMfxHostF5C46121> {
public:
    using TFacet::TFacet;
    HRESULT STDMETHODCALLTYPE Slot3(LONG* out) override {
        Put(out, LONG(0));
        return E_FAIL;
    }
    LONG STDMETHODCALLTYPE Slot4() override { return 0; }
    LONG STDMETHODCALLTYPE Slot5() override { return 0; }
};

class THost439E1EF6 : public TFacet<IMfxHost439E1EF6> {
public:
    using TFacet::TFacet;
    HRESULT STDMETHODCALLTYPE Slot3(LONG, LONG, LONG) override { return E_FAIL; }
};

int32_t Round(double x) {
    return int32_t(std::lround(x));
}
} // namespace

// Every interface of the context, made with it. The first one also stands for its IUnknown.
struct TDShowPluginUnknown::TFacets {
    explicit TFacets(TDShowPluginUnknown& owner)
        : HostFF76F7C2(owner), HostC779B641(owner), Queue(owner), Tempo(owner), HostFF76F7C4(owner),
          HostA489E601(owner), Host6BFCA001(owner), Host24385AC1(owner), Host857F3281(owner),
          HostF5C46121(owner), Host439E1EF6(owner), Midi(owner), Time(owner) {}

    // The interface that answers iid; nullptr when none does.
    IUnknown* Find(REFIID iid) {
        const struct {
            const GUID& Iid;
            IUnknown* Facet;
        } entries[] = {
            {IID_IUnknown, &HostFF76F7C2},         {IID_IMfxHostFF76F7C2, &HostFF76F7C2},
            {IID_IMfxHostC51273A1, &HostFF76F7C2}, {IID_IMfxHostC779B641, &HostC779B641},
            {IID_IMfxDataQueue, &Queue},           {IID_IMfxTempoMap, &Tempo},
            {IID_IMfxHostFF76F7C4, &HostFF76F7C4}, {IID_IMfxHostA489E601, &HostA489E601},
            {IID_IMfxHost6BFCA001, &Host6BFCA001}, {IID_IMfxHost24385AC1, &Host24385AC1},
            {IID_IMfxHost857F3281, &Host857F3281}, {IID_IMfxHostF5C46121, &HostF5C46121},
            {IID_IMfxHost439E1EF6, &Host439E1EF6}, {IID_IMfxMidiOutput, &Midi},
            {IID_IMfxTimeConverter, &Time},
        };
        for (const auto& entry : entries)
            if (IsEqualIID(iid, entry.Iid)) return entry.Facet;
        return nullptr;
    }

    THostFF76F7C2 HostFF76F7C2;
    THostC779B641 HostC779B641;
    TEmptyDataQueue Queue;
    TTempoMap Tempo;
    THostFF76F7C4 HostFF76F7C4;
    THostA489E601 HostA489E601;
    THost6BFCA001 Host6BFCA001;
    THost24385AC1 Host24385AC1;
    THost857F3281 Host857F3281;
    THostF5C46121 HostF5C46121;
    THost439E1EF6 Host439E1EF6;
    TMidiOutput Midi;
    TTimeConverter Time;
};

// --- TDShowPluginUnknown -------------------------------------------------------------------

TDShowPluginUnknown::TDShowPluginUnknown(TDShowPlugin* plugin)
    : plugin_(plugin), facets_(std::make_unique<TFacets>(*this)) {}

TDShowPluginUnknown::~TDShowPluginUnknown() = default;

ULONG TDShowPluginUnknown::Release() {
    long left = --count_;
    if (left == 0) delete this;
    return ULONG(left < 0 ? 0 : left);
}

HRESULT TDShowPluginUnknown::QueryInterface(REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IUnknown* facet = facets_->Find(iid);
    if (!facet) return E_NOINTERFACE;
    AddRef();
    *ppv = facet;
    return S_OK;
}

IUnknown* TDShowPluginUnknown::Unknown() {
    return &facets_->HostFF76F7C2;
}

IUnknown* TDShowPluginUnknown::MidiOutput() {
    return &facets_->Midi;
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
        if (p.GetSampleRate() > 0)
            result = Round(double(p.HostConvertSongPosition(true, ticks)) / p.GetSampleRate() * 1000.0);
    });
    return result;
}

int32_t TDShowPluginUnknown::MillisecondsToTicks(int32_t milliseconds) {
    int32_t result = 0;
    WithPlugin([&](TDShowPlugin& p) {
        result = p.HostConvertSongPosition(false, Round(milliseconds / 1000.0 * p.GetSampleRate()));
    });
    return result;
}

int32_t TDShowPluginUnknown::TicksPerQuarter() {
    int32_t result = 0;
    WithPlugin([&](TDShowPlugin& p) { result = p.GetTicksPerQuarter(); });
    return result;
}

HRESULT TDShowPluginUnknown::TempoAt(int32_t* ticks, int32_t* tempo100) {
    *ticks = 0;
    *tempo100 = 0;
    WithPlugin([&](TDShowPlugin& p) { *tempo100 = Round(100.0 * p.GetTempo()); });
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
    WithPlugin([&](TDShowPlugin& p) { p.HostMidiOut(TMidiOrigin::Live, message); });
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
        double rate = p.GetSampleRate();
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
