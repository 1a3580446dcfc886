/*
 * Implements a media sample over a buffer it does not allocate. It keeps a pointer and size, an
 * actual data length, and a flag word saying which of the start time, stop time, media time and
 * changed type are valid; each getter checks its flag before reporting. GetProperties and
 * SetProperties move the same state through a byte copy of AM_SAMPLE2_PROPERTIES, which is why its
 * layout is asserted. The sample holds a reference to its allocator and owns its copy of any
 * attached media type.
 */
#include "dxhost/dshowbase/mediasample.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "dxhost/dshowbase/mediatype.h"

namespace sidecar::dshow {

// The record is copied byte for byte, so its layout must match. tStart follows four 4-byte fields,
// dwStreamId follows the two 8-byte times, and cbBuffer at 44 follows two 4-byte pointers, which
// holds only in a 32-bit build.
static_assert(sizeof(AM_SAMPLE2_PROPERTIES) == 48, "the published sample properties record");
static_assert(offsetof(AM_SAMPLE2_PROPERTIES, tStart) == 16);
static_assert(offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId) == 32);
static_assert(offsetof(AM_SAMPLE2_PROPERTIES, cbBuffer) == 44);

// The buffer is not owned; the allocator reference is held until destruction.
CMediaSample::CMediaSample(BYTE* buffer, LONG size, IMemAllocator* allocator)
    : buffer_(buffer), size_(size), allocator_(allocator) {
    if (allocator_) allocator_->AddRef();
}

CMediaSample::~CMediaSample() {
    DeleteMediaType(type_);
    if (allocator_) allocator_->Release();
}

STDMETHODIMP CMediaSample::QueryInterface(REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMediaSample) ||
        IsEqualIID(iid, IID_IMediaSample2))
        return HandOut(static_cast<IMediaSample2*>(this), ppv);
    return E_NOINTERFACE;
}

// Replaces only the pointer and size; the actual length, times and flags are left as they are.
void CMediaSample::SetBuffer(BYTE* buffer, LONG size) {
    buffer_ = buffer;
    size_ = size;
}

HRESULT CMediaSample::SetFlag(DWORD bit, BOOL value) {
    if (value)
        flags_ |= bit;
    else
        flags_ &= ~bit;
    return S_OK;
}

// Hands out the sample's own buffer pointer.
STDMETHODIMP CMediaSample::GetPointer(BYTE** buffer) {
    if (!buffer) return E_POINTER;
    *buffer = buffer_;
    return S_OK;
}

// Without a valid stop, stop is reported as start + 1 with VFW_S_NO_STOP_TIME; for example, start
// 1000 gives stop 1001.
STDMETHODIMP CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
    if (!start || !stop) return E_POINTER;
    if (!(flags_ & kSampleStartValid)) return VFW_E_SAMPLE_TIME_NOT_SET;
    *start = start_;
    if (flags_ & kSampleStopValid) {
        *stop = stop_;
        return S_OK;
    }
    *stop = start_ + 1;
    return VFW_S_NO_STOP_TIME;
}

// A null start clears both times. A start without a stop leaves the stop marked invalid.
STDMETHODIMP CMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
    if (!start) {
        flags_ &= ~(kSampleStartValid | kSampleStopValid);
        return S_OK;
    }
    start_ = *start;
    flags_ |= kSampleStartValid;
    if (stop) {
        stop_ = *stop;
        flags_ |= kSampleStopValid;
    } else {
        flags_ &= ~kSampleStopValid;
    }
    return S_OK;
}

// Accepts lengths from 0 up to the buffer size.
STDMETHODIMP CMediaSample::SetActualDataLength(LONG length) {
    if (length < 0 || length > size_) return VFW_E_BUFFER_OVERFLOW;
    actual_ = length;
    return S_OK;
}

// A type is returned only while the type-changed flag is set, as a fresh copy for the caller to
// delete.
STDMETHODIMP CMediaSample::GetMediaType(AM_MEDIA_TYPE** type) {
    if (!type) return E_POINTER;
    *type = nullptr;
    if (!(flags_ & kSampleTypeChanged) || !type_) return S_FALSE;
    *type = CreateMediaType(type_);
    return *type ? S_OK : E_OUTOFMEMORY;
}

