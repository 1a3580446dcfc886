// The DirectX fault-matrix filter: a stereo pass-through with one parameter, two presets and a
// state, which misbehaves at one point, in one way, both named by SIDECAR_FAULT="point:kind"
// (read when the class factory makes the filter). One filter covers every cell of the DirectX
// row of the fault matrix.
//   points: entry (the class factory's CreateInstance), open (JoinFilterGraph, when the bridge
//           adds the filter to its graph), activation (IMediaFilter::Run, when the streams start),
//           process (Receive), param (IMediaParams::SetParam), program (SelectPreset), save
//           (IPersistStream::Save), load (IPersistStream::Load), editor (the property page's
//           Activate, when the host opens the editor in its window); the bridge's timer calls no
//           filter code, so there is no idle point
//   kinds:  see testplugins/common/misbehave.h
#include "dxhost/dxabi.h"
#include "testplugins/common/misbehave.h"
#include "testplugins/dx/filterbase.h"
#include "testplugins/dx/propertypage.h"

namespace sidecar::testdx {
namespace {

using namespace sidecar::dxhost;
using namespace sidecar::testplugins::misbehave;

// {5C1DE0A1-0001-4A11-9D3B-53494445430D}
const CLSID kFaultMatrixClassId = {
    0x5C1DE0A1, 0x0001, 0x4A11, {0x9D, 0x3B, 0x53, 0x49, 0x44, 0x45, 0x43, 0x0D}};
// {5C1DE0A1-0001-4A11-9D3B-53494445430E}
const CLSID kFaultMatrixPageId = {
    0x5C1DE0A1, 0x0001, 0x4A11, {0x9D, 0x3B, 0x53, 0x49, 0x44, 0x45, 0x43, 0x0E}};
// First four bytes of the saved state; Load refuses a stream that does not start with them.
const char kStateMagic[4] = {'S', 'D', 'F', 'M'};
constexpr char kPageWindowClass[] = "SidecarDxFaultMatrixPage";

// The filter's one property page: a grey child window, shown when the host opens the editor.
class TFaultMatrixPage : public IPropertyPage {
public:
    // Counts itself in gObjectCount so that DllCanUnloadNow answers S_FALSE while the page lives;
    // the last Release undoes it.
    TFaultMatrixPage() { ++gObjectCount; }

    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IPropertyPage)) return E_NOINTERFACE;
        return dshow::HandOut(static_cast<IPropertyPage*>(this), ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++count_); }
    // At the last reference the page destroys its window and drops its site before deleting
    // itself, so neither outlives the object.
    ULONG STDMETHODCALLTYPE Release() override {
        long count = --count_;
        if (count == 0) {
            Deactivate();
            SetPageSite(nullptr);
            --gObjectCount;
            delete this;
        }
        return ULONG(count);
    }

    // The new site gets its AddRef before the old one is released, so passing the same site again
    // does not free it in between.
    STDMETHODIMP SetPageSite(IPropertyPageSite* site) override {
        if (site) site->AddRef();
        if (site_) site_->Release();
        site_ = site;
        return S_OK;
    }
    // The editor fault comes before the window exists, so a faulting Activate leaves no page
    // window behind.
    STDMETHODIMP Activate(HWND parent, LPCRECT rect, BOOL) override {
        MisbehaveAt("editor");
        window_ = CreatePageWindow(kPageWindowClass, DefWindowProcA,
                                   static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)), parent, rect);
        // A failed creation reports E_FAIL and leaves window_ null, which Show, Move and
        // Deactivate all check.
        return window_ ? S_OK : E_FAIL;
    }
    STDMETHODIMP Deactivate() override {
        if (window_) DestroyWindow(window_);
        window_ = nullptr;
        return S_OK;
    }
    STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override {
        return FillPageInfo(info, L"Fault Matrix", 200, 100);
    }
    STDMETHODIMP SetObjects(ULONG, IUnknown**) override { return S_OK; }
    // command goes to ShowWindow as it is, for example SW_SHOW or SW_HIDE.
    STDMETHODIMP Show(UINT command) override {
        if (window_) ShowWindow(window_, int(command));
        return S_OK;
    }
    // A null rect is ignored; otherwise the rectangle becomes a position plus width right-left and
    // height bottom-top.
    STDMETHODIMP Move(LPCRECT rect) override {
        if (window_ && rect)
            MoveWindow(window_, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
                       TRUE);
        return S_OK;
    }
    STDMETHODIMP IsPageDirty() override { return S_FALSE; }
    STDMETHODIMP Apply() override { return S_OK; }
    STDMETHODIMP Help(LPCOLESTR) override { return E_NOTIMPL; }
    STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }

private:
    // Starts at 1: this is the creator's reference, which the class factory's CreateInstance
    // releases after its query.
    std::atomic<long> count_{1};
    IPropertyPageSite* site_ = nullptr;
    HWND window_ = nullptr;
};

