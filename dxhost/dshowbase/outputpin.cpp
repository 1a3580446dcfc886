#include "dxhost/dshowbase/outputpin.h"

#include <uuids.h>

namespace sidecar::dshow {

CBaseOutputPin::CBaseOutputPin(CBaseFilter* filter, const std::wstring& name)
    : CBasePin(filter, name, PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() {
    if (allocator_) allocator_->Release();
    if (input_) input_->Release();
}

HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
    HRESULT hr = CBasePin::CheckConnect(pin);
    if (FAILED(hr)) return hr;
    IMemInputPin* input = nullptr;
    hr = pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
    if (FAILED(hr)) return hr;
    if (!input) return E_NOINTERFACE;
    if (input_) input_->Release();
    input_ = input;
    return S_OK;
}

HRESULT CBaseOutputPin::BreakConnect() {
    if (allocator_) {
        allocator_->Decommit();
        allocator_->Release();
        allocator_ = nullptr;
    }
    if (input_) input_->Release();
    input_ = nullptr;
    return S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin*) {
    if (!input_) return E_UNEXPECTED;
    return DecideAllocator(input_, &allocator_);
}

// The input pin's own allocator first, then one of ours. Both are sized against the same
// requirements, as the first sizing left them.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
    *allocator = nullptr;
    ALLOCATOR_PROPERTIES properties{};
    pin->GetAllocatorRequirements(&properties);
    if (properties.cbAlign == 0) properties.cbAlign = 1;
    if (SettleAllocator(pin, pin->GetAllocator(allocator), allocator, properties) == S_OK) return S_OK;
    return SettleAllocator(pin, InitAllocator(allocator), allocator, properties);
}

// Sizes an allocator just obtained (obtained: how getting it went) and offers it to the input pin:
// S_OK when the pin took it, otherwise a failure, with the allocator released.
HRESULT CBaseOutputPin::SettleAllocator(IMemInputPin* pin, HRESULT obtained, IMemAllocator** allocator,
                                        ALLOCATOR_PROPERTIES& properties) {
    HRESULT hr = obtained;
    if (SUCCEEDED(hr) && *allocator) {
        hr = DecideBufferSize(*allocator, &properties);
        if (SUCCEEDED(hr)) {
            hr = pin->NotifyAllocator(*allocator, FALSE);
            if (SUCCEEDED(hr)) return S_OK;
        }
    }
    if (*allocator) {
        (*allocator)->Release();
        *allocator = nullptr;
    }
    return FAILED(hr) ? hr : E_FAIL;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** allocator) {
    return CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                            reinterpret_cast<void**>(allocator));
}

HRESULT CBaseOutputPin::Active() {
    if (!allocator_) return VFW_E_NO_ALLOCATOR;
    return allocator_->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
    if (!allocator_) return VFW_E_NO_ALLOCATOR;
    return allocator_->Decommit();
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                          DWORD flags) {
    if (!allocator_) return E_NOINTERFACE;
    return allocator_->GetBuffer(sample, start, stop, flags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
    if (!input_) return VFW_E_NOT_CONNECTED;
    return input_->Receive(sample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
    IPin* pin = ConnectedPin();
    return pin ? pin->EndOfStream() : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
    IPin* pin = ConnectedPin();
    return pin ? pin->BeginFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
    IPin* pin = ConnectedPin();
    return pin ? pin->EndFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    IPin* pin = ConnectedPin();
    return pin ? pin->NewSegment(start, stop, rate) : VFW_E_NOT_CONNECTED;
}

} // namespace sidecar::dshow
