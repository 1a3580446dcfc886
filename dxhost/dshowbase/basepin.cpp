/*
 * Implements the pin connection handshake. Connect picks a media type, checks it through
 * AttemptConnection, then stores the peer, sets the type, asks the peer's ReceiveConnection and
 * finishes with CompleteConnect. ReceiveConnection is the other end's half, doing the same checks
 * without calling back. Subclasses decide through CheckMediaType, CheckConnect, SetMediaType,
 * CompleteConnect and BreakConnect, while the base keeps a counted reference to the peer and owns
 * the connection type's format data. CEnumMediaTypes steps through GetMediaType positions over
 * offered_.
 */
#include "dxhost/dshowbase/basepin.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "dxhost/dshowbase/basefilter.h"
#include "dxhost/dshowbase/mediatype.h"

namespace sidecar::dshow {

CBasePin::CBasePin(CBaseFilter* filter, const std::wstring& name, PIN_DIRECTION direction)
    : filter_(filter), name_(name), direction_(direction) {
    // type_ starts empty so the frees in SetMediaType and the destructor find a cleared type even
    // when no connection was ever made.
    InitMediaType(type_);
}

// Drops the peer reference and frees the format data of the connection type and of every offered
// type.
CBasePin::~CBasePin() {
    if (connected_) connected_->Release();
    FreeMediaType(type_);
    for (AM_MEDIA_TYPE& type : offered_)
        FreeMediaType(type);
}

STDMETHODIMP CBasePin::QueryInterface(REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPin))
        return HandOut(static_cast<IPin*>(this), ppv);
    if (IsEqualIID(iid, IID_IQualityControl)) return HandOut(static_cast<IQualityControl*>(this), ppv);
    return E_NOINTERFACE;
}

// A pin whose filter has been detached counts as stopped, so it can still be disconnected.
bool CBasePin::FilterStopped() const {
    return !filter_ || filter_->State() == State_Stopped;
}

void CBasePin::ForgetConnection() {
    if (connected_) connected_->Release();
    connected_ = nullptr;
}

// A fully specified type is the only one tried. Otherwise the receiving pin's types are tried
// first, then this pin's own, each filtered by the partial type if one is given. The generic
// refusals E_FAIL, E_INVALIDARG and VFW_E_TYPE_NOT_ACCEPTED are reported as
// VFW_E_NO_ACCEPTABLE_TYPES.
STDMETHODIMP CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
    if (!receivePin) return E_POINTER;
    if (connected_) return VFW_E_ALREADY_CONNECTED;
    if (!FilterStopped()) return VFW_E_NOT_STOPPED;
    HRESULT hr;
    if (type && !IsPartiallySpecified(*type)) {
        hr = AttemptConnection(receivePin, type);
    } else {
        hr = VFW_E_NO_ACCEPTABLE_TYPES;
        IEnumMediaTypes* theirs = nullptr;
        if (SUCCEEDED(receivePin->EnumMediaTypes(&theirs)) && theirs) {
            hr = TryMediaTypes(receivePin, type, theirs);
            theirs->Release();
        }
        if (FAILED(hr)) {
            IEnumMediaTypes* ours = nullptr;
            if (SUCCEEDED(EnumMediaTypes(&ours)) && ours) {
                hr = TryMediaTypes(receivePin, type, ours);
                ours->Release();
            }
        }
        if (hr == E_FAIL || hr == E_INVALIDARG || hr == VFW_E_TYPE_NOT_ACCEPTED)
            hr = VFW_E_NO_ACCEPTABLE_TYPES;
    }
    if (FAILED(hr)) {
        BreakConnect();
        ForgetConnection();
    }
    return hr;
}

