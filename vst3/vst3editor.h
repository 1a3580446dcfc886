#pragma once
// TVST3Editor: a VST 3 plug-in's editor. The edit controller creates an IPlugView ("editor", on an
// HWND); the editor attaches it to a TVST3Panel that the bridge places in the host's window and
// answers the view's resize requests through TVST3EditorFrame, our IPlugFrame.
#include <atomic>
#include <memory>

#include "plugmodel/baseaudioplugineditor.h"
#include "plugmodel/editorpanel.h"
#include "vst3/comobject.h"
#include "vst3/vst3abi.h"

namespace sidecar::vst3 {

class TVST3Plugin;
class TVST3Editor;

// Black, no tab stop, in the host's window; it only reports its size changes to its editor.
class TVST3Panel : public TEditorPanel {
public:
    using TEditorPanel::TEditorPanel;
};

class TVST3EditorFrame : public TComObject<IPlugFrame> {
public:
    explicit TVST3EditorFrame(TVST3Editor* editor) : Editor(editor) {}

    tresult SIDECAR_VST3_CALL queryInterface(const TUID iid, void** obj) override;
    tresult SIDECAR_VST3_CALL resizeView(IPlugView* view, ViewRect* newSize) override;

    // Cleared when the editor goes: a view that keeps the frame then only gets kResultFalse.
    std::atomic<TVST3Editor*> Editor;
};

class TVST3Editor : public TBaseAudioPluginEditor {
public:
    explicit TVST3Editor(TVST3Plugin* plugin);
    ~TVST3Editor() override;

    void Open(int mode, HWND parent, int left, int top) override;
    void Close() override;
    void SetVisible(bool visible) override;
    void SetPosition(int left, int top) override;
    void UpdateSize() override;
    HWND GetWindowHandle() override;
    // Releases the view (the plug-in is going).
    void DetachView();

    // IPlugFrame::resizeView, from the view.
    tresult ResizeView(const ViewRect& newSize);
    // onWheel with the wheel's delta in notches (120 a notch); true when the view handled it.
    bool Wheel(int delta);

    // Sizes beyond this are taken for garbage; a screen is smaller.
    static constexpr int kMaxEditorSize = 16384;

    IPlugView* View = nullptr;
    IEditController* EditController = nullptr; // the wrapper's, not counted
    TVST3EditorFrame* Frame = nullptr;
    int ResizeGuard = 0; // main thread only
    std::unique_ptr<TVST3Panel> Panel;

private:
    void CreateView();
    void CreatePanel(HWND parent);
    void PanelResized();
    // Width and height of rect, or false when they are no size a window can have.
    static bool SizeOf(const ViewRect& rect, int& width, int& height);

    TVST3Plugin& vst3_;
    int openingDepth_ = 0; // inside Open: the host learns the size from the open's answer
    int resizeDepth_ = 0;  // resizeView calls in progress (a view may ask again from onSize)
};

} // namespace sidecar::vst3
