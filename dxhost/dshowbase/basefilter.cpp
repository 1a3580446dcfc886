/*
 * Implements a DirectShow filter object. It answers the COM identity questions, keeps the Stopped,
 * Paused or Running state, and forwards state changes as Active, Inactive and Run to each
 * connected pin it gets through the subclass's GetPinCount and GetPin. Stream time comes from the
 * clock given by SetSyncSource, less the start time passed to Run. CEnumPins holds a reference to
 * its filter and walks the filter's pins_ list by index, reading it live, while Stop, Pause, Run
 * and FindPinById go through GetPin instead.
 */
#include "dxhost/dshowbase/basefilter.h"

#include <algorithm>
#include <cwchar>

#include "dxhost/dshowbase/basepin.h"

namespace sidecar::dshow {

CBaseFilter::CBaseFilter(const std::wstring& name, const CLSID& classId) : classId_(classId), name_(name) {}

// Releases one reference for each non-null pins_ entry and the clock reference taken in
// SetSyncSource.
CBaseFilter::~CBaseFilter() {
    for (IPin* pin : pins_)
        if (pin) pin->Release();
    if (clock_) clock_->Release();
}

// IUnknown, IPersist and IMediaFilter are all answered with the IBaseFilter pointer, because
// IBaseFilter derives from them and one method table serves all four. HandOut adds the caller's
// reference.
STDMETHODIMP CBaseFilter::QueryInterface(REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPersist) || IsEqualIID(iid, IID_IMediaFilter) ||
        IsEqualIID(iid, IID_IBaseFilter))
        return HandOut(static_cast<IBaseFilter*>(this), ppv);
    if (IsEqualIID(iid, IID_IAMovieSetup)) return HandOut(static_cast<IAMovieSetup*>(this), ppv);
    return E_NOINTERFACE;
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* classId) {
    if (!classId) return E_POINTER;
    *classId = classId_;
    return S_OK;
}

// Every connected pin gets Inactive even after an earlier pin fails, and the first failure is what
// Stop returns. The state still becomes Stopped when a pin fails.
STDMETHODIMP CBaseFilter::Stop() {
    HRESULT result = S_OK;
    for (int i = 0; i < GetPinCount(); ++i) {
        CBasePin* pin = GetPin(i);
        if (!pin || !pin->IsConnected()) continue;
        HRESULT hr = pin->Inactive();
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    state_ = State_Stopped;
    return result;
}

// Pins are activated only when leaving Stopped; from Paused or Running only the state changes. On
// the first pin failure it returns at once with the state unchanged, and pins before that one stay
// active.
STDMETHODIMP CBaseFilter::Pause() {
    if (state_ == State_Stopped) {
        for (int i = 0; i < GetPinCount(); ++i) {
            CBasePin* pin = GetPin(i);
            if (!pin || !pin->IsConnected()) continue;
            HRESULT hr = pin->Active();
            if (FAILED(hr)) return hr;
        }
    }
    state_ = State_Paused;
    return S_OK;
}

// start_ is stored first so StreamTime measures from it. Leaving Stopped goes through Pause, so
// pins see Active before Run. A second Run while running skips the pins but still replaces start_.
STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME start) {
    start_ = start;
    if (state_ == State_Stopped) {
        HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    if (state_ != State_Running) {
        for (int i = 0; i < GetPinCount(); ++i) {
            CBasePin* pin = GetPin(i);
            if (!pin || !pin->IsConnected()) continue;
            HRESULT hr = pin->Run(start);
            if (FAILED(hr)) return hr;
        }
    }
    state_ = State_Running;
    return S_OK;
}

// The timeout is ignored because state changes here finish inside Stop, Pause and Run, so the
// state is always final when asked.
STDMETHODIMP CBaseFilter::GetState(DWORD, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    *state = state_;
    return S_OK;
}

// The new clock is AddRef'd before the old one is released, so setting the same clock again cannot
// drop its count to zero. A null clock clears it.
STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* clock) {
    if (clock) clock->AddRef();
    if (clock_) clock_->Release();
    clock_ = clock;
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** clock) {
    if (!clock) return E_POINTER;
    *clock = clock_;
    if (clock_) clock_->AddRef();
    return S_OK;
}

