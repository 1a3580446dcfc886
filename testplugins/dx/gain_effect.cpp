// The DirectX test effect, written from the published interfaces alone: none of the bridge's
// DirectShow objects or declarations. One input and one output pin, mono or stereo float;
// it scales each block in place and passes the same sample on. Parameters: Gain (float,
// 0..100 %), Invert (bool), Shape (enum of three; stored only). Three presets, IPersistStream
// state, two property pages. The first page draws a blue field (32, 64, 224) with a yellow square
// (240, 208, 32) from (20, 20) to (120, 120), 320 x 240; the second faults in Activate. With
// SIDECAR_DX_PAGE_LOG set, the pages write the calls they receive into that file.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include <windows.h>

#include <mmreg.h>
#include <ocidl.h>
#include <strmif.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include "testplugins/dx/comserver.h"
#include "testplugins/dx/propertypage.h"

namespace {

using sidecar::testdx::CreatePageWindow;
using sidecar::testdx::FillPageInfo;

// {5C1DE0A1-0001-4A11-9D3B-534944454301}
const CLSID kFilterClassId = {0x5C1DE0A1, 0x0001, 0x4A11, {0x9D, 0x3B, 0x53, 0x49, 0x44, 0x45, 0x43, 0x01}};
// Used both for QueryFilterInfo and for the class table at the end.
const wchar_t kFilterName[] = L"Sidecar DX Gain";

// --- Our own declarations, in the published method order -----------------------------------

struct ParamInfo { // MP_PARAMINFO
    // Field order and sizes must keep this struct at 148 bytes: two DWORDs (8), three floats (12)
    // and two arrays of 32 WCHARs (64 each).
    DWORD Type;
    DWORD Caps;
    float Min, Max, Neutral;
    WCHAR Unit[32];
    WCHAR Label[32];
};
static_assert(sizeof(ParamInfo) == 148);

const GUID kIidParamInfo = {0x6D6CBB60, 0xA223, 0x44AA, {0x84, 0x2F, 0xA2, 0xF0, 0x67, 0x50, 0xBE, 0x6D}};
const GUID kIidParams = {0x6D6CBB61, 0xA223, 0x44AA, {0x84, 0x2F, 0xA2, 0xF0, 0x67, 0x50, 0xBE, 0x6E}};
const GUID kIidPresets = {0x36A22460, 0x0CC9, 0x11D0, {0x85, 0x74, 0x00, 0xA0, 0xC9, 0x05, 0x39, 0x12}};
const GUID kPage1 = {0x5C1DE0A1, 0x0001, 0x4A11, {0x9D, 0x3B, 0x53, 0x49, 0x44, 0x45, 0x50, 0x01}};
const GUID kPage2 = {0x5C1DE0A1, 0x0001, 0x4A11, {0x9D, 0x3B, 0x53, 0x49, 0x44, 0x45, 0x50, 0x02}};

// Callers reach these methods through vtable slots. The declaration order therefore fixes which
// method each slot runs, and reordering them breaks every caller.
struct IParamInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetParamCount(DWORD* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetParamInfo(DWORD index, ParamInfo* info) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetParamText(DWORD index, WCHAR** text) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNumTimeFormats(DWORD* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSupportedTimeFormat(DWORD index, GUID* format) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentTimeFormat(GUID* format, DWORD* unit) = 0;
};
struct IParams : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetParam(DWORD index, float* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetParam(DWORD index, float value) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddEnvelope(DWORD index, DWORD count, void* segments) = 0;
    virtual HRESULT STDMETHODCALLTYPE FlushEnvelope(DWORD index, LONGLONG start, LONGLONG end) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetTimeFormat(GUID format, DWORD unit) = 0;
};
struct IPresets : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetCount(LONG* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetName(LONG index, WCHAR* buffer, LONG limit) = 0;
    virtual HRESULT STDMETHODCALLTYPE Select(LONG index) = 0;
};

// Text is a block of zero-ended strings, and TextChars counts every character in it, including the
// terminator the literal adds. For example, L"Gain\0%\0" has 8.
struct TParamDef {
    DWORD Type;
    float Min, Max, Neutral;
    const wchar_t* Unit;
    const wchar_t* Label;
    const wchar_t* Text; // name, unit, enum texts, each ended by a zero
    size_t TextChars;
};
// Expands to the pointer and its character count. It must be given a literal array; a pointer
// would make sizeof measure the pointer.
#define TEXT_OF(s) s, sizeof(s) / sizeof(wchar_t)
const TParamDef kParams[] = {
    {1, 0.0f, 100.0f, 50.0f, L"%", L"Gain", TEXT_OF(L"Gain\0%\0")},
    {2, 0.0f, 1.0f, 0.0f, L"", L"Invert", TEXT_OF(L"Invert\0\0")},
    {3, 0.0f, 2.0f, 0.0f, L"", L"Shape", TEXT_OF(L"Shape\0\0Soft\0Medium\0Hard\0")},
};
// Must equal the entries of kParams, because values_, the stored state and every preset are sized
// by it.
constexpr DWORD kParamCount = 3;

struct TPreset {
    const wchar_t* Name;
    float Values[kParamCount];
};
// Each preset lists values in kParams order (gain percent, invert, shape), and each value lies
// inside that parameter's range.
const TPreset kPresets[] = {
    {L"Quarter", {25.0f, 0.0f, 0.0f}},
    {L"Half", {50.0f, 0.0f, 1.0f}},
    {L"Full inverted", {100.0f, 1.0f, 2.0f}},
};

// Checks size and pointer of the format block before reading it, then accepts only 32-bit IEEE
// float with one or two channels.
bool AcceptedType(const AM_MEDIA_TYPE* type) {
    if (!type || !IsEqualGUID(type->majortype, MEDIATYPE_Audio) ||
        !IsEqualGUID(type->formattype, FORMAT_WaveFormatEx) || type->cbFormat < sizeof(WAVEFORMATEX) ||
        !type->pbFormat)
        return false;
    auto* format = reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat);
    return format->wFormatTag == WAVE_FORMAT_IEEE_FLOAT && format->wBitsPerSample == 32 &&
           (format->nChannels == 1 || format->nChannels == 2);
}

class TGainFilter;

// --- Pins ------------------------------------------------------------------------------------

class TPin : public IPin {
public:
    // Serves as the output pin directly and as the base of the input pin. The pin keeps a raw
    // pointer to the filter and forwards reference counting to it.
    TPin(TGainFilter* filter, PIN_DIRECTION direction, const wchar_t* name)
        : filter_(filter), direction_(direction), name_(name) {}
    // Drops any peer and downstream reference still held.
    virtual ~TPin() { Disconnect(); }

    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPin))
            *ppv = static_cast<IPin*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // Connect is not implemented, so these pins only take connections started by the other side.
    STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    // Checks run before any state changes. Only the output pin asks the connector for
    // IMemInputPin, and Process later delivers through it. peer_ is set only after all checks
    // pass. nChannels can be read without a further check because AcceptedType already checked the
    // format block.
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override {
        if (!connector || !type) return E_POINTER;
        if (peer_) return VFW_E_ALREADY_CONNECTED;
        if (!AcceptedType(type)) return VFW_E_TYPE_NOT_ACCEPTED;
        if (direction_ == PINDIR_OUTPUT) {
            if (FAILED(connector->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&downstream_))))
                return VFW_E_NO_TRANSPORT;
        }
        peer_ = connector;
        peer_->AddRef();
        channels_ = reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat)->nChannels;
        return S_OK;
    }
    // S_FALSE when not connected. Otherwise the peer reference and any downstream reference are
    // both released.
    STDMETHODIMP Disconnect() override {
        if (!peer_) return S_FALSE;
        peer_->Release();
        peer_ = nullptr;
        if (downstream_) downstream_->Release();
        downstream_ = nullptr;
        return S_OK;
    }
    // Writes null into pin even when returning VFW_E_NOT_CONNECTED.
    STDMETHODIMP ConnectedTo(IPin** pin) override {
        if (!pin) return E_POINTER;
        *pin = peer_;
        if (!peer_) return VFW_E_NOT_CONNECTED;
        peer_->AddRef();
        return S_OK;
    }
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override {
        if (!direction) return E_POINTER;
        *direction = direction_;
        return S_OK;
    }
    // The id is the pin name copied with its terminator into task memory that the caller frees:
    // "In" takes 3 wide characters, 6 bytes.
    STDMETHODIMP QueryId(LPWSTR* id) override {
        if (!id) return E_POINTER;
        size_t bytes = (wcslen(name_) + 1) * sizeof(wchar_t);
        *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
        std::memcpy(*id, name_, bytes);
        return S_OK;
    }
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override {
        return AcceptedType(type) ? S_OK : S_FALSE;
    }
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    // Stream and flush notifications are accepted and ignored.
    STDMETHODIMP EndOfStream() override { return S_OK; }
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

    // Null for the input pin and for an output that is not connected.
    IMemInputPin* Downstream() const { return downstream_; }
    int Channels() const { return channels_; }

