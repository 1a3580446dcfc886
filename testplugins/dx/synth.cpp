// The DXi test synth: a sine at the pitch of the last key held, 0.25 loud, written over the
// block in place. For every note on it answers through the host's MIDI output: controller 7 =
// the tempo map's tempo / 100, controller 20 = the host's conversion of 0.5 s to samples / 1000,
// a wheel of 0 and a program change to the key. After every queue: controller 24 = the number of
// items, controller 25 = 1 when all items had one time and the queue refused the index past its
// end. Transport: a start sends controller 23 = 1; a stop 23 = 0 and 28 = its tick / 960; a loop
// 26 and 27 = the new and the old position's tick / 960. Keys 36 to 51 are named "Drum 36" ...
// "Drum 51". Two more classes of it refuse the host's connection or fault in it.
#include <cmath>
#include <cstdio>

#include "dxhost/dxabi.h"
#include "testplugins/dx/filterbase.h"

namespace sidecar::testdx {

using namespace sidecar::dxhost;

// The host's services as the synth calls them, by slot. Outside the anonymous namespace: GCC
// proves that an interface of that namespace which nothing here implements has no callable
// methods, and turns every call through it into a trap.
struct IHostMidiOut : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OnEvent(IUnknown* source, const MfxEvent* event) = 0;
};
struct IHostTimeConverter : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Convert(MfxTime* time, LONG target) = 0;
};
// Declared in slot order so that TempoAt lands where the host's table puts it; of these, only
// TempoAt is called here, and the other entries only hold their places.
struct IHostTempoMap : IUnknown {
    virtual LONG STDMETHODCALLTYPE TicksToMs(LONG) = 0;
    virtual LONG STDMETHODCALLTYPE MsToTicks(LONG) = 0;
    virtual LONG STDMETHODCALLTYPE TicksPerQuarter() = 0;
    virtual LONG STDMETHODCALLTYPE Slot6(LONG) = 0;
    virtual LONG STDMETHODCALLTYPE Slot7() = 0;
    virtual HRESULT STDMETHODCALLTYPE TempoAt(LONG, LONG* ticks, LONG* tempo100) = 0;
};

namespace {

using namespace sidecar::dxhost;

const CLSID kSynthClassId = {0x5C1DE0A1, 0x0001, 0x4A11, {0x9D, 0x3B, 0x53, 0x49, 0x44, 0x45, 0x43, 0x08}};
// The same synth refusing the host's connection, and faulting in it.
const CLSID kRefusingSynthClassId = {
    0x5C1DE0A1, 0x0001, 0x4A11, {0x9D, 0x3B, 0x53, 0x49, 0x44, 0x45, 0x43, 0x0A}};
const CLSID kFaultingSynthClassId = {
    0x5C1DE0A1, 0x0001, 0x4A11, {0x9D, 0x3B, 0x53, 0x49, 0x44, 0x45, 0x43, 0x0B}};
enum class TConnectBehaviour { Accept, Refuse, Fault };
// Volatile, so the store through it in Connect reads the pointer at run time and cannot be dropped
// by the compiler; the Fault class relies on that store actually happening.
int* volatile gNowhere = nullptr;

// Serves as both the name-set object and its own name list: GetNameList hands out this same object
// with one more reference, and Release deletes it when the count reaches zero.
class TKeyNames : public IMfxNameList, public IMfxNameSets {
public:
    virtual ~TKeyNames() = default;
    // Refuses every interface, IUnknown included, so the host can reach it only through the
    // pointer GetNameSets or GetNameList returned.
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
        if (ppv) *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
    ULONG STDMETHODCALLTYPE Release() override {
        long left = --count_;
        if (!left) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Slot3() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Slot4() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetKeyName(LONG key, char* buffer, LONG size) override {
        // Eight bytes is the least needed for the longest name: "Drum 51" is 7 characters plus the
        // terminator.
        if (!buffer || size < 8) return E_POINTER;
        if (key < 36 || key > 51) return E_FAIL;
        std::snprintf(buffer, size_t(size), "Drum %ld", long(key));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Slot5() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Slot6() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Slot7() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetNameList(LONG, LONG, IMfxNameList** list) override {
        if (!list) return E_POINTER;
        AddRef();
        *list = static_cast<IMfxNameList*>(this);
        return S_OK;
    }

private:
    long count_ = 1;
};

class TSynth : public TTestFilter, public IMfxSoftSynth2, public IMfxInputPort {
public:
    // The second argument is the output pin count; this filter uses only Output(0).
    TSynth(const CLSID& id, TConnectBehaviour behaviour) : TTestFilter(id, 1), behaviour_(behaviour) {}
    ~TSynth() override { DropHost(); }

    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {
        if (ppv && (IsEqualIID(iid, IID_IMfxSoftSynth) || IsEqualIID(iid, IID_IMfxSoftSynth2)))
            return dshow::HandOut(static_cast<IMfxSoftSynth2*>(this), ppv);
        if (ppv && IsEqualIID(iid, IID_IMfxInputPort))
            return dshow::HandOut(static_cast<IMfxInputPort*>(this), ppv);
        return TTestFilter::QueryInterface(iid, ppv);
    }
    SIDECAR_COM_REFCOUNT

    HRESULT ReceiveBlock(IMediaSample* sample) override {
        float* values;
        LONG count = SampleValues(sample, values);
        AM_MEDIA_TYPE* type = nullptr;
        int channels = 2;
        IPin* peer = input_->ConnectedPin();
        if (peer)
            channels = reinterpret_cast<const WAVEFORMATEX*>(input_->ConnectionType().pbFormat)->nChannels;
        // The sample's own media type is fetched only to free it; channels and rate come from the
        // input connection's format.
        if (sample->GetMediaType(&type) == S_OK && type) dshow::DeleteMediaType(type);
        double rate =
            reinterpret_cast<const WAVEFORMATEX*>(input_->ConnectionType().pbFormat)->nSamplesPerSec;
        // Only whole frames are written: with count 5 and 2 channels, frames start at 0 and 2, and
        // value 4 is left as it was.
        for (LONG i = 0; i + channels <= count; i += channels) {
            float v = 0.0f;
            if (key_ >= 0) {
                v = float(0.25 * std::sin(phase_));
                // The pitch is equal-tempered around key 69 at 440 Hz; at 48000 Hz, key 69
                // advances phase by 2π·440/48000 ≈ 0.0576 per frame, and key 81 by twice that.
                phase_ += 2.0 * 3.14159265358979 * 440.0 * std::pow(2.0, (key_ - 69) / 12.0) / rate;
            }
            for (int c = 0; c < channels; ++c)
                values[i + c] = v;
        }
        IMemInputPin* next = nullptr;
        IPin* out = Output(0).ConnectedPin();
        HRESULT hr = S_OK;
        // With no downstream input pin, the block is rendered but not passed on, and the call
        // still reports S_OK.
        if (out && SUCCEEDED(out->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&next)))) {
            hr = next->Receive(sample);
            next->Release();
        }
        return hr;
    }