// A null type or a GUID_NULL major type clears the change; any other type is copied and flagged.
STDMETHODIMP CMediaSample::SetMediaType(AM_MEDIA_TYPE* type) {
    DeleteMediaType(type_);
    type_ = nullptr;
    flags_ &= ~kSampleTypeChanged;
    if (!type || IsEqualGUID(type->majortype, GUID_NULL)) return S_OK;
    type_ = CreateMediaType(type);
    if (!type_) return E_OUTOFMEMORY;
    flags_ |= kSampleTypeChanged;
    return S_OK;
}

// Stored as start and length. For example, start 100 and end 160 keep length 60, and reading back
// gives 100 and 160.
STDMETHODIMP CMediaSample::GetMediaTime(LONGLONG* start, LONGLONG* end) {
    if (!start || !end) return E_POINTER;
    if (!(flags_ & kSampleMediaTimeValid)) return VFW_E_MEDIA_TIME_NOT_SET;
    *start = mediaStart_;
    *end = mediaStart_ + mediaLength_;
    return S_OK;
}

STDMETHODIMP CMediaSample::SetMediaTime(LONGLONG* start, LONGLONG* end) {
    if (!start) {
        flags_ &= ~kSampleMediaTimeValid;
        return S_OK;
    }
    if (!end) return E_POINTER;
    mediaStart_ = *start;
    mediaLength_ = LONG(*end - *start);
    flags_ |= kSampleMediaTimeValid;
    return S_OK;
}

// Copies min(size, 48) bytes and records that count in cbData. The media-time bit is left out of
// the flags. pMediaType points at the sample's own type, so the caller must not free it.
STDMETHODIMP CMediaSample::GetProperties(DWORD size, BYTE* properties) {
    if (!properties) return E_POINTER;
    AM_SAMPLE2_PROPERTIES record{};
    record.cbData = std::min<DWORD>(size, sizeof record);
    record.dwTypeSpecificFlags = typeFlags_;
    record.dwSampleFlags = flags_ & ~kSampleMediaTimeValid;
    record.lActual = actual_;
    record.tStart = start_;
    record.tStop = stop_;
    record.dwStreamId = streamId_;
    record.pMediaType = (flags_ & kSampleTypeChanged) ? type_ : nullptr;
    record.pbBuffer = buffer_;
    record.cbBuffer = size_;
    std::memcpy(properties, &record, record.cbData);
    return S_OK;
}

// kCovered is 32, so the fields up to tStop are required. size and cbData must both be at least
// 32, and cbData may not exceed size. Only a full 48-byte record may change the type and the
// stream id, and its buffer fields must name this sample's own buffer.
STDMETHODIMP CMediaSample::SetProperties(DWORD size, const BYTE* properties) {
    constexpr DWORD kCovered = offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId);
    if (size < kCovered) return E_INVALIDARG;
    if (!properties) return E_POINTER;
    AM_SAMPLE2_PROPERTIES record{};
    std::memcpy(&record, properties, std::min<DWORD>(size, sizeof record));
    if (record.cbData < kCovered || record.cbData > size) return E_INVALIDARG;
    if (record.lActual < 0 || record.lActual > size_) return E_INVALIDARG;
    if (record.cbData >= sizeof record) {
        // The buffer is the sample's own; another one cannot be given to it.
        if (record.pbBuffer != buffer_ || record.cbBuffer != size_) return E_INVALIDARG;
        if (record.dwSampleFlags & kSampleTypeChanged) {
            if (!record.pMediaType) return E_POINTER;
            AM_MEDIA_TYPE* copy = CreateMediaType(record.pMediaType);
            if (!copy) return E_OUTOFMEMORY;
            DeleteMediaType(type_);
            type_ = copy;
        }
        streamId_ = record.dwStreamId;
    }
    // The media-time bit is always kept from the sample. A short record also keeps the current
    // type-changed bit, so a 32-byte record leaves an attached type in place. A full record
    // without the bit frees it below.
    DWORD keep = flags_ & (kSampleMediaTimeValid |
                           (record.cbData >= sizeof record ? DWORD(0) : DWORD(kSampleTypeChanged)));
    flags_ = (record.dwSampleFlags & ~kSampleMediaTimeValid) | keep;
    if (!(flags_ & kSampleTypeChanged) && type_) {
        DeleteMediaType(type_);
        type_ = nullptr;
    }
    typeFlags_ = record.dwTypeSpecificFlags;
    actual_ = record.lActual;
    start_ = record.tStart;
    stop_ = record.tStop;
    return S_OK;
}

} // namespace sidecar::dshow