protected:
    TGainFilter* filter_;

private:
    PIN_DIRECTION direction_;
    const wchar_t* name_;
    IPin* peer_ = nullptr;
    IMemInputPin* downstream_ = nullptr;
    int channels_ = 0;
};

// Has two IUnknown paths, one from TPin and one from IMemInputPin. Both AddRef and Release
// overrides lead to TPin's, so every interface counts on the filter.
class TInputPin : public TPin, public IMemInputPin {
public:
    explicit TInputPin(TGainFilter* filter) : TPin(filter, PINDIR_INPUT, L"In") {}
    // A null ppv falls through to TPin::QueryInterface, which returns E_POINTER.
    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {
        if (ppv && IsEqualIID(iid, IID_IMemInputPin)) {
            *ppv = static_cast<IMemInputPin*>(this);
            AddRef();
            return S_OK;
        }
        return TPin::QueryInterface(iid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return TPin::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return TPin::Release(); }

    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override {
        if (allocator) *allocator = nullptr;
        return VFW_E_NO_ALLOCATOR;
    }
    STDMETHODIMP NotifyAllocator(IMemAllocator*, BOOL) override { return S_OK; }
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    STDMETHODIMP Receive(IMediaSample* sample) override;
    // Stops at the first failing sample and still returns S_OK. With 3 samples where the second
    // fails, done is 1.
    STDMETHODIMP ReceiveMultiple(IMediaSample** samples, LONG count, LONG* done) override {
        LONG i = 0;
        for (; i < count; ++i)
            if (FAILED(Receive(samples[i]))) break;
        if (done) *done = i;
        return S_OK;
    }
    STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }
};

