#include "vst2/vsteditor.h"

#include "util/faultguard.h"
#include "vst2/vstplugin.h"

namespace sidecar::vst2 {

namespace {

// The guard counter raised for one move or size change made by the editor itself.
struct TResizeGuard {
    int& Count;
    explicit TResizeGuard(int& count) : Count(count) { ++Count; }
    ~TResizeGuard() { --Count; }
};

bool SaneSize(int width, int height) {
    return width > 0 && height > 0 && width <= TVSTPluginEditor::kMaxEditorSize &&
           height <= TVSTPluginEditor::kMaxEditorSize;
}

} // namespace

TVSTPluginEditor::TVSTPluginEditor(TVSTPlugin* plugin) : TBaseAudioPluginEditor(plugin), vst_(*plugin) {
    Name = "Default";
    EditorAvailable = plugin->Effect && (plugin->Effect->flags & effFlagsHasEditor);
}

TVSTPluginEditor::~TVSTPluginEditor() {
    try {
        if (IsOpen) Close();
    } catch (...) {
        // A plug-in faulting in effEditClose does not keep its window alive.
    }
    DestroyPanel();
}

void TVSTPluginEditor::CreatePanel(HWND parent) {
    DestroyPanel();
    Panel = std::make_unique<TVSTPanel>(parent, EditorPanelMode());
    Panel->OnResize = [this] { PanelResized(); };
}

void TVSTPluginEditor::DestroyPanel() {
    Panel.reset();
}

void TVSTPluginEditor::Open(int mode, HWND parent, int left, int top) {
    TBaseAudioPluginEditor::Open(mode, parent, left, top);
    if (IsOpen || !vst_.Effect) return;
    CreatePanel(parent);
    HWND window = Panel->Handle();
    if (!(vst_.Effect->flags & effFlagsHasEditor)) return;
    try {
        vst_.Dispatch(effEditOpen, 0, 0, window);
        UpdateSize();
    } catch (...) {
        // The plug-in's half-built editor goes with the panel; the fault is reported by the caller.
        EditorAvailable = false;
        DestroyPanel();
        throw;
    }
    if (Width != 0 && Height != 0) {
        {
            TResizeGuard guard(ResizeGuard);
            Panel->SetBounds(left, top, Width, Height);
        }
        Panel->ShowInFront();
        if (!Visible) Panel->SetVisible(false);
        EditorAvailable = true;
        IsOpen = true;
        vst_.Dispatch(effSetEditKnobMode, 0, 2);
    } else {
        EditorAvailable = false;
        IsOpen = false;
        DestroyPanel();
    }
}

void TVSTPluginEditor::Close() {
    if (!IsOpen) return;
    IsOpen = false;
    if (!vst_.Effect) return;
    if (Panel) Panel->SetVisible(false);
    try {
        vst_.Dispatch(effEditClose);
    } catch (...) {
        DestroyPanel();
        TBaseAudioPluginEditor::Close();
        throw;
    }
    DestroyPanel();
    TBaseAudioPluginEditor::Close();
}

void TVSTPluginEditor::SetVisible(bool visible) {
    TBaseAudioPluginEditor::SetVisible(visible);
    if (Panel) Panel->SetVisible(visible);
}

void TVSTPluginEditor::SetPosition(int x, int y) {
    if (Panel) {
        TResizeGuard guard(ResizeGuard);
        Panel->SetBounds(x, y, Width, Height);
    } else if (vst_.Effect) {
        vst_.Dispatch(effSetViewPosition, x, y);
    }
    UpdateSize();
}

void TVSTPluginEditor::UpdateSize() {
    Width = 0;
    Height = 0;
    if (!vst_.Effect) return;
    ERect* rect = nullptr;
    vst_.Dispatch(effEditGetRect, 0, 0, &rect);
    if (!rect) return;
    // The record is the plug-in's: a pointer into nowhere faults here, inside the guard.
    ERect copy = GuardedCall([rect] { return *rect; });
    int width = int(copy.right) - int(copy.left);
    int height = int(copy.bottom) - int(copy.top);
    // A reversed or absurd rectangle counts as no rectangle: the host is never told such a size.
    if (!SaneSize(width, height)) return;
    Width = width;
    Height = height;
}

HWND TVSTPluginEditor::GetWindowHandle() {
    return Panel ? Panel->Handle() : nullptr;
}

void TVSTPluginEditor::Idle() {
    if (IsOpen && vst_.GetOption(kOptionEditorRefresh)) vst_.Dispatch(effEditIdle);
}

bool TVSTPluginEditor::PluginResized(int width, int height) {
    if (!SaneSize(width, height)) return false;
    Width = width;
    Height = height;
    if (Panel) {
        TResizeGuard guard(ResizeGuard);
        Panel->SetBounds(Panel->Left(), Panel->Top(), width, height);
    }
    return true;
}

void TVSTPluginEditor::FixFocus() {
    if (!vst_.GetOption(kOptionFocusFix) || !IsOpen || !Panel) return;
    Panel->ReturnFocusToHost();
}

void TVSTPluginEditor::PanelResized() {
    if (ResizeGuard == 0) vst_.EditorSizeCheck = true;
}

} // namespace sidecar::vst2
