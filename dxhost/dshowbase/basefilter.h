/*
 * Subclasses add their pins to Pins() and also expose them through GetPinCount and GetPin, which
 * the state changes and FindPinById use. The base keeps state, clock, graph and name, while
 * CEnumPins reads the list by index.
 */
#pragma once
// CBaseFilter and CEnumPins: the filter object the bridge's own pins belong to. It follows the
// published DirectShow base filter, without locks and without aggregation of its pins.
#include <string>
#include <vector>

#include <windows.h>

#include <strmif.h>

#include "dxhost/dshowbase/comobject.h"

namespace sidecar::dshow {

class CBasePin;

// The filter's pin list (one reference per entry).
using TPinList = std::vector<IPin*>;

class CBaseFilter : public TRefCounted, public IBaseFilter, public IAMovieSetup {
public:
    CBaseFilter(const std::wstring& name, const CLSID& classId);
    ~CBaseFilter() override;

    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override;
    SIDECAR_COM_REFCOUNT

    // IPersist
    STDMETHODIMP GetClassID(CLSID* classId) override;
    // IMediaFilter
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    STDMETHODIMP GetState(DWORD timeoutMs, FILTER_STATE* state) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** clock) override;
    // IBaseFilter
    STDMETHODIMP EnumPins(IEnumPins** pins) override;
    STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR* vendorInfo) override;
    // IAMovieSetup
    STDMETHODIMP Register() override { return S_OK; }
    STDMETHODIMP Unregister() override { return S_OK; }

    virtual HRESULT StreamTime(REFERENCE_TIME& time);
    virtual HRESULT FindPinById(LPCWSTR id, IPin** pin);
    virtual LONG GetPinVersion() { return pinVersion_; }
    // Stop, Pause, Run and FindPinById walk pins through these two; a null pin is skipped.
    virtual int GetPinCount() = 0;
    virtual CBasePin* GetPin(int index) = 0;

    FILTER_STATE State() const { return state_; }
    // Returned by reference so subclasses can fill it; the destructor releases every non-null
    // entry.
    TPinList& Pins() { return pins_; }

private:
    // Changed only by Stop, Pause and Run.
    FILTER_STATE state_ = State_Stopped;
    // The start time given to Run, subtracted in StreamTime.
    REFERENCE_TIME start_ = 0;
    // Holds one reference, taken in SetSyncSource.
    IReferenceClock* clock_ = nullptr;
    IFilterGraph* graph_ = nullptr; // not counted: the graph owns the filter
    IMediaEventSink* sink_ = nullptr;
    CLSID classId_;
    std::wstring name_;
    // Stays 1 in the shown code; GetPinVersion is virtual for subclasses.
    LONG pinVersion_ = 1;
    TPinList pins_;
};

class CEnumPins : public TRefCounted, public IEnumPins {
public:
    explicit CEnumPins(CBaseFilter* filter);
    ~CEnumPins() override;

    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override;
    SIDECAR_COM_REFCOUNT

    STDMETHODIMP Next(ULONG count, IPin** pins, ULONG* fetched) override;
    STDMETHODIMP Skip(ULONG count) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumPins** copy) override;

private:
    CBaseFilter* filter_;
    // Index into the filter's live pin list; it can be past the end after the list shrinks.
    size_t position_ = 0;
};

} // namespace sidecar::dshow