// --- The filter --------------------------------------------------------------------------------

class TEnumPins : public IEnumPins {
public:
    // Holds its own reference on each pin, which through TPin::AddRef is a reference on the
    // filter, so the filter lives as long as the enumerator. The count starts at 1 for the caller.
    TEnumPins(IPin* a, IPin* b) : pins_{a, b} {
        a->AddRef();
        b->AddRef();
    }
    virtual ~TEnumPins() {
        pins_[0]->Release();
        pins_[1]->Release();
    }
    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IEnumPins)) return E_NOINTERFACE;
        *ppv = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
    ULONG STDMETHODCALLTYPE Release() override {
        long left = --count_;
        if (!left) delete this;
        return left;
    }
    // out must have room for n pins. From the start, Next(3) hands out both pins, sets fetched to
    // 2 and returns S_FALSE.
    STDMETHODIMP Next(ULONG n, IPin** out, ULONG* fetched) override {
        ULONG given = 0;
        while (given < n && position_ < 2) {
            out[given] = pins_[position_++];
            out[given++]->AddRef();
        }
        if (fetched) *fetched = given;
        return given == n ? S_OK : S_FALSE;
    }
    // position_ may pass 2. Skip(3) from the start leaves it at 3 and returns S_FALSE, and later
    // Next calls hand out nothing until Reset.
    STDMETHODIMP Skip(ULONG n) override {
        position_ += n;
        return position_ <= 2 ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override {
        position_ = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumPins**) override { return E_NOTIMPL; }

private:
    IPin* pins_[2];
    ULONG position_ = 0;
    std::atomic<long> count_{1};
};

