#include "dxhost/dshoweditor.h"

#include <algorithm>

#include "dxhost/dshowplugin.h"
#include "util/faultguard.h"
#include "util/fpu.h"

namespace sidecar::dxhost {

// --- The page site: it supports nothing ----------------------------------------------------

STDMETHODIMP TDShowPropertyPageSite::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPropertyPageSite)) {
        *object = static_cast<IPropertyPageSite*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) TDShowPropertyPageSite::AddRef() {
    return ULONG(++count_);
}

STDMETHODIMP_(ULONG) TDShowPropertyPageSite::Release() {
    long count = --count_;
    if (count == 0) delete this;
    return ULONG(count);
}

STDMETHODIMP TDShowPropertyPageSite::OnStatusChange(DWORD) {
    return E_NOTIMPL;
}

STDMETHODIMP TDShowPropertyPageSite::GetLocaleID(LCID*) {
    return E_NOTIMPL;
}

STDMETHODIMP TDShowPropertyPageSite::GetPageContainer(IUnknown** container) {
    if (container) *container = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP TDShowPropertyPageSite::TranslateAccelerator(MSG*) {
    return E_NOTIMPL;
}

// --- The editor ----------------------------------------------------------------------------

TDShowPluginEditor::TDShowPluginEditor(TDShowPlugin* plugin, const CLSID& pageClass)
    : TBaseAudioPluginEditor(plugin), dx_(*plugin) {
    EditorAvailable = false;
    Name = "Default";
    Site = new TDShowPropertyPageSite(this);
    IPropertyPage* page = nullptr;
    HRESULT hr = E_FAIL;
    ResetFpuState();
    try {
        hr = GuardedCall([&] {
            return CoCreateInstance(pageClass, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                                    reinterpret_cast<void**>(&page));
        });
    } catch (const std::exception&) {
        hr = E_FAIL;
    }
    if (FAILED(hr) || !page) {
        ResetFpuState();
        return;
    }
    Page = page;
    try {
        IBaseFilter* filter = dx_.Intf.Filter;
        GuardedCall([&] {
            page->SetPageSite(Site);
            IUnknown* objects[1] = {filter};
            return page->SetObjects(filter ? 1 : 0, objects);
        });
        UpdateSize();
        EditorAvailable = true;
    } catch (const std::exception& e) {
        // A page that faults while it is set up is not offered; it stays listed, unavailable.
        dx_.HostLog(std::string("EXCEPTION (setting up DX editor): ") + e.what(), TLogLine::Trace, 0);
    }
    ResetFpuState();
}

TDShowPluginEditor::~TDShowPluginEditor() {
    try {
        if (IsOpen) Close();
    } catch (...) {
    }
    if (Page) {
        IPropertyPage* page = Page;
        Page = nullptr;
        try {
            // The page lets go of our site; a page that keeps it only finds an editor-less site.
            GuardedCall([&] {
                page->SetPageSite(nullptr);
                return page->Release();
            });
        } catch (...) {
        }
    }
    Panel.reset();
    if (Site) {
        Site->Editor = nullptr;
        Site->Release();
        Site = nullptr;
    }
}

void TDShowPluginEditor::UpdateSize() {
    Name.clear();
    WrapperText.clear();
    WrapperValue = 0;
    Width = 0;
    Height = 0;
    if (!Page) return;
    PROPPAGEINFO info{};
    info.cb = sizeof info;
    IPropertyPage* page = Page;
    HRESULT hr = GuardedCall([&] { return page->GetPageInfo(&info); });
    if (FAILED(hr)) {
        GuardedCall([&] { return page->Apply(); });
        return;
    }
    if (info.pszTitle) {
        for (const wchar_t* c = info.pszTitle; *c && Name.size() < 255; ++c)
            Name += *c < 0x80 ? char(*c) : '?';
    }
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);
    // A page claiming a size no screen has gets none: the host is never told such a size.
    if (info.size.cx > kMaxPageSize || info.size.cy > kMaxPageSize) return;
    Width = std::max<LONG>(0, info.size.cx);
    Height = std::max<LONG>(0, info.size.cy);
}

void TDShowPluginEditor::Open(int mode, HWND parent, int x, int y) {
    TBaseAudioPluginEditor::Open(mode, parent, x, y);
    if (!Page) return;
    Panel.reset();
    Panel = std::make_unique<TDXPanel>(parent, EditorPanelMode());
    Panel->SetBounds(x, y, Width, Height);
    // The page's rectangle is in its parent's coordinates: inside the panel it starts at the
    // panel's corner (the panel itself sits at x, y).
    RECT rect{0, 0, Width, Height};
    HWND pageParent = Panel->Handle();
    IPropertyPage* page = Page;
    HRESULT hr = E_FAIL;
    try {
        hr = GuardedCall([&] { return page->Activate(pageParent, &rect, FALSE); });
    } catch (const std::exception& e) {
        std::string text = std::string("EXCEPTION (opening DX editor): \"") + e.what() + "\"";
        dx_.HostStatusText(text, TStatusKind::Warning);
        dx_.HostLog(text, TLogLine::Trace, 0);
        hr = E_FAIL;
    }
    ResetFpuState();
    if (SUCCEEDED(hr)) {
        GuardedCall([&] { return page->Show(SW_SHOW); });
        Panel->ShowInFront();
        IsOpen = true;
    } else {
        // A page that did not open leaves no empty panel behind in the host's window.
        Panel.reset();
        IsOpen = false;
    }
}

void TDShowPluginEditor::Close() {
    if (!IsOpen) return;
    IsOpen = false;
    if (Page) {
        IPropertyPage* page = Page;
        try {
            GuardedCall([&] {
                page->Deactivate();
                return page->Show(SW_HIDE);
            });
        } catch (const std::exception& e) {
            dx_.HostLog(std::string("EXCEPTION (closing DX editor): ") + e.what(), TLogLine::Trace, 0);
        }
        ResetFpuState();
    }
    Panel.reset();
    TBaseAudioPluginEditor::Close();
}

void TDShowPluginEditor::SetPosition(int x, int y) {
    if (Panel) {
        Panel->SetBounds(x, y, Width, Height);
        return;
    }
    if (!Page) return;
    RECT rect{x, y, x + Width, y + Height};
    IPropertyPage* page = Page;
    GuardedCall([&] { return page->Move(&rect); });
}

HWND TDShowPluginEditor::GetWindowHandle() {
    return Panel ? Panel->Handle() : nullptr;
}

void TDShowPluginEditor::Idle() {
    if (!IsOpen || !Page) return;
    IPropertyPage* page = Page;
    IBaseFilter* filter = dx_.Intf.Filter;
    IUnknown* objects[1] = {filter};
    GuardedCall([&] { return page->SetObjects(filter ? 1 : 0, objects); });
}

} // namespace sidecar::dxhost
