#include "dxhost/streamadapter.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace sidecar::dxhost {

TMyStreamAdapter::TMyStreamAdapter(TByteStream* stream, TStreamOwnership ownership)
    : stream_(stream), ownership_(ownership) {}

TMyStreamAdapter::~TMyStreamAdapter() {
    if (ownership_ == TStreamOwnership::Owned) delete stream_;
}

STDMETHODIMP TMyStreamAdapter::QueryInterface(REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IStream) &&
        !IsEqualIID(iid, IID_ISequentialStream))
        return E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<IStream*>(this);
    return S_OK;
}

ULONG STDMETHODCALLTYPE TMyStreamAdapter::AddRef() {
    return ULONG(++count_);
}

ULONG STDMETHODCALLTYPE TMyStreamAdapter::Release() {
    long left = --count_;
    if (left == 0) delete this;
    return ULONG(left < 0 ? 0 : left);
}

STDMETHODIMP TMyStreamAdapter::Read(void* pv, ULONG cb, ULONG* read) {
    if (!pv) return S_FALSE;
    int64_t left = std::max<int64_t>(0, stream_->Size() - stream_->Position());
    int64_t n = std::min<int64_t>(cb, left);
    n = stream_->Read(pv, n);
    if (read) *read = ULONG(n);
    return S_OK;
}

STDMETHODIMP TMyStreamAdapter::Write(const void* pv, ULONG cb, ULONG* written) {
    if (!pv) return S_FALSE;
    int64_t n = stream_->Write(pv, cb);
    if (written) *written = ULONG(n);
    // A short write means the host's state buffer is full: the filter must learn it.
    return n == int64_t(cb) ? S_OK : STG_E_MEDIUMFULL;
}

STDMETHODIMP TMyStreamAdapter::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
    int64_t base;
    switch (origin) {
    case STREAM_SEEK_SET:
        base = 0;
        break;
    case STREAM_SEEK_CUR:
        base = stream_->Position();
        break;
    case STREAM_SEEK_END:
        base = stream_->Size();
        break;
    default:
        return S_FALSE;
    }
    int64_t target = base + move.QuadPart;
    // Before the start is no position at all.
    if (target < 0) return STG_E_INVALIDFUNCTION;
    stream_->SetPosition(target);
    if (newPosition) newPosition->QuadPart = uint64_t(stream_->Position());
    return S_OK;
}

STDMETHODIMP TMyStreamAdapter::SetSize(ULARGE_INTEGER size) {
    if (int64_t(size.QuadPart) < 0) return S_FALSE;
    try {
        stream_->SetSize(int64_t(size.QuadPart));
    } catch (...) {
        return STG_E_MEDIUMFULL; // no exception may reach the filter's frames
    }
    return S_OK;
}

STDMETHODIMP TMyStreamAdapter::CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* read,
                                      ULARGE_INTEGER* written) {
    if (!target) return E_POINTER;
    target->AddRef();
    uint64_t totalRead = 0, totalWritten = 0;
    HRESULT result = S_OK;
    try {
        uint64_t left = cb.QuadPart;
        std::vector<uint8_t> buffer(size_t(std::min<uint64_t>(left, 1048576)));
        while (left > 0) {
            uint64_t chunk = std::min<uint64_t>({left, 2147483647u, buffer.size()});
            int64_t n = stream_->Read(buffer.data(), int64_t(chunk));
            if (n <= 0) break;
            totalRead += uint64_t(n);
            ULONG done = 0;
            result = target->Write(buffer.data(), ULONG(n), &done);
            totalWritten += done;
            if (result == S_OK && done != ULONG(n)) result = E_FAIL;
            if (result != S_OK) break;
            left -= uint64_t(n);
        }
    } catch (...) {
        result = E_UNEXPECTED;
    }
    if (read) read->QuadPart = totalRead;
    if (written) written->QuadPart = totalWritten;
    target->Release();
    return result;
}

STDMETHODIMP TMyStreamAdapter::Stat(STATSTG* stat, DWORD) {
    if (!stat) return S_OK;
    try {
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = uint64_t(stream_->Size());
        stat->mtime = FILETIME{};
        stat->ctime = FILETIME{};
        stat->atime = FILETIME{};
        stat->grfLocksSupported = LOCK_WRITE;
    } catch (...) {
        return E_UNEXPECTED;
    }
    return S_OK;
}

STDMETHODIMP TMyStreamAdapter::Clone(IStream** copy) {
    if (copy) *copy = nullptr;
    return E_NOTIMPL;
}

} // namespace sidecar::dxhost