    // IMfxSoftSynth
    HRESULT STDMETHODCALLTYPE Connect(IUnknown* host) override {
        if (!host) return E_POINTER;
        if (behaviour_ == TConnectBehaviour::Refuse) return E_FAIL;
        // The Fault class stores through a null pointer here, before any host reference is taken.
        if (behaviour_ == TConnectBehaviour::Fault) *gNowhere = 1;
        // DropHost also releases the MIDI output that SetOutputPort stored, so the output port has
        // to be set after Connect for any answers to reach the host.
        DropHost();
        host_ = host;
        host_->AddRef();
        host_->QueryInterface(IID_IMfxTimeConverter, reinterpret_cast<void**>(&time_));
        host_->QueryInterface(IID_IMfxTempoMap, reinterpret_cast<void**>(&tempo_));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Disconnect() override {
        DropHost();
        return S_OK;
    }
    // The start tick is ignored; only controller 23 = 1 is sent.
    HRESULT STDMETHODCALLTYPE OnStart(LONG) override { return SendController(23, 1); }
    HRESULT STDMETHODCALLTYPE OnLoop(LONG to, LONG from) override {
        // Ticks become a 0..127 value: tick 9600 gives 10, and tick 960·130 gives 130 & 0x7F = 2.
        SendController(26, uint8_t((to / 960) & 0x7F));
        return SendController(27, uint8_t((from / 960) & 0x7F));
    }
    HRESULT STDMETHODCALLTYPE OnStop(LONG ticks) override {
        SendController(23, 0);
        return SendController(28, uint8_t((ticks / 960) & 0x7F));
    }
    HRESULT STDMETHODCALLTYPE Slot8() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnInput(LONG, IMfxDataQueue* queue) override {
        LONG count = 0;
        // A failing GetCount is reported as E_POINTER, just like a null queue.
        if (!queue || FAILED(queue->GetCount(&count))) return E_POINTER;
        MfxData first{};
        bool sameTime = true;
        for (LONG i = 0; i < count; ++i) {
            MfxData item{};
            // An unreadable item ends the call before controllers 24 and 25 are sent.
            if (FAILED(queue->GetAt(i, &item))) return E_FAIL;
            if (i == 0) first = item;
            sameTime = sameTime && item.Time == first.Time;
            int kind = item.Status & 0xF0;
            // A note-on with velocity above zero takes over the key and restarts the phase at 0,
            // then sends the answers.
            if (kind == 0x90 && item.Data2 > 0) {
                key_ = item.Data1;
                phase_ = 0.0;
                Answer(item.Data1);
            } else if ((kind == 0x80 || kind == 0x90) && item.Data1 == key_) {
                key_ = -1;
            }
        }
        MfxData past{};
        SendController(24, uint8_t(count & 0x7F));
        // For an empty queue, sameTime stays true, so the value depends only on GetAt(0) returning
        // E_FAIL.
        SendController(25, sameTime && queue->GetAt(count, &past) == E_FAIL ? 1 : 0);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Slot10() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Slot11() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Slot12() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Slot13() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetNameList(LONG, LONG, IMfxNameList** list) override {
        if (list) *list = nullptr;
        return E_NOTIMPL; // key names come through the second interface
    }
    // IMfxSoftSynth2
    HRESULT STDMETHODCALLTYPE Slot15() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Slot16() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Slot17() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetNameSets(LONG, IMfxNameSets** sets) override {
        // The caller receives a new object whose count is already 1, and it owns that reference.
        if (!sets) return E_POINTER;
        *sets = new TKeyNames();
        return S_OK;
    }
    // IMfxInputPort
    HRESULT STDMETHODCALLTYPE SetOutputPort(IUnknown* output) override {
        // The previous output is released before it is replaced; a null output simply leaves none
        // set.
        if (midiOut_) midiOut_->Release();
        midiOut_ = nullptr;
        if (output) output->QueryInterface(IID_IMfxMidiOutput, reinterpret_cast<void**>(&midiOut_));
        return S_OK;
    }

private:
    // Each pointer is released and then cleared, so a second call, such as Disconnect followed by
    // the destructor, releases nothing twice.
    void DropHost() {
        if (time_) time_->Release();
        if (tempo_) tempo_->Release();
        if (midiOut_) midiOut_->Release();
        if (host_) host_->Release();
        time_ = nullptr;
        tempo_ = nullptr;
        midiOut_ = nullptr;
        host_ = nullptr;
    }

    HRESULT Send(int32_t type, uint8_t a, uint8_t b) {
        // With no MIDI output set, every answer and controller is dropped, and the callers ignore
        // the result.
        if (!midiOut_) return E_FAIL;
        MfxEvent event{};
        event.Channel = 0;
        event.Type = type;
        event.Data[0] = a;
        event.Data[1] = b;
        return midiOut_->OnEvent(static_cast<IMfxSoftSynth2*>(this), &event);
    }
    HRESULT SendController(uint8_t controller, uint8_t value) {
        return Send(kMfxEventController, controller, value);
    }

    // The answers go out in this order: controller 7, controller 20, wheel, then program. With a
    // tempo of 12000 from TempoAt, controller 7 is 120; if the tempo map is missing, the value
    // sent is 0.
    void Answer(uint8_t key) {
        LONG ticks = 0, tempo = 0;
        if (tempo_) tempo_->TempoAt(0, &ticks, &tempo);
        SendController(7, uint8_t(tempo / 100));
        MfxTime half{};
        half.Format = kMfxTimeSeconds;
        half.Seconds = 0.5;
        // Controller 20 is sent only when the host converts the time and reports it in samples:
        // 0.5 s at 48000 Hz is 24000 samples, which gives 24.
        if (time_ && SUCCEEDED(time_->Convert(&half, kMfxTimeSamples)) && half.Format == kMfxTimeSamples)
            SendController(20, uint8_t(half.Samples / 1000));
        Send(kMfxEventWheel, 0, 0);
        Send(kMfxEventProgram, key, 0);
    }

    IUnknown* host_ = nullptr;
    IHostTimeConverter* time_ = nullptr;
    IHostTempoMap* tempo_ = nullptr;
    IHostMidiOut* midiOut_ = nullptr;
    // -1 means silent; otherwise this holds the MIDI key whose pitch is rendered.
    int key_ = -1;
    // In radians, accumulated without wrapping and reset on each new note.
    double phase_ = 0.0;
    TConnectBehaviour behaviour_;
};

template <TConnectBehaviour B> IUnknown* CreateSynth() {
    const CLSID& id = B == TConnectBehaviour::Accept   ? kSynthClassId
                      : B == TConnectBehaviour::Refuse ? kRefusingSynthClassId
                                                       : kFaultingSynthClassId;
    // The cast picks the IBaseFilter base, which gives one IUnknown pointer for a class that
    // inherits IUnknown along several paths.
    return static_cast<IBaseFilter*>(new TSynth(id, B));
}

} // namespace
} // namespace sidecar::testdx

using sidecar::testdx::TConnectBehaviour;
// Each entry pairs a class id and a display name with the factory for one connect behaviour.
const TFilterClass kFilterClasses[] = {
    {sidecar::testdx::kSynthClassId, L"Sidecar DXi Synth",
     &sidecar::testdx::CreateSynth<TConnectBehaviour::Accept>},
    {sidecar::testdx::kRefusingSynthClassId, L"Sidecar DXi Refusing Synth",
     &sidecar::testdx::CreateSynth<TConnectBehaviour::Refuse>},
    {sidecar::testdx::kFaultingSynthClassId, L"Sidecar DXi Faulting Synth",
     &sidecar::testdx::CreateSynth<TConnectBehaviour::Fault>},
};
// Must match the three entries above.
const int kFilterClassCount = 3;
