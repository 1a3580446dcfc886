#include "dxhost/dspins.h"

#include <uuids.h>

namespace sidecar::dxhost {

using dshow::HandOut;

HRESULT TDShowOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) {
    if (!allocator || !properties) return E_POINTER;
    properties->cBuffers = 1;
    properties->cbBuffer = 8192;
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(properties, &actual);
}

// --- Source pin ----------------------------------------------------------------------------

STDMETHODIMP TDShowSourcePin::QueryInterface(REFIID iid, void** ppv) {
    if (ppv && IsEqualIID(iid, IID_IDShowSource)) return HandOut(static_cast<IDShowSource*>(this), ppv);
    return TDShowOutputPin::QueryInterface(iid, ppv);
}

STDMETHODIMP TDShowSourcePin::GetSourceObject(void** result) {
    if (result) *result = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP TDShowSourcePin::SetAllocatorCallback(const TBufferSizeCallback* callback) {
    callback_ = callback ? *callback : TBufferSizeCallback{};
    return S_OK;
}

HRESULT TDShowSourcePin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) {
    if (!callback_) return TDShowOutputPin::DecideBufferSize(allocator, properties);
    if (!allocator || !properties) return E_POINTER;
    properties->cBuffers = 1;
    callback_.Code(callback_.Object, static_cast<IPin*>(this), allocator, properties);
    ALLOCATOR_PROPERTIES actual{};
    allocator->SetProperties(properties, &actual);
    return S_OK;
}

// --- Memory input and renderer pins --------------------------------------------------------

TDShowMemInputPin::TDShowMemInputPin(dshow::CBaseFilter* filter, const std::wstring& name)
    : CBasePin(filter, name, PINDIR_INPUT) {}

STDMETHODIMP TDShowMemInputPin::QueryInterface(REFIID iid, void** ppv) {
    if (ppv && IsEqualIID(iid, IID_IMemInputPin)) return HandOut(static_cast<IMemInputPin*>(this), ppv);
    return CBasePin::QueryInterface(iid, ppv);
}

STDMETHODIMP TDShowMemInputPin::GetAllocator(IMemAllocator** allocator) {
    if (!allocator) return E_POINTER;
    *allocator = nullptr;
    return CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                            reinterpret_cast<void**>(allocator));
}

STDMETHODIMP TDShowMemInputPin::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    ReceiveSample(sample);
    return S_OK;
}

TDShowRendererPin::TDShowRendererPin(dshow::CBaseFilter* filter, const std::wstring& name, int index)
    : TDShowMemInputPin(filter, name), index_(index) {}

STDMETHODIMP TDShowRendererPin::QueryInterface(REFIID iid, void** ppv) {
    if (ppv && IsEqualIID(iid, IID_IDShowRenderer)) return HandOut(static_cast<IDShowRenderer*>(this), ppv);
    return TDShowMemInputPin::QueryInterface(iid, ppv);
}

STDMETHODIMP TDShowRendererPin::SetReceiveCallback(const TReceiveCallback* callback) {
    callback_ = callback ? *callback : TReceiveCallback{};
    return S_OK;
}

void TDShowRendererPin::ReceiveSample(IMediaSample* sample) {
    if (callback_) callback_.Code(callback_.Object, static_cast<IPin*>(this), sample);
}

// --- The bridge's filter -------------------------------------------------------------------

TDShowSourceRenderer::TDShowSourceRenderer() : CBaseFilter(L"", GUID_NULL) {}

TDShowSourceRenderer::~TDShowSourceRenderer() {
    ClearPins();
}

int TDShowSourceRenderer::GetPinCount() {
    return source_ && !renderers_.empty() ? int(renderers_.size()) + 1 : 0;
}

dshow::CBasePin* TDShowSourceRenderer::GetPin(int index) {
    if (index < 0 || index >= GetPinCount()) return nullptr;
    if (index == 0) return source_;
    return renderers_[size_t(index - 1)];
}

void TDShowSourceRenderer::SetSourcePin(TDShowSourcePin* pin) {
    if (pin) pin->AddRefObject();
    if (source_) {
        source_->DetachFilter();
        source_->ReleaseObject();
    }
    source_ = pin;
}

void TDShowSourceRenderer::AddRendererPin(TDShowRendererPin* pin) {
    if (!pin) return;
    pin->AddRefObject();
    renderers_.push_back(pin);
}

void TDShowSourceRenderer::ClearPins() {
    SetSourcePin(nullptr);
    for (TDShowRendererPin* pin : renderers_) {
        pin->DetachFilter();
        pin->ReleaseObject();
    }
    renderers_.clear();
}

} // namespace sidecar::dxhost