class TGainFilter : public IBaseFilter,
                    public IParamInfo,
                    public IParams,
                    public IPresets,
                    public IPersistStream,
                    public ISpecifyPropertyPages {
public:
    // Parameters start at their neutral values: gain 50, invert 0, shape 0. The count starts at 1
    // for the creator.
    TGainFilter() : input_(this), output_(this, PINDIR_OUTPUT, L"Out") {
        for (DWORD i = 0; i < kParamCount; ++i)
            values_[i] = kParams[i].Neutral;
        ++gObjectCount;
    }
    virtual ~TGainFilter() { --gObjectCount; }

    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // IPersist and IMediaFilter are bases of IBaseFilter, so they are served by that same
        // pointer; IPersistStream has its own base.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPersist) ||
            IsEqualIID(iid, IID_IMediaFilter) || IsEqualIID(iid, IID_IBaseFilter))
            *ppv = static_cast<IBaseFilter*>(this);
        else if (IsEqualIID(iid, kIidParamInfo))
            *ppv = static_cast<IParamInfo*>(this);
        else if (IsEqualIID(iid, kIidParams))
            *ppv = static_cast<IParams*>(this);
        else if (IsEqualIID(iid, kIidPresets))
            *ppv = static_cast<IPresets*>(this);
        else if (IsEqualIID(iid, IID_IPersistStream))
            *ppv = static_cast<IPersistStream*>(this);
        else if (IsEqualIID(iid, IID_ISpecifyPropertyPages))
            *ppv = static_cast<ISpecifyPropertyPages*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
    ULONG STDMETHODCALLTYPE Release() override {
        long left = --count_;
        if (!left) delete this;
        return left;
    }

    // IPersist / IPersistStream
    STDMETHODIMP GetClassID(CLSID* id) override {
        if (!id) return E_POINTER;
        *id = kFilterClassId;
        return S_OK;
    }
    // Always reports changes, so a host that asks will always save.
    STDMETHODIMP IsDirty() override { return S_OK; }
    // State: 'SDXG', then the three values.
    STDMETHODIMP Load(IStream* stream) override {
        char magic[4];
        float values[kParamCount];
        ULONG read = 0;
        if (!stream || FAILED(stream->Read(magic, 4, &read)) || read != 4 || std::memcmp(magic, "SDXG", 4))
            return E_FAIL;
        if (FAILED(stream->Read(values, sizeof values, &read)) || read != sizeof values) return E_FAIL;
        for (DWORD i = 0; i < kParamCount; ++i)
            if (!(values[i] >= kParams[i].Min && values[i] <= kParams[i].Max)) return E_FAIL;
        std::memcpy(values_, values, sizeof values);
        return S_OK;
    }
    STDMETHODIMP Save(IStream* stream, BOOL) override {
        ULONG written = 0;
        if (!stream || FAILED(stream->Write("SDXG", 4, &written)) || written != 4) return E_FAIL;
        if (FAILED(stream->Write(values_, sizeof values_, &written)) || written != sizeof values_)
            return E_FAIL;
        return S_OK;
    }
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override {
        if (!size) return E_POINTER;
        // 4 tag bytes plus 12 bytes of values gives 16, exactly what Save writes.
        size->QuadPart = 4 + sizeof values_;
        return S_OK;
    }

    // IMediaFilter / IBaseFilter
    STDMETHODIMP Stop() override {
        state_ = State_Stopped;
        return S_OK;
    }
    STDMETHODIMP Pause() override {
        state_ = State_Paused;
        return S_OK;
    }
    STDMETHODIMP Run(REFERENCE_TIME) override {
        state_ = State_Running;
        return S_OK;
    }
    STDMETHODIMP GetState(DWORD, FILTER_STATE* state) override {
        if (!state) return E_POINTER;
        *state = state_;
        return S_OK;
    }
    STDMETHODIMP SetSyncSource(IReferenceClock*) override { return S_OK; }
    STDMETHODIMP GetSyncSource(IReferenceClock** clock) override {
        if (clock) *clock = nullptr;
        return S_OK;
    }
    STDMETHODIMP EnumPins(IEnumPins** pins) override {
        if (!pins) return E_POINTER;
        *pins = new TEnumPins(static_cast<TPin*>(&input_), &output_);
        return S_OK;
    }
    // Looking pins up by id is not supported; any id gives VFW_E_NOT_FOUND.
    STDMETHODIMP FindPin(LPCWSTR, IPin** pin) override {
        if (pin) *pin = nullptr;
        return VFW_E_NOT_FOUND;
    }
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override {
        if (!info) return E_POINTER;
        // Copies at most 127 characters and always terminates. The caller receives its own
        // reference on the graph when there is one.
        wcsncpy(info->achName, kFilterName, 127);
        info->achName[127] = 0;
        info->pGraph = graph_;
        if (graph_) graph_->AddRef();
        return S_OK;
    }
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR) override {
        // The graph pointer is kept without a reference of its own.
        graph_ = graph;
        return S_OK;
    }
    STDMETHODIMP QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

    // Media parameters
    STDMETHODIMP GetParamCount(DWORD* count) override {
        if (!count) return E_POINTER;
        *count = kParamCount;
        return S_OK;
    }
    // The index is checked before the pointer. Zeroing the struct leaves Caps at 0 and terminates
    // Unit and Label, which are cut at 31 characters.
    STDMETHODIMP GetParamInfo(DWORD index, ParamInfo* info) override {
        if (index >= kParamCount) return E_INVALIDARG;
        if (!info) return E_POINTER;
        const TParamDef& def = kParams[index];
        *info = ParamInfo{};
        info->Type = def.Type;
        info->Min = def.Min;
        info->Max = def.Max;
        info->Neutral = def.Neutral;
        wcsncpy(info->Unit, def.Unit, 31);
        wcsncpy(info->Label, def.Label, 31);
        return S_OK;
    }
    STDMETHODIMP GetParamText(DWORD index, WCHAR** text) override {
        if (index >= kParamCount) return E_INVALIDARG;
        if (!text) return E_POINTER;
        // Returns the whole zero-separated block in task memory that the caller frees. For Shape
        // that is 25 characters, 50 bytes.
        size_t bytes = (kParams[index].TextChars) * sizeof(wchar_t);
        *text = static_cast<WCHAR*>(CoTaskMemAlloc(bytes));
        std::memcpy(*text, kParams[index].Text, bytes);
        return S_OK;
    }
    STDMETHODIMP GetNumTimeFormats(DWORD* count) override {
        // No time formats are offered, so GetSupportedTimeFormat rejects every index.
        if (count) *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetSupportedTimeFormat(DWORD, GUID*) override { return E_INVALIDARG; }
    STDMETHODIMP GetCurrentTimeFormat(GUID*, DWORD*) override { return E_NOTIMPL; }

    STDMETHODIMP GetParam(DWORD index, float* value) override {
        if (index >= kParamCount) return E_INVALIDARG;
        if (!value) return E_POINTER;
        *value = values_[index];
        return S_OK;
    }
    STDMETHODIMP SetParam(DWORD index, float value) override {
        if (index >= kParamCount) return E_INVALIDARG;
        // Bounds are inclusive and NaN is rejected. Fractional values pass for every parameter,
        // Invert and Shape included.
        if (!(value >= kParams[index].Min && value <= kParams[index].Max)) return E_INVALIDARG;
        values_[index] = value;
        return S_OK;
    }
    STDMETHODIMP AddEnvelope(DWORD, DWORD, void*) override { return E_NOTIMPL; }
    STDMETHODIMP FlushEnvelope(DWORD, LONGLONG, LONGLONG) override { return E_NOTIMPL; }
    STDMETHODIMP SetTimeFormat(GUID, DWORD) override { return E_NOTIMPL; }

    // Presets
    STDMETHODIMP GetCount(LONG* count) override {
        if (!count) return E_POINTER;
        *count = 3;
        return S_OK;
    }
    STDMETHODIMP GetName(LONG index, WCHAR* buffer, LONG limit) override {
        if (index < 0 || index >= 3 || !buffer || limit < 1) return E_INVALIDARG;
        // Copies at most limit - 1 characters and always terminates. With limit 5, "Quarter"
        // becomes "Quar".
        wcsncpy(buffer, kPresets[index].Name, size_t(limit - 1));
        buffer[limit - 1] = 0;
        return S_OK;
    }
    STDMETHODIMP Select(LONG index) override {
        if (index < 0 || index >= 3) return E_INVALIDARG;
        // Replaces all three values at once, shape included.
        std::memcpy(values_, kPresets[index].Values, sizeof values_);
        return S_OK;
    }

    // Property pages
    STDMETHODIMP GetPages(CAUUID* pages) override {
        if (!pages) return E_POINTER;
        // Returns both page class ids in a task-memory array that the caller frees.
        pages->cElems = 2;
        pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(2 * sizeof(GUID)));
        pages->pElems[0] = kPage1;
        pages->pElems[1] = kPage2;
        return S_OK;
    }

    // Scales the block in place and hands the same sample downstream. With gain 50 and invert 1,
    // the factor is 50 / 100 * -1 = -0.5; any nonzero invert value flips the sign. When the output
    // has no downstream pin, the block is processed and S_OK is returned without delivery.
    HRESULT Process(IMediaSample* sample) {
        BYTE* data = nullptr;
        if (FAILED(sample->GetPointer(&data)) || !data) return E_POINTER;
        // Counts whole floats from the valid data length, for all channels together.
        LONG values = sample->GetActualDataLength() / 4;
        float gain = values_[0] / 100.0f * (values_[1] != 0.0f ? -1.0f : 1.0f);
        auto* samples = reinterpret_cast<float*>(data);
        for (LONG i = 0; i < values; ++i)
            samples[i] *= gain;
        IMemInputPin* downstream = output_.Downstream();
        return downstream ? downstream->Receive(sample) : S_OK;
    }

