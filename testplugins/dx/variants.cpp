// DirectX test filters on our DirectShow base objects, one behaviour each: two output pins, an
// input that accepts nothing, output past the block's room, output in two pieces, an in-place
// processor, one that releases the host's sample once too often, one with careless answers, and
// one for mono only.
#include <vector>

#include "dxhost/dshowbase/mediasample.h"
#include "dxhost/dxabi.h"
#include "testplugins/dx/filterbase.h"

namespace sidecar::testdx {
namespace {

#define TEST_CLSID(n)                                                                                        \
    {                                                                                                        \
        0x5C1DE0A1, 0x0001, 0x4A11, {                                                                        \
            0x9D, 0x3B, 0x53, 0x49, 0x44, 0x45, 0x43, n                                                      \
        }                                                                                                    \
    }

// Output 1 gets the input, output 2 half of it (copies through their allocators).
class TTwoOutputs : public TTestFilter {
public:
    TTwoOutputs() : TTestFilter(TEST_CLSID(0x02), 2) {}
    HRESULT ReceiveBlock(IMediaSample* sample) override {
        float* values;
        LONG count = SampleValues(sample, values);
        HRESULT hr = Output(0).DeliverCopy(values, count, 1.0f);
        if (SUCCEEDED(hr)) hr = Output(1).DeliverCopy(values, count, 0.5f);
        return hr;
    }
};

class TAcceptsNothing : public TTestFilter {
public:
    TAcceptsNothing() : TTestFilter(TEST_CLSID(0x03), 1) {}
    HRESULT AcceptsInput(const AM_MEDIA_TYPE*) override { return S_FALSE; }
    HRESULT ReceiveBlock(IMediaSample*) override { return E_UNEXPECTED; }
};

// The block times 3, then as much again of 9.0: the excess must be dropped.
class TOverDelivers : public TTestFilter {
public:
    TOverDelivers() : TTestFilter(TEST_CLSID(0x04), 1) {}
    HRESULT ReceiveBlock(IMediaSample* sample) override {
        float* values;
        LONG count = SampleValues(sample, values);
        std::vector<float> data(size_t(count) * 2, 9.0f / 3.0f);
        for (LONG i = 0; i < count; ++i)
            data[size_t(i)] = values[i];
        return Output(0).DeliverCopy(data.data(), LONG(data.size()), 3.0f);
    }
};

// The first half times 2, then the second half times 2, as two samples.
class TTwoPieces : public TTestFilter {
public:
    TTwoPieces() : TTestFilter(TEST_CLSID(0x05), 1) {}
    HRESULT ReceiveBlock(IMediaSample* sample) override {
        float* values;
        LONG count = SampleValues(sample, values);
        LONG half = count / 2;
        HRESULT hr = Output(0).DeliverCopy(values, half, 2.0f);
        if (SUCCEEDED(hr)) hr = Output(0).DeliverCopy(values + half, count - half, 2.0f);
        return hr;
    }
};

// Stereo in place through IInPlaceFilter2: every value times 0.25; its pins pass the host's
// sample on unchanged. Frames of 0 report a failure.
class TInPlace : public TTestFilter, public dxhost::IInPlaceFilter2 {
public:
    TInPlace() : TTestFilter(TEST_CLSID(0x06), 1) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {
        if (ppv && IsEqualIID(iid, dxhost::IID_IInPlaceFilter2))
            return dshow::HandOut(static_cast<dxhost::IInPlaceFilter2*>(this), ppv);
        return TTestFilter::QueryInterface(iid, ppv);
    }
    SIDECAR_COM_REFCOUNT
    HRESULT ReceiveBlock(IMediaSample* sample) override {
        IMemInputPin* next = nullptr;
        IPin* peer = Output(0).ConnectedPin();
        if (!peer || FAILED(peer->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&next))))
            return S_OK;
        HRESULT hr = next->Receive(sample);
        next->Release();
        return hr;
    }
    LONG STDMETHODCALLTYPE Slot3() override { return 0; }
    LONG STDMETHODCALLTYPE Slot4() override { return 0; }
    LONG STDMETHODCALLTYPE PrepareBuffers(LONG, LONG, LONG) override { return ++prepared_; }
    LONG STDMETHODCALLTYPE Slot6() override { return 0; }
    LONG STDMETHODCALLTYPE Slot7() override { return 0; }
    LONG STDMETHODCALLTYPE Slot8() override { return 0; }
    LONG STDMETHODCALLTYPE AcceptsFormat(const WAVEFORMATEX* format) override {
        return format && format->nChannels == 2 && format->wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
    }
    LONG STDMETHODCALLTYPE SetFormat(const WAVEFORMATEX* format) override { return AcceptsFormat(format); }
    LONG STDMETHODCALLTYPE Initialize() override { return 1; }
    LONG STDMETHODCALLTYPE Slot12() override { return 0; }
    LONG STDMETHODCALLTYPE ReleaseResources() override { return 1; }
    LONG STDMETHODCALLTYPE Slot14() override { return 0; }
    LONG STDMETHODCALLTYPE ProcessInPlace(LONGLONG, float* buffer, LONG frames) override {
        if (frames <= 0 || !buffer) return 0;
        for (LONG i = 0; i < frames * 2; ++i)
            buffer[i] *= 0.25f;
        return 1;
    }

private:
    LONG prepared_ = 0;
};

