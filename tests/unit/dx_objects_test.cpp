// The DirectShow base objects, the bridge's pins and sample, the stream adapter and the MFX host
// services, each in one process.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <windows.h>

#include <dshow.h>

#include "dxhost/dshowbase/mediatype.h"
#include "dxhost/dspins.h"
#include "dxhost/mfxhost.h"
#include "dxhost/streamadapter.h"
#include "tests/unit/dx_fixture.h"

using namespace sidecar;
using namespace sidecar::dshow;
using namespace sidecar::dxhost;

namespace {

// A bridge filter with one source pin and one renderer pin, joined to each other.
struct TPinPair {
    TPinPair() {
        filter = new TDShowSourceRenderer();
        source = new TDShowSourcePin(filter, L"Source");
        renderer = new TDShowRendererPin(filter, L"Renderer", 0);
        filter->SetSourcePin(source);
        filter->AddRendererPin(renderer);
    }
    ~TPinPair() {
        filter->Stop();
        source->Disconnect();
        renderer->Disconnect();
        source->ReleaseObject();
        renderer->ReleaseObject();
        filter->ReleaseObject();
    }
    AM_MEDIA_TYPE Type() {
        AM_MEDIA_TYPE type;
        InitMediaType(type);
        type.majortype = MEDIATYPE_Audio;
        type.formattype = FORMAT_WaveFormatEx;
        format = WAVEFORMATEX{3, 2, 44100, 352800, 8, 32, 0};
        type.cbFormat = sizeof format;
        type.pbFormat = reinterpret_cast<BYTE*>(&format);
        return type;
    }
    WAVEFORMATEX format{};
    TDShowSourceRenderer* filter;
    TDShowSourcePin* source;
    TDShowRendererPin* renderer;
};

class DxPins : public ::testing::Test {
protected:
    void SetUp() override { CoInitialize(nullptr); }
    void TearDown() override { CoUninitialize(); }
};

} // namespace

TEST(DxMediaType, CopyMatchAndPartialTypes) {
    AM_MEDIA_TYPE init;
    InitMediaType(init);
    EXPECT_EQ(init.bFixedSizeSamples, -1);
    EXPECT_EQ(init.lSampleSize, 1u);
    EXPECT_TRUE(IsPartiallySpecified(init));

    WAVEFORMATEX format{3, 2, 44100, 352800, 8, 32, 0};
    AM_MEDIA_TYPE full = init;
    full.majortype = MEDIATYPE_Audio;
    full.formattype = FORMAT_WaveFormatEx;
    full.cbFormat = sizeof format;
    full.pbFormat = reinterpret_cast<BYTE*>(&format);
    EXPECT_FALSE(IsPartiallySpecified(full));
    AM_MEDIA_TYPE* copy = CreateMediaType(&full);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->pbFormat, full.pbFormat) << "deep copy";
    EXPECT_TRUE(MatchesMediaType(*copy, full));
    EXPECT_TRUE(MatchesMediaType(full, init)) << "GUID_NULL wants anything";
    reinterpret_cast<WAVEFORMATEX*>(copy->pbFormat)->nChannels = 1;
    EXPECT_FALSE(MatchesMediaType(*copy, full)) << "format blocks differ";
    DeleteMediaType(copy);

    AM_MEDIA_TYPE missing = full;
    missing.pbFormat = nullptr; // announced but absent: copied without a format block
    AM_MEDIA_TYPE target;
    CopyMediaType(target, missing);
    EXPECT_EQ(target.cbFormat, 0u);
    EXPECT_EQ(target.pbFormat, nullptr);
}