private:
    std::atomic<long> count_{1};
    TInputPin input_;
    TPin output_;
    FILTER_STATE state_ = State_Stopped;
    IFilterGraph* graph_ = nullptr;
    // Indexed like kParams, read by Process and persisted by Save and Load.
    float values_[kParamCount];
};

// Pins live inside the filter: their counts are the filter's.
ULONG STDMETHODCALLTYPE TPin::AddRef() {
    // Defined after TGainFilter because converting filter_ to IBaseFilter needs the complete type.
    // All pin references land on the filter's one counter.
    return reinterpret_cast<IBaseFilter*>(static_cast<IBaseFilter*>(filter_))->AddRef();
}
ULONG STDMETHODCALLTYPE TPin::Release() {
    return static_cast<IBaseFilter*>(filter_)->Release();
}
// The caller receives its own reference on the filter; the name is cut at 127 characters.
STDMETHODIMP TPin::QueryPinInfo(PIN_INFO* info) {
    if (!info) return E_POINTER;
    info->pFilter = filter_;
    filter_->AddRef();
    wcsncpy(info->achName, name_, 127);
    info->achName[127] = 0;
    info->dir = direction_;
    return S_OK;
}
// Defined out of line because Process needs the complete TGainFilter.
STDMETHODIMP TInputPin::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    return filter_->Process(sample);
}