// Each fetched type belongs to this loop and is deleted after its attempt. A type that does not
// match wanted counts as VFW_E_TYPE_NOT_ACCEPTED without an attempt. The loop stops at the first
// success or when Next stops giving exactly one type, and otherwise returns the last failure.
HRESULT CBasePin::TryMediaTypes(IPin* receivePin, const AM_MEDIA_TYPE* wanted, IEnumMediaTypes* types) {
    HRESULT result = VFW_E_NO_ACCEPTABLE_TYPES;
    types->Reset();
    for (;;) {
        AM_MEDIA_TYPE* candidate = nullptr;
        ULONG fetched = 0;
        if (types->Next(1, &candidate, &fetched) != S_OK || fetched != 1 || !candidate) break;
        HRESULT hr = VFW_E_TYPE_NOT_ACCEPTED;
        if (!wanted || MatchesMediaType(*candidate, *wanted)) hr = AttemptConnection(receivePin, candidate);
        DeleteMediaType(candidate);
        if (SUCCEEDED(hr)) return hr;
        result = hr;
    }
    return result;
}

// Only S_OK from CheckMediaType is acceptance. Other success codes such as S_FALSE, and E_FAIL or
// E_INVALIDARG, become VFW_E_TYPE_NOT_ACCEPTED, while other failures pass through unchanged.
HRESULT CBasePin::CheckAccepted(const AM_MEDIA_TYPE* type) {
    HRESULT hr = CheckMediaType(type);
    if (hr == S_OK) return S_OK;
    if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) return VFW_E_TYPE_NOT_ACCEPTED;
    return hr;
}

// The peer is stored before SetMediaType and ReceiveConnection so subclass hooks can see it. If
// CompleteConnect fails after the peer has accepted, the peer is told to Disconnect so neither end
// stays half connected.
HRESULT CBasePin::AttemptConnection(IPin* receivePin, const AM_MEDIA_TYPE* type) {
    HRESULT hr = CheckConnect(receivePin);
    if (SUCCEEDED(hr)) hr = CheckAccepted(type);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    receivePin->AddRef();
    connected_ = receivePin;
    hr = SetMediaType(type);
    if (SUCCEEDED(hr)) {
        hr = receivePin->ReceiveConnection(this, type);
        if (SUCCEEDED(hr)) {
            hr = CompleteConnect(receivePin);
            if (SUCCEEDED(hr)) return hr;
            receivePin->Disconnect();
        }
    }
    BreakConnect();
    ForgetConnection();
    return FAILED(hr) ? hr : E_FAIL;
}

// Both a connector and a full type are required, because the receiving end never enumerates types
// itself.
STDMETHODIMP CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
    if (!connector || !type) return E_POINTER;
    if (connected_) return VFW_E_ALREADY_CONNECTED;
    if (!FilterStopped()) return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(connector);
    if (SUCCEEDED(hr)) hr = CheckAccepted(type);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    connector->AddRef();
    connected_ = connector;
    hr = SetMediaType(type);
    if (SUCCEEDED(hr)) hr = CompleteConnect(connector);
    if (FAILED(hr)) {
        ForgetConnection();
        BreakConnect();
    }
    return hr;
}

// Returns S_FALSE when there is nothing to disconnect; a running or paused filter refuses.
STDMETHODIMP CBasePin::Disconnect() {
    if (!FilterStopped()) return VFW_E_NOT_STOPPED;
    if (!connected_) return S_FALSE;
    BreakConnect();
    ForgetConnection();
    return S_OK;
}

// *pin is written before the check, so it is null whenever the result is VFW_E_NOT_CONNECTED.
STDMETHODIMP CBasePin::ConnectedTo(IPin** pin) {
    if (!pin) return E_POINTER;
    *pin = connected_;
    if (!connected_) return VFW_E_NOT_CONNECTED;
    connected_->AddRef();
    return S_OK;
}

// When connected, the caller gets a deep copy and owns its format data; when not, the output is
// cleared.
STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    if (!connected_) {
        InitMediaType(*type);
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(*type, type_);
}

// pFilter carries a reference and is null once the filter is detached. The name is cut to 127
// characters plus the terminator.
STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* info) {
    if (!info) return E_POINTER;
    info->pFilter = filter_;
    if (filter_) filter_->AddRef();
    size_t length = std::min<size_t>(name_.size(), 127);
    std::wmemcpy(info->achName, name_.c_str(), length);
    info->achName[length] = L'\0';
    info->dir = direction_;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* direction) {
    if (!direction) return E_POINTER;
    *direction = direction_;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR* id) {
    return QueryIdBody(id);
}

