#pragma once
// TMyStreamAdapter: one of the bridge's byte streams as a COM IStream, so that a filter can save
// itself into the host's state buffer or load itself from it (IPersistStream).
#include <atomic>

#include <windows.h>

#include <objidl.h>

#include "util/bytestream.h"

namespace sidecar::dxhost {

enum class TStreamOwnership { NotOwned = 0, Owned = 1 };

class TMyStreamAdapter : public IStream {
public:
    // The count starts at 0: the first interface reference taken makes it 1.
    TMyStreamAdapter(TByteStream* stream, TStreamOwnership ownership);
    virtual ~TMyStreamAdapter();

    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* read) override;
    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* written) override;
    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
    STDMETHODIMP SetSize(ULARGE_INTEGER size) override;
    STDMETHODIMP CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* read,
                        ULARGE_INTEGER* written) override;
    STDMETHODIMP Commit(DWORD) override { return S_OK; }
    STDMETHODIMP Revert() override { return STG_E_REVERTED; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    STDMETHODIMP Stat(STATSTG* stat, DWORD flags) override;
    STDMETHODIMP Clone(IStream** copy) override;

private:
    TByteStream* stream_;
    TStreamOwnership ownership_;
    std::atomic<long> count_{0};
};

} // namespace sidecar::dxhost