TEST_F(DxPins, PinsConnectOnlyWhileStoppedAndRunActivatesThem) {
    TPinPair pins;
    AM_MEDIA_TYPE type = pins.Type();
    EXPECT_EQ(pins.source->Disconnect(), S_FALSE) << "unconnected";
    IEnumMediaTypes* types = nullptr;
    ASSERT_EQ(pins.source->EnumMediaTypes(&types), S_OK);
    AM_MEDIA_TYPE* first = nullptr;
    ULONG fetched = 7;
    EXPECT_EQ(types->Next(1, &first, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    types->Release();

    pins.filter->Pause();
    EXPECT_EQ(pins.source->Connect(pins.renderer, &type), VFW_E_NOT_STOPPED);
    EXPECT_FALSE(pins.source->IsConnected());
    pins.filter->Stop();

    ASSERT_EQ(pins.source->Connect(pins.renderer, &type), S_OK);
    EXPECT_EQ(pins.source->Connect(pins.renderer, &type), VFW_E_ALREADY_CONNECTED);
    IPin* peer = nullptr;
    ASSERT_EQ(pins.renderer->ConnectedTo(&peer), S_OK);
    EXPECT_EQ(peer, static_cast<IPin*>(pins.source));
    peer->Release();
    IMemAllocator* allocator = pins.source->Allocator();
    ASSERT_NE(allocator, nullptr) << "the renderer's allocator was taken";
    ALLOCATOR_PROPERTIES properties{};
    allocator->GetProperties(&properties);
    EXPECT_EQ(properties.cbBuffer, 8192) << "without a callback: one buffer of 8192 bytes";

    IMediaSample* sample = nullptr;
    EXPECT_TRUE(FAILED(allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT)))
        << "not committed before Run";
    ASSERT_EQ(pins.filter->Run(0), S_OK);
    FILTER_STATE state;
    pins.filter->GetState(0, &state);
    EXPECT_EQ(state, State_Running);
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), S_OK) << "Run committed it";
    sample->Release();
    EXPECT_EQ(pins.source->Disconnect(), VFW_E_NOT_STOPPED);
    pins.filter->Stop();
    EXPECT_EQ(pins.source->Disconnect(), S_OK);
}

TEST(DxSample, TimesLengthsAndFlags) {
    auto* sample = new TDShowMediaSampleX();
    REFERENCE_TIME start = 0, stop = 0;
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
    REFERENCE_TIME a = 100, b = 200;
    sample->SetTime(&a, &b);
    EXPECT_EQ(sample->GetTime(&start, &stop), S_OK);
    EXPECT_EQ(start, 100);
    EXPECT_EQ(stop, 200);
    sample->SetTime(&a, nullptr);
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_S_NO_STOP_TIME);
    EXPECT_EQ(stop, 101);

    float buffer[16];
    sample->SetPointer(reinterpret_cast<BYTE*>(buffer), 64);
    EXPECT_EQ(sample->GetSize(), 64);
    EXPECT_EQ(sample->GetActualDataLength(), 64);
    EXPECT_EQ(sample->SetActualDataLength(32), S_OK);
    EXPECT_EQ(sample->SetActualDataLength(64), S_OK);
    EXPECT_EQ(sample->SetActualDataLength(65), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(sample->GetActualDataLength(), 64);

    EXPECT_EQ(sample->IsDiscontinuity(), S_FALSE);
    sample->SetDiscontinuity(-1);
    EXPECT_EQ(sample->IsDiscontinuity(), S_OK);
    LONGLONG m0 = 0, m1 = 0;
    EXPECT_EQ(sample->GetMediaTime(&m0, &m1), VFW_E_MEDIA_TIME_NOT_SET);
    AM_MEDIA_TYPE* type = nullptr;
    EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);

    // The owner hears of the sample's end, also when a filter released it once too often.
    static int released = 0;
    TReleaseCallback callback{[](void*, IMediaSample*) { ++released; }, nullptr};
    sample->SetReleaseCallback(&callback);
    sample->Release();
    EXPECT_EQ(released, 1);
}

