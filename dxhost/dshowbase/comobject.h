#pragma once
// Reference counting shared by the bridge's DirectShow objects: one count per object, 1 for the
// creator, the object deletes itself at 0. Pins are not aggregated with their filter.
#include <atomic>

#include <windows.h>

#include <vfwmsgs.h>

namespace sidecar::dshow {

class TRefCounted {
public:
    virtual ~TRefCounted() = default;
    ULONG AddRefObject() { return ULONG(++count_); }
    ULONG ReleaseObject() {
        long left = --count_;
        if (left == 0) delete this;
        return ULONG(left < 0 ? 0 : left);
    }

private:
    std::atomic<long> count_{1};
};

// The IUnknown counting methods of a class deriving from TRefCounted.
#define SIDECAR_COM_REFCOUNT                                                                                 \
    ULONG STDMETHODCALLTYPE AddRef() override {                                                              \
        return AddRefObject();                                                                               \
    }                                                                                                        \
    ULONG STDMETHODCALLTYPE Release() override {                                                             \
        return ReleaseObject();                                                                              \
    }

// Hands out one reference to the caller through ppv.
template <typename I> HRESULT HandOut(I* object, void** ppv) {
    object->AddRef();
    *ppv = object;
    return S_OK;
}

} // namespace sidecar::dshow
