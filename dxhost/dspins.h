#pragma once
// The bridge's own pins on either side of a DirectX filter: the source pin that connects to the
// filter's input, the renderer pins that take the filter's outputs, and the filter object
// (TDShowSourceRenderer) they belong to. The filter is never part of a graph.
#include <vector>

#include "dxhost/dshowbase/basefilter.h"
#include "dxhost/dshowbase/outputpin.h"
#include "dxhost/dshowtypes.h"

namespace sidecar::dxhost {

class TDShowOutputPin : public dshow::CBaseOutputPin {
public:
    using CBaseOutputPin::CBaseOutputPin;
    HRESULT CheckMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
    // One buffer of 8192 bytes.
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override;
};

class TDShowSourcePin : public TDShowOutputPin, public IDShowSource {
public:
    using TDShowOutputPin::TDShowOutputPin;

    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override;
    SIDECAR_COM_REFCOUNT

    STDMETHODIMP GetSourceObject(void** result) override;
    STDMETHODIMP SetAllocatorCallback(const TBufferSizeCallback* callback) override;
    // With a callback: one buffer of the size it gives, S_OK whatever the allocator says.
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override;

private:
    TBufferSizeCallback callback_;
};

class TDShowMemInputPin : public dshow::CBasePin, public IMemInputPin {
public:
    TDShowMemInputPin(dshow::CBaseFilter* filter, const std::wstring& name);

    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override;
    SIDECAR_COM_REFCOUNT

    HRESULT CheckMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }

    // IMemInputPin
    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator*, BOOL) override { return S_OK; }
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return S_OK; }
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP ReceiveMultiple(IMediaSample**, LONG, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP ReceiveCanBlock() override { return S_OK; }

protected:
    virtual void ReceiveSample(IMediaSample*) {}
};

class TDShowRendererPin : public TDShowMemInputPin, public IDShowRenderer {
public:
    TDShowRendererPin(dshow::CBaseFilter* filter, const std::wstring& name, int index);

    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override;
    SIDECAR_COM_REFCOUNT

    STDMETHODIMP SetReceiveCallback(const TReceiveCallback* callback) override;
    int Index() const { return index_; }

protected:
    void ReceiveSample(IMediaSample* sample) override;

private:
    TReceiveCallback callback_;
    int index_;
};

// Pin 0 is the source pin, pin i >= 1 renderer pin i - 1; no pins until both kinds exist.
class TDShowSourceRenderer : public dshow::CBaseFilter {
public:
    TDShowSourceRenderer();
    ~TDShowSourceRenderer() override;

    int GetPinCount() override;
    dshow::CBasePin* GetPin(int index) override;

    // The filter takes a reference to each pin it is given.
    void SetSourcePin(TDShowSourcePin* pin);
    void AddRendererPin(TDShowRendererPin* pin);
    // Drops every pin; pins still held elsewhere forget this filter.
    void ClearPins();

private:
    TDShowSourcePin* source_ = nullptr;
    std::vector<TDShowRendererPin*> renderers_;
};

} // namespace sidecar::dxhost