// The new filter's count of 1 belongs to the caller.
IUnknown* CreateFilter() {
    return static_cast<IBaseFilter*>(new TGainFilter());
}

// --- Property pages ------------------------------------------------------------------------

constexpr char kPageWindowClass[] = "SidecarDXGainPage";

// Opens, appends one line and closes the file on each call. Nothing happens when
// SIDECAR_DX_PAGE_LOG is unset or its value does not fit in MAX_PATH characters.
void PageLog(const char* format, ...) {
    char path[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("SIDECAR_DX_PAGE_LOG", path, sizeof path);
    if (length == 0 || length >= sizeof path) return;
    FILE* file = std::fopen(path, "a");
    if (!file) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(file, format, args);
    va_end(args);
    std::fputc('\n', file);
    std::fclose(file);
}

LRESULT CALLBACK PageWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The background is not erased, because WM_PAINT fills the whole client area itself.
    if (message == WM_ERASEBKGND) return 1;
    if (message != WM_PAINT) return DefWindowProcA(window, message, wParam, lParam);
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT client;
    GetClientRect(window, &client);
    // Both brushes are created and deleted within each paint, so nothing is held between paints.
    HBRUSH field = CreateSolidBrush(RGB(32, 64, 224));
    HBRUSH square = CreateSolidBrush(RGB(240, 208, 32));
    FillRect(dc, &client, field);
    RECT box{20, 20, 120, 120};
    FillRect(dc, &box, square);
    DeleteObject(field);
    DeleteObject(square);
    EndPaint(window, &paint);
    return 0;
}