// Example in 100 ns units: a clock at 5,000,000 and a Run start of 2,000,000 give a stream time of
// 3,000,000.
HRESULT CBaseFilter::StreamTime(REFERENCE_TIME& time) {
    if (!clock_) return VFW_E_NO_CLOCK;
    HRESULT hr = clock_->GetTime(&time);
    if (FAILED(hr)) return hr;
    time -= start_;
    return S_OK;
}

// The new enumerator starts with a count of 1 and hands that reference to the caller.
STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** pins) {
    if (!pins) return E_POINTER;
    *pins = new CEnumPins(this);
    return S_OK;
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR id, IPin** pin) {
    return FindPinById(id, pin);
}

// A pin matches when its Name() is exactly equal to id. The first match gets a reference; with no
// match *pin stays null.
HRESULT CBaseFilter::FindPinById(LPCWSTR id, IPin** pin) {
    if (!id || !pin) return E_POINTER;
    *pin = nullptr;
    for (int i = 0; i < GetPinCount(); ++i) {
        CBasePin* candidate = GetPin(i);
        if (candidate && candidate->Name() == id) {
            candidate->AddRef();
            *pin = candidate;
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

// achName holds 128 wide characters, so the name is cut to 127 plus the terminator. pGraph carries
// a reference that the caller releases.
STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
    if (!info) return E_POINTER;
    size_t length = std::min<size_t>(name_.size(), 127);
    std::wmemcpy(info->achName, name_.c_str(), length);
    info->achName[length] = L'\0';
    info->pGraph = graph_;
    if (graph_) graph_->AddRef();
    return S_OK;
}

// A null graph means leaving the graph, which also clears the name and the event sink. The sink
// comes from QueryInterface and is released at once, leaving a pointer that holds no reference.
STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    graph_ = graph;
    name_ = name ? name : L"";
    sink_ = nullptr;
    if (graph && SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink_))) &&
        sink_)
        sink_->Release(); // kept without a reference: the graph outlives its filters' use of it
    return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR* vendorInfo) {
    if (vendorInfo) *vendorInfo = nullptr;
    return E_NOTIMPL;
}

// --- CEnumPins -----------------------------------------------------------------------------

CEnumPins::CEnumPins(CBaseFilter* filter) : filter_(filter) {
    // The filter is kept alive for as long as the enumerator exists.
    filter_->AddRef();
}

CEnumPins::~CEnumPins() {
    filter_->Release();
}

STDMETHODIMP CEnumPins::QueryInterface(REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IEnumPins))
        return HandOut(static_cast<IEnumPins*>(this), ppv);
    return E_NOINTERFACE;
}

// Null list entries are skipped without being counted. Each pin returned carries a reference. S_OK
// is returned for any number above zero, even fewer than count, and S_FALSE when none is given.
STDMETHODIMP CEnumPins::Next(ULONG count, IPin** pins, ULONG* fetched) {
    if (!pins) return E_POINTER;
    const TPinList& list = filter_->Pins();
    ULONG given = 0;
    while (given < count && position_ < list.size()) {
        IPin* pin = list[position_++];
        if (!pin) continue;
        pin->AddRef();
        pins[given++] = pin;
    }
    if (fetched) *fetched = given;
    return given > 0 ? S_OK : S_FALSE;
}

// Example: with 3 pins at position 1, Skip(2) moves to 3, while Skip(3) fails and leaves the
// position unchanged. min guards a position past a list that has since shrunk.
STDMETHODIMP CEnumPins::Skip(ULONG count) {
    size_t size = filter_->Pins().size();
    if (size - std::min(position_, size) < count) return E_FAIL;
    position_ += count;
    return S_OK;
}

STDMETHODIMP CEnumPins::Reset() {
    position_ = 0;
    return S_OK;
}

// Cloning is not supported; the output is nulled and E_FAIL returned.
STDMETHODIMP CEnumPins::Clone(IEnumPins** copy) {
    if (copy) *copy = nullptr;
    return E_FAIL;
}

} // namespace sidecar::dshow
