#pragma once
// CMediaSample: a media sample with its own count. It is destroyed at a count of 0 instead of
// going back to an allocator; the bridge's sample points at buffers it does not own.
#include <windows.h>

#include <strmif.h>

#include "dxhost/dshowbase/comobject.h"

namespace sidecar::dshow {

// Sample flag bits.
enum : DWORD {
    kSampleSyncPoint = 0x01,
    kSamplePreroll = 0x02,
    kSampleDiscontinuity = 0x04,
    kSampleTypeChanged = 0x08,
    kSampleStartValid = 0x10,
    kSampleMediaTimeValid = 0x20,
    kSampleStopValid = 0x100,
};

class CMediaSample : public TRefCounted, public IMediaSample2 {
public:
    CMediaSample(BYTE* buffer, LONG size, IMemAllocator* allocator = nullptr);
    ~CMediaSample() override;

    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override;
    SIDECAR_COM_REFCOUNT

    // IMediaSample
    STDMETHODIMP GetPointer(BYTE** buffer) override;
    LONG STDMETHODCALLTYPE GetSize() override { return size_; }
    STDMETHODIMP GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    STDMETHODIMP SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    STDMETHODIMP IsSyncPoint() override { return Flag(kSampleSyncPoint); }
    STDMETHODIMP SetSyncPoint(BOOL value) override { return SetFlag(kSampleSyncPoint, value); }
    STDMETHODIMP IsPreroll() override { return Flag(kSamplePreroll); }
    STDMETHODIMP SetPreroll(BOOL value) override { return SetFlag(kSamplePreroll, value); }
    LONG STDMETHODCALLTYPE GetActualDataLength() override { return actual_; }
    STDMETHODIMP SetActualDataLength(LONG length) override;
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** type) override;
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* type) override;
    STDMETHODIMP IsDiscontinuity() override { return Flag(kSampleDiscontinuity); }
    STDMETHODIMP SetDiscontinuity(BOOL value) override { return SetFlag(kSampleDiscontinuity, value); }
    STDMETHODIMP GetMediaTime(LONGLONG* start, LONGLONG* end) override;
    STDMETHODIMP SetMediaTime(LONGLONG* start, LONGLONG* end) override;
    // IMediaSample2
    STDMETHODIMP GetProperties(DWORD size, BYTE* properties) override;
    STDMETHODIMP SetProperties(DWORD size, const BYTE* properties) override;

protected:
    void SetBuffer(BYTE* buffer, LONG size);

private:
    HRESULT Flag(DWORD bit) const { return (flags_ & bit) ? S_OK : S_FALSE; }
    HRESULT SetFlag(DWORD bit, BOOL value);

    DWORD flags_ = 0;
    DWORD typeFlags_ = 0;
    BYTE* buffer_;
    LONG size_;
    LONG actual_ = 0;
    IMemAllocator* allocator_;
    REFERENCE_TIME start_ = 0;
    REFERENCE_TIME stop_ = 0;
    LONGLONG mediaStart_ = 0;
    LONG mediaLength_ = 0;
    AM_MEDIA_TYPE* type_ = nullptr;
    DWORD streamId_ = 0;
};

} // namespace sidecar::dshow
