/*
 * Provides the DirectShow scaffolding shared by the test filters: a filter with one input pin and
 * a fixed number of output pins, which it creates in its constructor. Pin index 0 is always the
 * input and indexes 1 to n are the outputs, both in the pin list and in GetPin. Each pin passes
 * media-type checks, ids and incoming samples to its owning filter's virtual hooks. A subclass
 * supplies ReceiveBlock, and an output pin's DeliverCopy sends scaled copies through the allocator
 * that pin negotiated.
 */
#include "testplugins/dx/filterbase.h"

#include <algorithm>
#include <cstring>

#include <mmreg.h>
#include <uuids.h>

namespace sidecar::testdx {

TTestInputPin::TTestInputPin(TTestFilter* filter)
    : CBasePin(filter, L"Input", PINDIR_INPUT), owner_(filter) {}

// Only IMemInputPin is answered here, and only when ppv is non-null; every other request,
// including a null ppv, goes to the base pin.
STDMETHODIMP TTestInputPin::QueryInterface(REFIID iid, void** ppv) {
    if (ppv && IsEqualIID(iid, IID_IMemInputPin))
        return dshow::HandOut(static_cast<IMemInputPin*>(this), ppv);
    return CBasePin::QueryInterface(iid, ppv);
}

// The filter decides, so a subclass can widen or narrow the accepted formats for the input pin
// without a pin subclass of its own.
HRESULT TTestInputPin::CheckMediaType(const AM_MEDIA_TYPE* type) {
    return owner_->AcceptsInput(type);
}

HRESULT TTestInputPin::QueryIdBody(LPWSTR* id) {
    return owner_->PinId(this, id);
}

// The pin offers no allocator, so the upstream pin has to bring one of its own.
STDMETHODIMP TTestInputPin::GetAllocator(IMemAllocator** allocator) {
    if (allocator) *allocator = nullptr;
    return VFW_E_NO_ALLOCATOR;
}

STDMETHODIMP TTestInputPin::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    return owner_->ReceiveBlock(sample);
}

TTestOutputPin::TTestOutputPin(TTestFilter* filter, const std::wstring& name)
    : CBaseOutputPin(filter, name), owner_(filter) {}

HRESULT TTestOutputPin::CheckMediaType(const AM_MEDIA_TYPE* type) {
    return owner_->AcceptsOutput(type);
}

HRESULT TTestOutputPin::QueryIdBody(LPWSTR* id) {
    return owner_->PinId(this, id);
}

// Asks for two buffers of 65536 bytes each, room for 16384 floats per buffer, and raises an
// alignment of 0 to 1. Only the HRESULT of SetProperties is returned; the sizes the allocator
// actually grants are not checked.
HRESULT TTestOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) {
    properties->cBuffers = 2;
    properties->cbBuffer = 1 << 16;
    if (properties->cbAlign < 1) properties->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(properties, &actual);
}

// Sends at most one buffer's worth of values: with 65536-byte buffers and count 20000, only 16384
// values go out and the rest are dropped. The sample is released after Deliver whether or not
// delivery succeeded.
HRESULT TTestOutputPin::DeliverCopy(const float* values, LONG count, float gain) {
    IMediaSample* sample = nullptr;
    HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    // A success code with no sample is still turned into E_FAIL.
    if (FAILED(hr) || !sample) return FAILED(hr) ? hr : E_FAIL;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    count = std::min<LONG>(count, sample->GetSize() / 4);
    auto* out = reinterpret_cast<float*>(data);
    for (LONG i = 0; i < count; ++i)
        out[i] = values[i] * gain;
    sample->SetActualDataLength(count * 4);
    hr = Deliver(sample);
    sample->Release();
    return hr;
}

// Push order into Pins() has to match GetPin: the input goes first, then outputs named "Output 1",
// "Output 2" and so on.
TTestFilter::TTestFilter(const CLSID& classId, int outputs) : CBaseFilter(L"", classId) {
    ++gObjectCount;
    input_ = new TTestInputPin(this);
    Pins().push_back(static_cast<IPin*>(input_));
    for (int i = 0; i < outputs; ++i) {
        auto* pin = new TTestOutputPin(this, L"Output " + std::to_wstring(i + 1));
        outputs_.push_back(pin);
        Pins().push_back(static_cast<IPin*>(pin));
    }
}

// The pin list holds the one reference to each pin (released by the base).
TTestFilter::~TTestFilter() {
    // Every pin is detached from the filter here, while the pins themselves are released by the
    // base.
    input_->DetachFilter();
    for (TTestOutputPin* pin : outputs_)
        pin->DetachFilter();
    --gObjectCount;
}

dshow::CBasePin* TTestFilter::GetPin(int index) {
    if (index == 0) return input_;
    // For two outputs, index 1 gives outputs_[0] and index 2 gives outputs_[1]; index 3 and
    // negative indexes give null.
    if (index > 0 && size_t(index) <= outputs_.size()) return outputs_[size_t(index - 1)];
    return nullptr;
}

// Rejection is reported as S_FALSE rather than an error code. The size and pointer of the format
// block are checked before it is read as a WAVEFORMATEX.
HRESULT TTestFilter::AcceptsInput(const AM_MEDIA_TYPE* type) {
    if (!type || !IsEqualGUID(type->majortype, MEDIATYPE_Audio) ||
        !IsEqualGUID(type->formattype, FORMAT_WaveFormatEx) || type->cbFormat < sizeof(WAVEFORMATEX) ||
        !type->pbFormat)
        return S_FALSE;
    auto* format = reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat);
    bool ok = format->wFormatTag == WAVE_FORMAT_IEEE_FLOAT && format->wBitsPerSample == 32 &&
              (format->nChannels == 1 || format->nChannels == 2);
    return ok ? S_OK : S_FALSE;
}

// Counts whole floats from the valid data length, so 10 bytes give 2 values. On failure, or when
// there is no data pointer, values is null and the count is 0.
LONG SampleValues(IMediaSample* sample, float*& values) {
    BYTE* data = nullptr;
    values = nullptr;
    if (FAILED(sample->GetPointer(&data)) || !data) return 0;
    values = reinterpret_cast<float*>(data);
    return sample->GetActualDataLength() / 4;
}

} // namespace sidecar::testdx