class TGainPage : public IPropertyPage {
public:
    // number_ picks the behaviour: 1 gives the painted page, 2 gives the page that raises in
    // Activate.
    explicit TGainPage(int number) : number_(number) { ++gObjectCount; }

    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IPropertyPage)) return E_NOINTERFACE;
        *ppv = static_cast<IPropertyPage*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++count_); }
    // The last release destroys any window still open and drops the site before deleting the page.
    ULONG STDMETHODCALLTYPE Release() override {
        long count = --count_;
        if (count == 0) {
            if (window_) DestroyWindow(window_);
            if (site_) site_->Release();
            --gObjectCount;
            delete this;
        }
        return ULONG(count);
    }

    // The new site is referenced before the old one is released, so passing the same site again
    // keeps it alive.
    STDMETHODIMP SetPageSite(IPropertyPageSite* site) override {
        PageLog("page%d SetPageSite %d", number_, site ? 1 : 0);
        if (site) site->AddRef();
        if (site_) site_->Release();
        site_ = site;
        return S_OK;
    }
    STDMETHODIMP Activate(HWND parent, LPCRECT rect, BOOL modal) override {
        // A missing rect is logged as -1 on every side.
        PageLog("page%d Activate parent=%d rect=%ld,%ld,%ld,%ld modal=%d", number_, IsWindow(parent) ? 1 : 0,
                rect ? rect->left : -1, rect ? rect->top : -1, rect ? rect->right : -1,
                rect ? rect->bottom : -1, int(modal));
        // Raises a software exception before any window exists, so page 2 never creates one.
        if (number_ == 2) RaiseException(0xE0474149, 0, 0, nullptr); // 'GAI': a page that faults
        window_ = CreatePageWindow(kPageWindowClass, PageWindowProc, nullptr, parent, rect);
        return window_ ? S_OK : E_FAIL;
    }
    STDMETHODIMP Deactivate() override {
        PageLog("page%d Deactivate", number_);
        if (window_) DestroyWindow(window_);
        window_ = nullptr;
        return S_OK;
    }
    STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override {
        PageLog("page%d GetPageInfo", number_);
        // Page 1 is titled "Gain" and every other number "Faulty"; both ask for 320 by 240.
        return FillPageInfo(info, number_ == 1 ? L"Gain" : L"Faulty", 320, 240);
    }
    // Only probes whether a single object is a filter, for the log. The reference is released at
    // once and nothing is stored.
    STDMETHODIMP SetObjects(ULONG count, IUnknown** objects) override {
        IBaseFilter* filter = nullptr;
        bool isFilter =
            count == 1 && objects && objects[0] &&
            SUCCEEDED(objects[0]->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter)));
        if (filter) filter->Release();
        PageLog("page%d SetObjects %lu filter=%d", number_, count, isFilter ? 1 : 0);
        return S_OK;
    }
    STDMETHODIMP Show(UINT command) override {
        PageLog("page%d Show %u", number_, command);
        if (window_) ShowWindow(window_, int(command));
        return S_OK;
    }
    // Width and height come from the rect edges, so 10,10,330,250 gives 320 by 240.
    STDMETHODIMP Move(LPCRECT rect) override {
        PageLog("page%d Move %ld,%ld,%ld,%ld", number_, rect ? rect->left : -1, rect ? rect->top : -1,
                rect ? rect->right : -1, rect ? rect->bottom : -1);
        if (window_ && rect)
            MoveWindow(window_, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
                       TRUE);
        return S_OK;
    }
    STDMETHODIMP IsPageDirty() override { return S_FALSE; }
    STDMETHODIMP Apply() override {
        PageLog("page%d Apply", number_);
        return S_OK;
    }
    STDMETHODIMP Help(LPCOLESTR) override { return E_NOTIMPL; }
    STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }

private:
    std::atomic<long> count_{1};
    int number_;
    IPropertyPageSite* site_ = nullptr;
    HWND window_ = nullptr;
};

// Each factory returns a page whose count of 1 belongs to the caller.
IUnknown* CreatePage1() {
    return static_cast<IPropertyPage*>(new TGainPage(1));
}
IUnknown* CreatePage2() {
    return static_cast<IPropertyPage*>(new TGainPage(2));
}

} // namespace

// The filter and both property pages are listed with their class ids, names and factories.
const TFilterClass kFilterClasses[] = {{kFilterClassId, kFilterName, &CreateFilter},
                                       {kPage1, L"Sidecar DX Gain Page", &CreatePage1, false},
                                       {kPage2, L"Sidecar DX Gain Faulty Page", &CreatePage2, false}};
// Has to match the number of entries in kFilterClasses, three here.
const int kFilterClassCount = 3;