// Scales by 0.5 in place and passes the host's sample on; on the second block it releases that
// sample once more than it took.
class TReleasesTwice : public TTestFilter {
public:
    TReleasesTwice() : TTestFilter(TEST_CLSID(0x07), 1) {}
    HRESULT ReceiveBlock(IMediaSample* sample) override {
        float* values;
        LONG count = SampleValues(sample, values);
        for (LONG i = 0; i < count; ++i)
            values[i] *= 0.5f;
        IMemInputPin* next = nullptr;
        IPin* peer = Output(0).ConnectedPin();
        HRESULT hr = S_OK;
        if (peer && SUCCEEDED(peer->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&next)))) {
            hr = next->Receive(sample);
            next->Release();
        }
        if (++blocks_ == 2) sample->Release();
        return hr;
    }

private:
    int blocks_ = 0;
};

// Answers the bridge with what a careless filter gives: pins whose id call succeeds without an id,
// property pages counted in the billions without a list, a delivered sample that claims a length
// of 1 GiB over 4 values of 7.0, and one without a buffer.
class TBadAnswers : public TTestFilter, public ISpecifyPropertyPages {
public:
    TBadAnswers() : TTestFilter(TEST_CLSID(0x09), 1) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {
        if (ppv && IsEqualIID(iid, IID_ISpecifyPropertyPages))
            return dshow::HandOut(static_cast<ISpecifyPropertyPages*>(this), ppv);
        return TTestFilter::QueryInterface(iid, ppv);
    }
    SIDECAR_COM_REFCOUNT
    STDMETHODIMP GetPages(CAUUID* pages) override {
        pages->cElems = 0x7FFFFFFF;
        pages->pElems = nullptr;
        return S_OK;
    }
    HRESULT PinId(dshow::CBasePin*, LPWSTR* id) override {
        *id = nullptr;
        return S_OK;
    }
    HRESULT ReceiveBlock(IMediaSample*) override {
        IPin* peer = Output(0).ConnectedPin();
        IMemInputPin* next = nullptr;
        if (!peer || FAILED(peer->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&next))))
            return S_OK;
        auto* lying = new TLyingSample(reinterpret_cast<BYTE*>(sevens_), sizeof sevens_);
        auto* empty = new dshow::CMediaSample(nullptr, 64);
        empty->SetActualDataLength(0);
        next->Receive(lying);
        next->Receive(empty);
        lying->Release();
        empty->Release();
        next->Release();
        return S_OK;
    }

private:
    class TLyingSample : public dshow::CMediaSample {
    public:
        using CMediaSample::CMediaSample;
        LONG STDMETHODCALLTYPE GetActualDataLength() override { return 1 << 30; }
    };
    float sevens_[4] = {7.0f, 7.0f, 7.0f, 7.0f};
};

// Mono only, scaled by 4 in place.
class TMonoOnly : public TTestFilter {
public:
    TMonoOnly() : TTestFilter(TEST_CLSID(0x0C), 1) {}
    HRESULT AcceptsInput(const AM_MEDIA_TYPE* type) override {
        if (TTestFilter::AcceptsInput(type) != S_OK) return S_FALSE;
        return reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat)->nChannels == 1 ? S_OK : S_FALSE;
    }
    HRESULT ReceiveBlock(IMediaSample* sample) override {
        float* values;
        LONG count = SampleValues(sample, values);
        return Output(0).DeliverCopy(values, count, 4.0f);
    }
};

template <typename T> IUnknown* Create() {
    return static_cast<IBaseFilter*>(new T());
}

} // namespace
} // namespace sidecar::testdx

using namespace sidecar::testdx;
const TFilterClass kFilterClasses[] = {
    {TEST_CLSID(0x02), L"Sidecar DX Two Outputs", &Create<TTwoOutputs>},
    {TEST_CLSID(0x03), L"Sidecar DX Accepts Nothing", &Create<TAcceptsNothing>},
    {TEST_CLSID(0x04), L"Sidecar DX Over Delivers", &Create<TOverDelivers>},
    {TEST_CLSID(0x05), L"Sidecar DX Two Pieces", &Create<TTwoPieces>},
    {TEST_CLSID(0x06), L"Sidecar DX In Place", &Create<TInPlace>},
    {TEST_CLSID(0x07), L"Sidecar DX Releases Twice", &Create<TReleasesTwice>},
    {TEST_CLSID(0x09), L"Sidecar DX Bad Answers", &Create<TBadAnswers>},
    {TEST_CLSID(0x0C), L"Sidecar DX Mono Only", &Create<TMonoOnly>},
};
const int kFilterClassCount = 8;
