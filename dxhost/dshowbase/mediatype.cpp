#include "dxhost/dshowbase/mediatype.h"

#include <cstring>

namespace sidecar::dshow {

void InitMediaType(AM_MEDIA_TYPE& type) {
    std::memset(&type, 0, sizeof type);
    type.bFixedSizeSamples = -1;
    type.lSampleSize = 1;
}

HRESULT CopyMediaType(AM_MEDIA_TYPE& target, const AM_MEDIA_TYPE& source) {
    target = source;
    target.pbFormat = nullptr;
    target.cbFormat = 0;
    HRESULT result = S_OK;
    if (source.cbFormat != 0 && source.pbFormat) {
        target.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source.cbFormat));
        if (target.pbFormat) {
            std::memcpy(target.pbFormat, source.pbFormat, source.cbFormat);
            target.cbFormat = source.cbFormat;
        } else {
            result = E_OUTOFMEMORY;
        }
    }
    if (target.pUnk) target.pUnk->AddRef();
    return result;
}

void FreeMediaType(AM_MEDIA_TYPE& type) {
    if (type.pbFormat) CoTaskMemFree(type.pbFormat);
    type.pbFormat = nullptr;
    type.cbFormat = 0;
    if (type.pUnk) type.pUnk->Release();
    type.pUnk = nullptr;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source) {
    if (!source) return nullptr;
    auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!type) return nullptr;
    if (FAILED(CopyMediaType(*type, *source))) {
        FreeMediaType(*type);
        CoTaskMemFree(type);
        return nullptr;
    }
    return type;
}

void DeleteMediaType(AM_MEDIA_TYPE* type) {
    if (!type) return;
    FreeMediaType(*type);
    CoTaskMemFree(type);
}

bool IsPartiallySpecified(const AM_MEDIA_TYPE& type) {
    return IsEqualGUID(type.majortype, GUID_NULL) || IsEqualGUID(type.formattype, GUID_NULL);
}

bool MatchesMediaType(const AM_MEDIA_TYPE& offered, const AM_MEDIA_TYPE& wanted) {
    auto fits = [](const GUID& have, const GUID& want) {
        return IsEqualGUID(want, GUID_NULL) || IsEqualGUID(have, want);
    };
    if (!fits(offered.majortype, wanted.majortype) || !fits(offered.subtype, wanted.subtype) ||
        !fits(offered.formattype, wanted.formattype))
        return false;
    if (IsEqualGUID(wanted.formattype, GUID_NULL)) return true;
    if (offered.cbFormat != wanted.cbFormat) return false;
    if (offered.cbFormat == 0) return true;
    if (!offered.pbFormat || !wanted.pbFormat) return false;
    return std::memcmp(offered.pbFormat, wanted.pbFormat, offered.cbFormat) == 0;
}

} // namespace sidecar::dshow
