#include "dxhost/dshowtypes.h"

namespace sidecar::dxhost {

TDShowMediaSampleX::~TDShowMediaSampleX() {
    if (releaseCallback_)
        releaseCallback_.Code(releaseCallback_.Object, static_cast<IDShowMediaSample*>(this));
}

STDMETHODIMP TDShowMediaSampleX::QueryInterface(REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMediaSample) ||
        IsEqualIID(iid, IID_IMediaSample2) || IsEqualIID(iid, IID_IDShowMediaSample))
        return dshow::HandOut(static_cast<IDShowMediaSample*>(this), ppv);
    return E_NOINTERFACE;
}

STDMETHODIMP TDShowMediaSampleX::SetPointer(BYTE* buffer, LONG size) {
    if (size < 0) size = 0;
    SetBuffer(buffer, size);
    return CMediaSample::SetActualDataLength(size);
}

STDMETHODIMP TDShowMediaSampleX::SetReleaseCallback(const TReleaseCallback* callback) {
    releaseCallback_ = callback ? *callback : TReleaseCallback{};
    return S_OK;
}

} // namespace sidecar::dxhost
