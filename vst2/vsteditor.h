#pragma once
// TVSTPluginEditor: a VST 2 plug-in's editor, opened inside a TVSTPanel that the bridge places in
// the host's window. The editor operations become effEditOpen, effEditClose, effEditGetRect,
// effEditIdle and effSetViewPosition.
#include <memory>

#include "plugmodel/baseaudioplugineditor.h"
#include "plugmodel/editorpanel.h"

namespace sidecar::vst2 {

class TVSTPlugin;

// Black, no tab stop, in the host's window; it only reports its size changes to its editor.
class TVSTPanel : public TEditorPanel {
public:
    using TEditorPanel::TEditorPanel;
};

class TVSTPluginEditor : public TBaseAudioPluginEditor {
public:
    explicit TVSTPluginEditor(TVSTPlugin* plugin);
    ~TVSTPluginEditor() override;

    void Open(int mode, HWND parent, int left, int top) override;
    void Close() override;
    void SetVisible(bool visible) override;
    void SetPosition(int x, int y) override;
    void UpdateSize() override;
    HWND GetWindowHandle() override;
    void Idle() override;

    // audioMasterSizeWindow: the plug-in sized its editor itself. False for a size out of range.
    bool PluginResized(int width, int height);
    // Option 7: a window of the editor holding the keyboard focus gives it to the host window.
    void FixFocus();

    // Sizes beyond this are taken for garbage; a screen is smaller.
    static constexpr int kMaxEditorSize = 16384;

    std::unique_ptr<TVSTPanel> Panel;
    int ResizeGuard = 0; // main thread only

private:
    void CreatePanel(HWND parent);
    void DestroyPanel();
    void PanelResized();

    TVSTPlugin& vst_;
};

} // namespace sidecar::vst2
