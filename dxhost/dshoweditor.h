#pragma once
// A DirectX plug-in's editors: one COM property page each (the filter's ISpecifyPropertyPages),
// shown in a TDXPanel that the bridge places in the host's window. The page talks back through a
// TDShowPropertyPageSite, which supports nothing: pages act on the filter directly.
#include <windows.h>

#include <ocidl.h>

#include <atomic>
#include <memory>

#include "plugmodel/baseaudioplugineditor.h"
#include "plugmodel/editorpanel.h"

namespace sidecar::dxhost {

class TDShowPlugin;
class TDShowPluginEditor;

class TDXPanel : public TEditorPanel {
public:
    using TEditorPanel::TEditorPanel;
};

class TDShowPropertyPageSite : public IPropertyPageSite {
public:
    explicit TDShowPropertyPageSite(TDShowPluginEditor* editor) : Editor(editor) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP OnStatusChange(DWORD flags) override;
    STDMETHODIMP GetLocaleID(LCID* locale) override;
    STDMETHODIMP GetPageContainer(IUnknown** container) override;
    STDMETHODIMP TranslateAccelerator(MSG* message) override;

    // Cleared by the editor when it goes; the page may keep the site longer.
    std::atomic<TDShowPluginEditor*> Editor;

private:
    virtual ~TDShowPropertyPageSite() = default;
    std::atomic<long> count_{1};
};

class TDShowPluginEditor : public TBaseAudioPluginEditor {
public:
    TDShowPluginEditor(TDShowPlugin* plugin, const CLSID& pageClass);
    ~TDShowPluginEditor() override;

    void Open(int mode, HWND parent, int x, int y) override;
    void Close() override;
    void SetPosition(int x, int y) override;
    void UpdateSize() override;
    HWND GetWindowHandle() override;
    void Idle() override;

    // Sizes beyond this are taken for garbage.
    static constexpr int kMaxPageSize = 16384;

    IPropertyPage* Page = nullptr;
    TDShowPropertyPageSite* Site = nullptr;
    std::unique_ptr<TDXPanel> Panel;

private:
    TDShowPlugin& dx_;
};

} // namespace sidecar::dxhost