// The buffer includes the terminator and comes from CoTaskMemAlloc for the caller to free. For
// example, a pin named "In" takes 3 wide characters, or 6 bytes.
HRESULT CBasePin::QueryIdBody(LPWSTR* id) {
    if (!id) return E_POINTER;
    size_t bytes = (name_.size() + 1) * sizeof(wchar_t);
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*id) return E_OUTOFMEMORY;
    std::memcpy(*id, name_.c_str(), bytes);
    return S_OK;
}

// Every failure from CheckMediaType is reported as S_FALSE; success codes pass through as they
// are.
STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* type) {
    HRESULT hr = CheckMediaType(type);
    return FAILED(hr) ? S_FALSE : hr;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** types) {
    if (!types) return E_POINTER;
    *types = new CEnumMediaTypes(this);
    return S_OK;
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin**, ULONG* count) {
    if (count) *count = 0;
    return E_NOTIMPL;
}

// Only records the segment; nothing is passed downstream.
STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    segmentStart_ = start;
    segmentStop_ = stop;
    segmentRate_ = rate;
    return S_OK;
}

// Stored without taking a reference.
STDMETHODIMP CBasePin::SetSink(IQualityControl* sink) {
    qualitySink_ = sink;
    return S_OK;
}

HRESULT CBasePin::SetMediaType(const AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    FreeMediaType(type_);
    return CopyMediaType(type_, *type);
}

// The peer must report input or output and the direction opposite to this pin; an unknown
// direction gives E_FAIL.
HRESULT CBasePin::CheckConnect(IPin* pin) {
    PIN_DIRECTION theirs;
    HRESULT hr = pin->QueryDirection(&theirs);
    if (FAILED(hr)) return hr;
    if (theirs != PINDIR_INPUT && theirs != PINDIR_OUTPUT) return E_FAIL;
    if (theirs == direction_) return VFW_E_INVALID_DIRECTION;
    return S_OK;
}

// Past the end the result is the success code VFW_S_NO_MORE_ITEMS, so callers must test for S_OK,
// as Next does. For example, with 2 offered types, position 2 ends the walk.
HRESULT CBasePin::GetMediaType(int position, AM_MEDIA_TYPE* type) {
    if (position < 0) return E_INVALIDARG;
    if (position >= int(offered_.size())) return VFW_S_NO_MORE_ITEMS;
    return CopyMediaType(*type, offered_[size_t(position)]);
}

// --- CEnumMediaTypes -----------------------------------------------------------------------

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pin) : pin_(pin) {
    pin_->AddRef();
}

CEnumMediaTypes::~CEnumMediaTypes() {
    pin_->Release();
}

STDMETHODIMP CEnumMediaTypes::QueryInterface(REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IEnumMediaTypes))
        return HandOut(static_cast<IEnumMediaTypes*>(this), ppv);
    return E_NOINTERFACE;
}

// Each returned type is a fresh allocation made by CreateMediaType; the temporary copy is freed at
// once. Offered types are read live through the pin.
STDMETHODIMP CEnumMediaTypes::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
    if (!types) return E_POINTER;
    ULONG given = 0;
    while (given < count) {
        AM_MEDIA_TYPE type;
        InitMediaType(type);
        if (pin_->GetMediaType(position_, &type) != S_OK) break;
        ++position_;
        AM_MEDIA_TYPE* copy = CreateMediaType(&type);
        FreeMediaType(type);
        if (!copy) break;
        types[given++] = copy;
    }
    if (fetched) *fetched = given;
    return given > 0 ? S_OK : S_FALSE;
}

// Example: with 3 offered types at position 1, Skip(2) moves to 3, while Skip(3) fails and leaves
// the position unchanged.
STDMETHODIMP CEnumMediaTypes::Skip(ULONG count) {
    int left = pin_->OfferedTypeCount() - position_;
    if (left < 0 || ULONG(left) < count) return E_FAIL;
    position_ += int(count);
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Reset() {
    position_ = 0;
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** copy) {
    if (copy) *copy = nullptr;
    return E_FAIL;
}

} // namespace sidecar::dshow