// TTestFilter supplies the base filter behaviour; this class adds the parameter, preset, state and
// property-page interfaces and places a fault point in each call the matrix names.
class TFaultMatrixFilter : public TTestFilter,
                           public IMediaParamInfo,
                           public IMediaParamsPublished,
                           public IStaticFilterPreset,
                           public IPersistStream,
                           public ISpecifyPropertyPages {
public:
    TFaultMatrixFilter() : TTestFilter(kFaultMatrixClassId, 1) {}

    // Interfaces the base does not know are handed out here through the matching base pointer;
    // everything else, IUnknown included, goes to TTestFilter, and a null ppv also falls through
    // to it.
    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {
        if (ppv && IsEqualIID(iid, IID_IMediaParamInfoPublished))
            return dshow::HandOut(static_cast<IMediaParamInfo*>(this), ppv);
        if (ppv && IsEqualIID(iid, IID_IMediaParamsPublished))
            return dshow::HandOut(static_cast<IMediaParamsPublished*>(this), ppv);
        if (ppv && IsEqualIID(iid, IID_IStaticFilterPreset))
            return dshow::HandOut(static_cast<IStaticFilterPreset*>(this), ppv);
        if (ppv && IsEqualIID(iid, IID_IPersistStream))
            return dshow::HandOut(static_cast<IPersistStream*>(this), ppv);
        if (ppv && IsEqualIID(iid, IID_ISpecifyPropertyPages))
            return dshow::HandOut(static_cast<ISpecifyPropertyPages*>(this), ppv);
        return TTestFilter::QueryInterface(iid, ppv);
    }
    SIDECAR_COM_REFCOUNT

    STDMETHODIMP GetClassID(CLSID* classId) override { return TTestFilter::GetClassID(classId); }
    // JoinFilterGraph is also called with a null graph when the filter leaves its graph; only
    // joining reaches the open point.
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override {
        if (graph) MisbehaveAt("open");
        return TTestFilter::JoinFilterGraph(graph, name);
    }
    STDMETHODIMP Run(REFERENCE_TIME start) override {
        MisbehaveAt("activation");
        return TTestFilter::Run(start);
    }

    // The block passes on unchanged.
    HRESULT ReceiveBlock(IMediaSample* sample) override {
        // Reached for every block, so the first block faults unless SIDECAR_FAULT gives a pass
        // count.
        MisbehaveAt("process");
        IMemInputPin* next = nullptr;
        IPin* peer = Output(0).ConnectedPin();
        // Without a connected output pin, or with one that takes no IMemInputPin, the block is
        // dropped and S_OK keeps the stream going.
        if (!peer || FAILED(peer->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&next))))
            return S_OK;
        // The downstream pin's result goes back to the caller unchanged.
        HRESULT hr = next->Receive(sample);
        next->Release();
        return hr;
    }

    // One parameter, "Level", 0 .. 1.
    STDMETHODIMP GetParamCount(DWORD* count) override {
        if (!count) return E_POINTER;
        *count = 1;
        return S_OK;
    }
    STDMETHODIMP GetParamInfo(DWORD index, MP_PARAMINFO* info) override {
        if (index != 0) return E_INVALIDARG;
        if (!info) return E_POINTER;
        *info = MP_PARAMINFO{};
        info->mpType = MPT_FLOAT;
        info->mpdMinValue = 0.0f;
        info->mpdMaxValue = 1.0f;
        info->mpdNeutralValue = 0.5f;
        // At most 31 characters are copied into the zeroed label, so it stays null-terminated.
        wcsncpy(info->szLabel, L"Level", 31);
        return S_OK;
    }
    STDMETHODIMP GetParamText(DWORD index, WCHAR** text) override {
        if (index != 0) return E_INVALIDARG;
        if (!text) return E_POINTER;
        // Level followed by empty fields; sizeof kText takes in every null of the literal, the
        // implicit one too.
        static const wchar_t kText[] = L"Level\0\0";
        *text = static_cast<WCHAR*>(CoTaskMemAlloc(sizeof kText));
        if (!*text) return E_OUTOFMEMORY;
        std::memcpy(*text, kText, sizeof kText);
        return S_OK;
    }
    STDMETHODIMP GetNumTimeFormats(DWORD* count) override {
        // No time formats: the count is zero and GetSupportedTimeFormat rejects every index.
        if (count) *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetSupportedTimeFormat(DWORD, GUID*) override { return E_INVALIDARG; }
    STDMETHODIMP GetCurrentTimeFormat(GUID*, MP_TIMEDATA*) override { return E_NOTIMPL; }
    STDMETHODIMP GetParam(DWORD index, MP_DATA* value) override {
        if (index != 0) return E_INVALIDARG;
        if (!value) return E_POINTER;
        *value = level_;
        return S_OK;
    }
    STDMETHODIMP SetParam(DWORD index, MP_DATA value) override {
        // The fault comes before the check, so even a value that would be rejected reaches the
        // param point.
        MisbehaveAt("param");
        // The negated range test also rejects NaN, because NaN fails every comparison.
        if (index != 0 || !(value >= 0.0f && value <= 1.0f)) return E_INVALIDARG;
        level_ = value;
        return S_OK;
    }
    STDMETHODIMP AddEnvelope(DWORD, DWORD, MP_ENVELOPE_SEGMENT*) override { return E_NOTIMPL; }
    STDMETHODIMP FlushEnvelope(DWORD, REFERENCE_TIME, REFERENCE_TIME) override { return E_NOTIMPL; }
    STDMETHODIMP SetTimeFormat(GUID, MP_TIMEDATA) override { return E_NOTIMPL; }

    // Two presets.
    STDMETHODIMP GetPresetCount(LONG* count) override {
        if (!count) return E_POINTER;
        *count = 2;
        return S_OK;
    }
    STDMETHODIMP GetPresetName(LONG index, WCHAR* buffer, LONG limit) override {
        // limit counts characters and must be at least 8, which leaves room for "Second" and its
        // null.
        if (index < 0 || index > 1 || !buffer || limit < 8) return E_INVALIDARG;
        // With limit 8, wcsncpy may copy 7 characters, and "Second" plus its null is exactly 7, so
        // the terminator is always copied.
        wcsncpy(buffer, index == 0 ? L"First" : L"Second", size_t(limit - 1));
        return S_OK;
    }
    STDMETHODIMP SelectPreset(LONG index) override {
        MisbehaveAt("program");
        // Selecting leaves level_ as it is; only the index range 0 .. 1 is checked.
        return index >= 0 && index <= 1 ? S_OK : E_INVALIDARG;
    }

    // State: 'SDFM', then the level.
    STDMETHODIMP IsDirty() override { return S_OK; }
    STDMETHODIMP Load(IStream* stream) override {
        MisbehaveAt("load");
        char magic[4];
        float level = 0.0f;
        ULONG read = 0;
        // The magic bytes must arrive in full and match; otherwise E_FAIL is returned and level_
        // keeps its old value.
        if (!stream || FAILED(stream->Read(magic, 4, &read)) || read != 4 ||
            std::memcmp(magic, kStateMagic, 4))
            return E_FAIL;
        if (FAILED(stream->Read(&level, sizeof level, &read)) || read != sizeof level ||
            !(level >= 0.0f && level <= 1.0f))
            return E_FAIL;
        // level_ changes only after both reads succeed and the level lies in 0 .. 1 (NaN
        // rejected).
        level_ = level;
        return S_OK;
    }
    STDMETHODIMP Save(IStream* stream, BOOL) override {
        MisbehaveAt("save");
        ULONG written = 0;
        if (!stream || FAILED(stream->Write(kStateMagic, 4, &written)) || written != 4) return E_FAIL;
        float level = level_;
        // The result of writing the level is returned as it is.
        return stream->Write(&level, sizeof level, &written);
    }
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override {
        if (!size) return E_POINTER;
        // 4 magic bytes plus the 4-byte float make 8 bytes.
        size->QuadPart = 4 + sizeof(float);
        return S_OK;
    }

    STDMETHODIMP GetPages(CAUUID* pages) override {
        if (!pages) return E_POINTER;
        // The caller owns pElems and frees it with CoTaskMemFree; the one entry is the page's
        // class id, which DllGetClassObject serves from the same table.
        pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
        if (!pages->pElems) return E_OUTOFMEMORY;
        pages->cElems = 1;
        pages->pElems[0] = kFaultMatrixPageId;
        return S_OK;
    }

private:
    float level_ = 0.5f;
};

IUnknown* CreateFaultMatrixFilter() {
    // The setting is read before the entry point is checked, so the entry fault can happen on the
    // very first creation.
    ReadFaultSetting();
    MisbehaveAt("entry");
    // The cast through IBaseFilter picks one IUnknown among the filter's several COM bases.
    return static_cast<IBaseFilter*>(new TFaultMatrixFilter());
}

IUnknown* CreateFaultMatrixPage() {
    // The page starts with the one reference that TFilterClass's Create hands to the caller.
    return static_cast<IPropertyPage*>(new TFaultMatrixPage());
}

} // namespace
} // namespace sidecar::testdx

// Filter first, then page; the page entry's false keeps it out of the filter category.
const TFilterClass kFilterClasses[] = {
    {sidecar::testdx::kFaultMatrixClassId, L"Sidecar DX Fault Matrix",
     &sidecar::testdx::CreateFaultMatrixFilter},
    {sidecar::testdx::kFaultMatrixPageId, L"Sidecar DX Fault Matrix Page",
     &sidecar::testdx::CreateFaultMatrixPage, false},
};
// Must match the number of entries above, since DllGetClassObject and both registration loops walk
// that many.
const int kFilterClassCount = 2;
