#pragma once
// CBasePin and CEnumMediaTypes: connection, media type and segment handling of one pin, after
// the published DirectShow base pin, without locks and with a count of its own.
#include <string>
#include <vector>

#include <windows.h>

#include <strmif.h>

#include "dxhost/dshowbase/comobject.h"

namespace sidecar::dshow {

class CBaseFilter;

class CBasePin : public TRefCounted, public IPin, public IQualityControl {
public:
    CBasePin(CBaseFilter* filter, const std::wstring& name, PIN_DIRECTION direction);
    ~CBasePin() override;

    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override;
    SIDECAR_COM_REFCOUNT

    // IPin
    STDMETHODIMP Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** pin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override;
    STDMETHODIMP QueryId(LPWSTR* id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** types) override;
    STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;
    STDMETHODIMP EndOfStream() override { return S_FALSE; }
    STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    // IQualityControl
    STDMETHODIMP Notify(IBaseFilter*, Quality) override { return E_NOTIMPL; }
    STDMETHODIMP SetSink(IQualityControl* sink) override;

    // What subclasses provide or change.
    virtual HRESULT QueryIdBody(LPWSTR* id);
    virtual const std::wstring& Name() const { return name_; }
    virtual HRESULT Active() { return S_OK; }
    virtual HRESULT Inactive() { return S_OK; }
    virtual HRESULT Run(REFERENCE_TIME) { return S_OK; }
    virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* type);
    virtual HRESULT CheckConnect(IPin* pin);
    virtual HRESULT BreakConnect() { return S_OK; }
    virtual HRESULT CompleteConnect(IPin*) { return S_OK; }
    // S_OK with a copy of offered type position, VFW_S_NO_MORE_ITEMS past the end.
    virtual HRESULT GetMediaType(int position, AM_MEDIA_TYPE* type);

    bool IsConnected() const { return connected_ != nullptr; }
    IPin* ConnectedPin() const { return connected_; }
    PIN_DIRECTION Direction() const { return direction_; }
    CBaseFilter* Filter() const { return filter_; }
    // The owning filter is going away while something outside still holds this pin.
    void DetachFilter() { filter_ = nullptr; }
    const AM_MEDIA_TYPE& ConnectionType() const { return type_; }
    int OfferedTypeCount() const { return int(offered_.size()); }

protected:
    std::vector<AM_MEDIA_TYPE> offered_; // empty unless a subclass fills it

private:
    HRESULT AttemptConnection(IPin* receivePin, const AM_MEDIA_TYPE* type);
    HRESULT TryMediaTypes(IPin* receivePin, const AM_MEDIA_TYPE* wanted, IEnumMediaTypes* types);
    HRESULT CheckAccepted(const AM_MEDIA_TYPE* type);
    void ForgetConnection();
    bool FilterStopped() const;

    CBaseFilter* filter_; // not counted: the filter owns its pins
    std::wstring name_;
    PIN_DIRECTION direction_;
    IPin* connected_ = nullptr;
    AM_MEDIA_TYPE type_{};
    IQualityControl* qualitySink_ = nullptr; // not counted, as in the published base
    REFERENCE_TIME segmentStart_ = 0;
    REFERENCE_TIME segmentStop_ = 0;
    double segmentRate_ = 1.0;
};

class CEnumMediaTypes : public TRefCounted, public IEnumMediaTypes {
public:
    explicit CEnumMediaTypes(CBasePin* pin);
    ~CEnumMediaTypes() override;

    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override;
    SIDECAR_COM_REFCOUNT

    STDMETHODIMP Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
    STDMETHODIMP Skip(ULONG count) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumMediaTypes** copy) override;

private:
    CBasePin* pin_;
    int position_ = 0;
};

} // namespace sidecar::dshow
