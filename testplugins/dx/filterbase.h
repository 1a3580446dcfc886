#pragma once
// A small base for the DirectX test filters built on our DirectShow base objects: one input pin
// with IMemInputPin and any number of output pins that deliver copies through the allocator
// they negotiated. A filter overrides what it accepts and what it does with a block.
#include <vector>

#include "dxhost/dshowbase/basefilter.h"
#include "dxhost/dshowbase/mediatype.h"
#include "dxhost/dshowbase/outputpin.h"
#include "testplugins/dx/comserver.h"

namespace sidecar::testdx {

class TTestFilter;

class TTestInputPin : public dshow::CBasePin, public IMemInputPin {
public:
    explicit TTestInputPin(TTestFilter* filter);
    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override;
    SIDECAR_COM_REFCOUNT
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT QueryIdBody(LPWSTR* id) override;

    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator*, BOOL) override { return S_OK; }
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP ReceiveMultiple(IMediaSample**, LONG, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }

private:
    TTestFilter* owner_;
};

class TTestOutputPin : public dshow::CBaseOutputPin {
public:
    TTestOutputPin(TTestFilter* filter, const std::wstring& name);
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override;
    HRESULT QueryIdBody(LPWSTR* id) override;
    // Copies count floats times gain into a buffer of the allocator and delivers it.
    HRESULT DeliverCopy(const float* values, LONG count, float gain);

private:
    TTestFilter* owner_;
};

class TTestFilter : public dshow::CBaseFilter {
public:
    TTestFilter(const CLSID& classId, int outputs);
    ~TTestFilter() override;

    int GetPinCount() override { return 1 + int(outputs_.size()); }
    dshow::CBasePin* GetPin(int index) override;

    // Float PCM of one or two channels unless a filter says otherwise.
    virtual HRESULT AcceptsInput(const AM_MEDIA_TYPE* type);
    virtual HRESULT AcceptsOutput(const AM_MEDIA_TYPE* type) { return AcceptsInput(type); }
    virtual HRESULT ReceiveBlock(IMediaSample* sample) = 0;
    // A pin's id; by default its name.
    virtual HRESULT PinId(dshow::CBasePin* pin, LPWSTR* id) { return pin->CBasePin::QueryIdBody(id); }

    TTestOutputPin& Output(size_t i) { return *outputs_[i]; }

protected:
    TTestInputPin* input_;
    std::vector<TTestOutputPin*> outputs_;
};

// The interleaved floats of a sample: pointer and count, or count 0.
LONG SampleValues(IMediaSample* sample, float*& values);

} // namespace sidecar::testdx