namespace {
// An IStream target that records the size of every write.
class TWriteRecorder : public IStream {
public:
    STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    STDMETHODIMP Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP Write(const void*, ULONG cb, ULONG* written) override {
        Writes.push_back(cb);
        if (written) *written = cb;
        return S_OK;
    }
    STDMETHODIMP Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    STDMETHODIMP SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP Commit(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Revert() override { return E_NOTIMPL; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }
    std::vector<ULONG> Writes;
    ULONG refs = 1;
};
} // namespace

TEST(DxStreamAdapter, ReadWriteSeekCopyStatClone) {
    TByteStream stream;
    std::vector<uint8_t> bytes(120, 7);
    stream.Write(bytes.data(), 120);
    auto* adapter = new TMyStreamAdapter(&stream, TStreamOwnership::NotOwned);
    IStream* s = nullptr;
    ASSERT_EQ(adapter->QueryInterface(IID_IStream, reinterpret_cast<void**>(&s)), S_OK);
    IUnknown* other = nullptr;
    EXPECT_EQ(s->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&other)), E_NOINTERFACE);

    uint8_t buffer[100];
    ULONG n = 0;
    LARGE_INTEGER move;
    ULARGE_INTEGER position;
    move.QuadPart = 90;
    s->Seek(move, STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(s->Read(buffer, 100, &n), S_OK);
    EXPECT_EQ(n, 30u);
    EXPECT_EQ(s->Read(nullptr, 100, &n), S_FALSE);

    move.QuadPart = 100;
    s->Seek(move, STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(s->Write(buffer, 50, &n), S_OK);
    EXPECT_EQ(n, 50u);
    EXPECT_EQ(stream.Size(), 150);

    move.QuadPart = -10;
    EXPECT_EQ(s->Seek(move, STREAM_SEEK_END, &position), S_OK);
    EXPECT_EQ(position.QuadPart, 140u);
    move.QuadPart = 0;
    EXPECT_EQ(s->Seek(move, 7, &position), S_FALSE);
    EXPECT_EQ(stream.Position(), 140);

    STATSTG stat{};
    EXPECT_EQ(s->Stat(&stat, 0), S_OK);
    EXPECT_EQ(stat.type, DWORD(STGTY_STREAM));
    EXPECT_EQ(stat.cbSize.QuadPart, 150u);
    IStream* clone = reinterpret_cast<IStream*>(1);
    EXPECT_EQ(s->Clone(&clone), E_NOTIMPL);
    EXPECT_EQ(clone, nullptr);
    s->Release();
    EXPECT_EQ(stream.Size(), 150) << "a stream not owned stays";
}

TEST(DxStreamAdapter, CopyToGoesInPiecesOfOneMebibyte) {
    TByteStream stream;
    std::vector<uint8_t> bytes(2621440 + 100, 1); // 2.5 MiB after a 100-byte start
    stream.Write(bytes.data(), int64_t(bytes.size()));
    stream.SetPosition(100);
    auto* adapter = new TMyStreamAdapter(&stream, TStreamOwnership::NotOwned);
    adapter->AddRef();
    TWriteRecorder target;
    ULARGE_INTEGER cb, read, written;
    cb.QuadPart = 3 * 1048576;
    EXPECT_EQ(adapter->CopyTo(&target, cb, &read, &written), S_OK);
    EXPECT_EQ(read.QuadPart, 2621440u);
    EXPECT_EQ(written.QuadPart, 2621440u);
    EXPECT_EQ(target.Writes, (std::vector<ULONG>{1048576, 1048576, 524288}));
    EXPECT_EQ(target.refs, 1u) << "the target's reference is given back";
    adapter->Release();
}

TEST(DxMfx, DataQueueBounds) {
    auto* queue = new TMfxMultiDataQueue(2);
    queue->Append(MfxData{10, 0x90, 60, 100, 0});
    queue->Append(MfxData{10, 0x80, 60, 0, 0});
    queue->Append(MfxData{10, 0xB0, 7, 1, 0}); // grows past its room
    LONG count = 0;
    EXPECT_EQ(queue->GetCount(&count), S_OK);
    EXPECT_EQ(count, 3);
    MfxData item{};
    EXPECT_EQ(queue->GetAt(2, &item), S_OK);
    EXPECT_EQ(item.Status, 0xB0);
    EXPECT_EQ(queue->GetAt(3, &item), E_FAIL);
    EXPECT_EQ(queue->GetAt(-1, &item), E_FAIL);
    EXPECT_EQ(queue->Add(&item), E_NOTIMPL);
    queue->Release();
}

TEST(DxMfx, HostServicesConvertTimeAndSendMidi) {
    dxtest::TRecordingHost host;
    auto gain = dxtest::LoadFilter(host, dxtest::TFilter::Gain);
    TDShowPluginUnknown& context = *gain->HostContext;

    MfxTime time{};
    time.Format = kMfxTimeSeconds;
    time.Seconds = 0.5;
    EXPECT_EQ(context.ConvertTime(&time, kMfxTimeSeconds), E_FAIL);
    EXPECT_EQ(time.Seconds, 0.5) << "unchanged";
    EXPECT_EQ(context.ConvertTime(&time, kMfxTimeSamples), S_OK);
    EXPECT_EQ(time.Format, kMfxTimeSamples);
    EXPECT_EQ(time.Samples, 22050);
    EXPECT_EQ(context.ConvertTime(&time, kMfxTimeTicks), S_OK);
    EXPECT_EQ(time.Ticks, 960) << "half a second at 120 beats per minute";
    EXPECT_EQ(context.ConvertTime(&time, kMfxTimeFineTicks), S_OK);
    EXPECT_EQ(time.FineTicks, 960 * 65536);
    EXPECT_EQ(context.ConvertTime(&time, 9), E_FAIL);
    EXPECT_EQ(context.ConvertTime(&time, kMfxTimeNone), S_OK);
    EXPECT_EQ(time.Format, 0);

    int32_t ticks = -1, tempo = -1;
    EXPECT_EQ(context.TempoAt(&ticks, &tempo), E_FAIL);
    EXPECT_EQ(tempo, 12000);
    EXPECT_EQ(ticks, 0);
    EXPECT_EQ(context.TicksToMilliseconds(960), 500);
    EXPECT_EQ(context.MillisecondsToTicks(500), 960);

    struct Case {
        int32_t type;
        uint8_t channel, a, b;
        int16_t wheel;
        TMidiBytes expected;
    } cases[] = {
        {kMfxEventController, 3, 7, 100, 0, {0xB3, 7, 100, 0}},
        {kMfxEventKeyPressure, 0, 60, 20, 0, {0xA0, 60, 20, 0}},
        {kMfxEventProgram, 0x12, 5, 99, 0, {0xC2, 5, 0, 0}},
        {kMfxEventChannelPressure, 1, 64, 0, 0, {0xD1, 64, 0, 0}},
        {kMfxEventWheel, 0, 0, 0, 0, {0xE0, 0x7F, 0x3F, 0}},
        {kMfxEventWheel, 0, 0, 0, 8191, {0xE0, 0x7E, 0x7F, 0}},
    };
    for (const Case& c : cases) {
        MfxEvent event{};
        event.Type = c.type;
        event.Channel = c.channel;
        event.Data[0] = c.a;
        event.Data[1] = c.b;
        if (c.type == kMfxEventWheel) std::memcpy(event.Data, &c.wheel, 2);
        host.Midi.clear();
        EXPECT_EQ(context.SendMidi(&event), S_OK);
        ASSERT_EQ(host.Midi.size(), 1u);
        EXPECT_EQ(host.Midi[0], c.expected) << c.type;
    }
    host.Midi.clear();
    MfxEvent note{};
    note.Type = 0;
    EXPECT_EQ(context.SendMidi(&note), E_FAIL);
    EXPECT_TRUE(host.Midi.empty());

    // After the wrapper let go, the context answers without it.
    context.AddRef();
    gain.reset();
    time.Format = kMfxTimeSeconds;
    time.Seconds = 1.0;
    EXPECT_EQ(context.ConvertTime(&time, kMfxTimeSamples), E_FAIL);
    MfxEvent controller{};
    controller.Type = kMfxEventController;
    EXPECT_EQ(context.SendMidi(&controller), S_OK);
    EXPECT_TRUE(host.Midi.empty());
    context.Release();
}

namespace {

// A call through slot n of an object's method table as a synth makes it: stdcall, the object first.
template <typename TResult, typename... TArgs> TResult CallSlot(void* object, int slot, TArgs... args) {
    using TMethod = TResult(STDMETHODCALLTYPE*)(void*, TArgs...);
    void* const* table = *static_cast<void* const* const*>(object);
    return reinterpret_cast<TMethod>(table[slot])(object, args...);
}

GUID Iid(uint32_t first, uint16_t second, uint16_t third, uint64_t last) {
    GUID iid{first, second, third, {}};
    for (int i = 0; i < 8; ++i)
        iid.Data4[i] = uint8_t(last >> (56 - 8 * i));
    return iid;
}

} // namespace

// Every interface of the host context answers every method as a synth calls it, by slot: the
// empty ones with their fixed answers and out values written, each through its own IID.
TEST(DxMfx, HostContextAnswersEveryInterfaceBySlot) {
    dxtest::TRecordingHost host;
    auto gain = dxtest::LoadFilter(host, dxtest::TFilter::Gain);
    IUnknown* context = gain->HostContext->Unknown();
    auto query = [&](const GUID& iid) {
        void* facet = nullptr;
        EXPECT_EQ(context->QueryInterface(iid, &facet), S_OK);
        return facet;
    };
    const GUID lists[] = {Iid(0xFF76F7C2, 0xF166, 0x11D1, 0xA8E00000A0090DAFull),
                          Iid(0xC51273A1, 0xF0EA, 0x11D2, 0xA8E00000A0090DAFull)};
    const LONG poison = 0x5A5A5A5A;
    for (const GUID& iid : lists) {
        void* f = query(iid);
        ASSERT_NE(f, nullptr);
        LONG out = poison;
        BYTE record[17];
        std::memset(record, 0xCC, sizeof record);
        IUnknown* object = reinterpret_cast<IUnknown*>(&out);
        EXPECT_EQ(CallSlot<HRESULT>(f, 3, LONG(1)), E_FAIL);
        EXPECT_EQ(CallSlot<HRESULT>(f, 4, &out), S_OK);
        EXPECT_EQ(out, 0);
        EXPECT_EQ(CallSlot<HRESULT>(f, 5, LONG(1), record), E_FAIL);
        EXPECT_EQ(std::vector<BYTE>(record, record + 17), std::vector<BYTE>(17, 0));
        EXPECT_EQ(CallSlot<HRESULT>(f, 6, &object), E_FAIL);
        EXPECT_EQ(object, nullptr);
        CallSlot<ULONG>(f, 2);
    }
    {
        void* f = query(Iid(0xC779B641, 0xEDE2, 0x11D2, 0xA8E00000A0090DAFull));
        LONG a = poison, b = poison;
        EXPECT_EQ(CallSlot<HRESULT>(f, 3, LONG(1), &a), E_FAIL);
        EXPECT_EQ(a, 0);
        EXPECT_EQ(CallSlot<HRESULT>(f, 4, LONG(42), LONG(1), &a), E_FAIL);
        EXPECT_EQ(a, 42);
        a = poison;
        EXPECT_EQ(CallSlot<HRESULT>(f, 5, LONG(1), &a, &b), E_FAIL);
        EXPECT_EQ(a, 0);
        EXPECT_EQ(b, 0);
        CallSlot<ULONG>(f, 2);
    }
    {
        void* f = query(IID_IMfxDataQueue);
        LONG count = poison;
        MfxData item{1, 2, 3, 4, 5};
        EXPECT_EQ(CallSlot<HRESULT>(f, 3, &item), E_FAIL);
        EXPECT_EQ(CallSlot<HRESULT>(f, 4, &count), S_OK);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(CallSlot<HRESULT>(f, 5, LONG(0), &item), E_FAIL);
        EXPECT_EQ(item.Time, 0);
        EXPECT_EQ(item.Status, 0);
        CallSlot<ULONG>(f, 2);
    }
    {
        void* f = query(IID_IMfxTempoMap);
        EXPECT_EQ(CallSlot<LONG>(f, 3, LONG(960)), 500);
        EXPECT_EQ(CallSlot<LONG>(f, 4, LONG(500)), 960);
        EXPECT_EQ(CallSlot<LONG>(f, 5), 960);
        EXPECT_EQ(CallSlot<LONG>(f, 6, LONG(5)), 0);
        EXPECT_EQ(CallSlot<LONG>(f, 7), 1);
        LONG ticks = poison, tempo = poison;
        EXPECT_EQ(CallSlot<HRESULT>(f, 8, LONG(0), &ticks, &tempo), E_FAIL);
        EXPECT_EQ(ticks, 0);
        EXPECT_EQ(tempo, 12000);
        CallSlot<ULONG>(f, 2);
    }
    {
        void* f = query(Iid(0xFF76F7C4, 0xF166, 0x11D1, 0xA8E00000A0090DAFull));
        LONG a = poison, b = poison;
        EXPECT_EQ(CallSlot<HRESULT>(f, 3, LONG(1), &a, LONG(2), &b), E_FAIL);
        EXPECT_EQ(a, 0);
        EXPECT_EQ(b, 0);
        EXPECT_EQ(CallSlot<HRESULT>(f, 4, LONG(1), LONG(2), LONG(3)), S_OK);
        EXPECT_EQ(CallSlot<HRESULT>(f, 5, LONG(1)), S_OK);
        EXPECT_EQ(CallSlot<LONG>(f, 6), 0);
        a = b = poison;
        EXPECT_EQ(CallSlot<HRESULT>(f, 7, LONG(1), &a, &b, LONG(2)), E_FAIL);
        EXPECT_EQ(a, 0);
        EXPECT_EQ(b, 0);
        CallSlot<ULONG>(f, 2);
    }
    {
        void* f = query(Iid(0xA489E601, 0x0247, 0x11D2, 0xA8E00000A0090B97ull));
        LONG a = poison, b = poison;
        EXPECT_EQ(CallSlot<LONG>(f, 3, LONG(1)), 0);
        EXPECT_EQ(CallSlot<LONG>(f, 4), 0);
        EXPECT_EQ(CallSlot<HRESULT>(f, 5, LONG(1), &a, &b), E_FAIL);
        EXPECT_EQ(a, 0);
        EXPECT_EQ(b, 0);
        CallSlot<ULONG>(f, 2);
    }
    {
        void* f = query(Iid(0x6BFCA001, 0x043D, 0x11D2, 0xA8E00000A0090DAFull));
        for (int slot = 3; slot <= 5; ++slot) {
            IUnknown* object = context;
            EXPECT_EQ(CallSlot<HRESULT>(f, slot, &object), E_FAIL);
            EXPECT_EQ(object, nullptr);
        }
        CallSlot<ULONG>(f, 2);
    }
    {
        void* f = query(Iid(0x24385AC1, 0x02A8, 0x11D2, 0xA8E00000A0090B97ull));
        LONG a = poison;
        IUnknown* object = context;
        EXPECT_EQ(CallSlot<HRESULT>(f, 3, &a), S_OK);
        EXPECT_EQ(a, 0);
        EXPECT_EQ(CallSlot<HRESULT>(f, 4, LONG(1), &object), E_FAIL);
        EXPECT_EQ(object, nullptr);
        CallSlot<ULONG>(f, 2);
    }
    {
        void* f = query(Iid(0x857F3281, 0x02A9, 0x11D2, 0xA8E00000A0090B97ull));
        LONG a = poison;
        EXPECT_EQ(CallSlot<HRESULT>(f, 3, LONG(1), LONG(2)), E_FAIL);
        EXPECT_EQ(CallSlot<HRESULT>(f, 4, &a), S_OK);
        EXPECT_EQ(a, 0);
        EXPECT_EQ(CallSlot<HRESULT>(f, 5, LONG(1), LONG(2), LONG(3)), E_FAIL);
        CallSlot<ULONG>(f, 2);
    }
    {
        void* f = query(Iid(0xF5C46121, 0x3C4A, 0x11D2, 0xA8E00000A0090DAFull));
        LONG a = poison;
        EXPECT_EQ(CallSlot<HRESULT>(f, 3, &a), E_FAIL);
        EXPECT_EQ(a, 0);
        EXPECT_EQ(CallSlot<LONG>(f, 4), 0);
        EXPECT_EQ(CallSlot<LONG>(f, 5), 0);
        CallSlot<ULONG>(f, 2);
    }
    {
        void* f = query(Iid(0x439E1EF6, 0x2CBA, 0x48F8, 0xA85751C5724A4F6Cull));
        for (LONG kind = 0; kind < 4; ++kind)
            EXPECT_EQ(CallSlot<HRESULT>(f, 3, LONG(1), kind, LONG(2)), E_FAIL);
        CallSlot<ULONG>(f, 2);
    }
    {
        void* f = query(IID_IMfxTimeConverter);
        MfxTime time{};
        time.Format = kMfxTimeSeconds;
        time.Seconds = 0.5;
        EXPECT_EQ(CallSlot<HRESULT>(f, 3, &time, LONG(kMfxTimeSamples)), S_OK);
        EXPECT_EQ(time.Samples, 22050);
        CallSlot<ULONG>(f, 2);
    }
    {
        void* f = query(IID_IMfxMidiOutput);
        EXPECT_EQ(f, static_cast<void*>(gain->HostContext->MidiOutput()));
        MfxEvent event{};
        event.Type = kMfxEventController;
        event.Data[0] = 7;
        event.Data[1] = 99;
        host.Midi.clear();
        EXPECT_EQ(CallSlot<HRESULT>(f, 3, static_cast<IUnknown*>(nullptr), &event), S_OK);
        ASSERT_EQ(host.Midi.size(), 1u);
        EXPECT_EQ(host.Midi[0], (TMidiBytes{0xB0, 7, 99, 0}));
        CallSlot<ULONG>(f, 2);
    }
    // Every facet shares the context's identity and count.
    void* a = query(IID_IMfxTempoMap);
    void* b = nullptr;
    ASSERT_EQ(CallSlot<HRESULT>(a, 0, &IID_IUnknown, &b), S_OK);
    EXPECT_EQ(b, static_cast<void*>(context));
    ULONG first = CallSlot<ULONG>(a, 1);
    EXPECT_EQ(CallSlot<ULONG>(b, 1), first + 1);
    for (int i = 0; i < 3; ++i)
        CallSlot<ULONG>(a, 2);
    CallSlot<ULONG>(b, 2);
}
