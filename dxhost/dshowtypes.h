#pragma once
// The bridge's own COM interfaces between the DirectX wrapper and its pins and sample, and the
// sample that carries every input block into the filter (TDShowMediaSampleX).
#include <windows.h>

#include <strmif.h>

#include "dxhost/dshowbase/mediasample.h"

namespace sidecar::dxhost {

// A callback as two words: the function, then the object it is called on.
template <typename Fn> struct TCallbackRef {
    Fn Code = nullptr;
    void* Object = nullptr;
    explicit operator bool() const { return Code != nullptr; }
};
using TBufferSizeCallback = TCallbackRef<void (*)(void* object, IPin* pin, IMemAllocator* allocator,
                                                  ALLOCATOR_PROPERTIES* properties)>;
using TReceiveCallback = TCallbackRef<void (*)(void* object, IPin* pin, IMediaSample* sample)>;
using TReleaseCallback = TCallbackRef<void (*)(void* object, IMediaSample* sample)>;
static_assert(sizeof(TBufferSizeCallback) == 8 && sizeof(TReceiveCallback) == 8 &&
              sizeof(TReleaseCallback) == 8);

// {62B4E580-8C49-11D3-8B40-0080C8EABD88}
constexpr GUID IID_IDShowSource = {
    0x62B4E580, 0x8C49, 0x11D3, {0x8B, 0x40, 0x00, 0x80, 0xC8, 0xEA, 0xBD, 0x88}};
// {62B4E581-8C49-11D3-8B40-0080C8EABD88}
constexpr GUID IID_IDShowRenderer = {
    0x62B4E581, 0x8C49, 0x11D3, {0x8B, 0x40, 0x00, 0x80, 0xC8, 0xEA, 0xBD, 0x88}};
// {D357D020-C9FE-11D3-8B40-C1C8C7EA6375}
constexpr GUID IID_IDShowMediaSample = {
    0xD357D020, 0xC9FE, 0x11D3, {0x8B, 0x40, 0xC1, 0xC8, 0xC7, 0xEA, 0x63, 0x75}};

struct IDShowSource : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetSourceObject(void** result) = 0; // E_NOTIMPL, null
    virtual HRESULT STDMETHODCALLTYPE SetAllocatorCallback(const TBufferSizeCallback* callback) = 0;
};

struct IDShowRenderer : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetReceiveCallback(const TReceiveCallback* callback) = 0;
};

struct IDShowMediaSample : public IMediaSample2 {
    virtual HRESULT STDMETHODCALLTYPE SetPointer(BYTE* buffer, LONG size) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetReleaseCallback(const TReleaseCallback* callback) = 0;
};

// No allocator, no buffer of its own: SetPointer points it at the block's first output buffer.
class TDShowMediaSampleX : public dshow::CMediaSample, public IDShowMediaSample {
public:
    TDShowMediaSampleX() : CMediaSample(nullptr, 0) {}
    // Tells the owner first, so that it can replace a sample a filter released once too often.
    ~TDShowMediaSampleX() override;

    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override;
    SIDECAR_COM_REFCOUNT

    // IMediaSample2 methods reach the base's implementation through either table.
    STDMETHODIMP GetPointer(BYTE** buffer) override { return CMediaSample::GetPointer(buffer); }
    LONG STDMETHODCALLTYPE GetSize() override { return CMediaSample::GetSize(); }
    STDMETHODIMP GetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override {
        return CMediaSample::GetTime(s, e);
    }
    STDMETHODIMP SetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override {
        return CMediaSample::SetTime(s, e);
    }
    STDMETHODIMP IsSyncPoint() override { return CMediaSample::IsSyncPoint(); }
    STDMETHODIMP SetSyncPoint(BOOL v) override { return CMediaSample::SetSyncPoint(v); }
    STDMETHODIMP IsPreroll() override { return CMediaSample::IsPreroll(); }
    STDMETHODIMP SetPreroll(BOOL v) override { return CMediaSample::SetPreroll(v); }
    LONG STDMETHODCALLTYPE GetActualDataLength() override { return CMediaSample::GetActualDataLength(); }
    STDMETHODIMP SetActualDataLength(LONG n) override { return CMediaSample::SetActualDataLength(n); }
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** t) override { return CMediaSample::GetMediaType(t); }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* t) override { return CMediaSample::SetMediaType(t); }
    STDMETHODIMP IsDiscontinuity() override { return CMediaSample::IsDiscontinuity(); }
    STDMETHODIMP SetDiscontinuity(BOOL v) override { return CMediaSample::SetDiscontinuity(v); }
    STDMETHODIMP GetMediaTime(LONGLONG* s, LONGLONG* e) override { return CMediaSample::GetMediaTime(s, e); }
    STDMETHODIMP SetMediaTime(LONGLONG* s, LONGLONG* e) override { return CMediaSample::SetMediaTime(s, e); }
    STDMETHODIMP GetProperties(DWORD n, BYTE* p) override { return CMediaSample::GetProperties(n, p); }
    STDMETHODIMP SetProperties(DWORD n, const BYTE* p) override { return CMediaSample::SetProperties(n, p); }

    // The buffer, its size and the actual length all become size.
    STDMETHODIMP SetPointer(BYTE* buffer, LONG size) override;
    STDMETHODIMP SetReleaseCallback(const TReleaseCallback* callback) override;

private:
    TReleaseCallback releaseCallback_;
};

} // namespace sidecar::dxhost
