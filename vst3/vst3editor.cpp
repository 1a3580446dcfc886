#include "vst3/vst3editor.h"

#include <cstring>

#include "util/fpu.h"
#include "vst3/vst3plugin.h"

namespace sidecar::vst3 {

namespace {

// The guard counter raised for one move or size change made by the editor itself.
struct TCounterRaise {
    int& Count;
    explicit TCounterRaise(int& count) : Count(count) { ++Count; }
    ~TCounterRaise() { --Count; }
};

} // namespace

// --- The frame -------------------------------------------------------------------------------

tresult SIDECAR_VST3_CALL TVST3EditorFrame::queryInterface(const TUID iid, void** obj) {
    return AnswerQuery(iid, obj, IID_IPlugFrame);
}

tresult SIDECAR_VST3_CALL TVST3EditorFrame::resizeView(IPlugView*, ViewRect* newSize) {
    try {
        TVST3Editor* editor = Editor.load();
        if (!editor) return kResultFalse;
        if (!newSize) return kInvalidArgument;
        ViewRect rect;
        std::memcpy(&rect, newSize, sizeof rect);
        return editor->ResizeView(rect);
    } catch (...) {
        // Nothing may unwind into the plug-in's frames.
        return kInternalError;
    }
}

// --- The editor ------------------------------------------------------------------------------

TVST3Editor::TVST3Editor(TVST3Plugin* plugin) : TBaseAudioPluginEditor(plugin), vst3_(*plugin) {
    Frame = new TVST3EditorFrame(this);
    // A view releasing the frame once too often cannot free it under us.
    Frame->Pin(true);
    EditController = plugin->Controller;
    CreateView();
    EditorAvailable = true;
}

TVST3Editor::~TVST3Editor() {
    DetachView();
    Frame->Editor = nullptr;
    Frame->Pin(false);
    Frame->release();
    Frame = nullptr;
    Panel.reset();
}

void TVST3Editor::CreateView() {
    if (View || !EditController || !vst3_.CallObject) return;
    IVST3CallObject* calls = vst3_.CallObject;
    IEditController* controller = EditController;
    IPlugView* view = nullptr;
    try {
        TVST3Plugin::Call([&] { calls->CreateView(controller, "editor", &view); });
        // A view that cannot live on a window of ours is of no use: it goes at once.
        if (view && TVST3Plugin::Call([view] { return view->isPlatformTypeSupported(kPlatformTypeHWND); }) !=
                        kResultOk)
            TVST3Plugin::Release(view);
        if (view) {
            IPlugFrame* frame = Frame;
            TVST3Plugin::Call([view, frame] { return view->setFrame(frame); });
        }
    } catch (const std::exception& e) {
        vst3_.HostLog(std::string("EXCEPTION (creating VST3 view): ") + e.what(), TLogLine::Trace, 0);
        try {
            TVST3Plugin::Release(view);
        } catch (...) {
        }
        view = nullptr;
    }
    View = view;
    ResetFpuState();
}

void TVST3Editor::CreatePanel(HWND parent) {
    Panel.reset();
    Panel = std::make_unique<TVST3Panel>(parent, EditorPanelMode());
    Panel->OnResize = [this] { PanelResized(); };
}

void TVST3Editor::Open(int mode, HWND parent, int left, int top) {
    // Re-opening closes first: a view is never attached twice.
    if (IsOpen) Close();
    CreateView();
    if (!View) {
        EditorAvailable = false;
        return;
    }
    // A parent that is no window is refused here, before the view hears of it.
    CreatePanel(parent);
    TBaseAudioPluginEditor::Open(mode, parent, left, top);
    IPlugView* view = View;
    HWND window = Panel->Handle();
    bool attached = false;
    try {
        TCounterRaise opening(openingDepth_);
        ResetFpuState();
        attached = TVST3Plugin::Call([view, window] { return view->attached(window, kPlatformTypeHWND); }) ==
                   kResultOk;
        if (!attached) {
            // An empty panel would be reported to the host as an open editor.
            Panel.reset();
            TBaseAudioPluginEditor::Close();
            ResetFpuState();
            return;
        }
        ResetFpuState();
        UpdateSize();
    } catch (const TPluginFault&) {
        // The half-made view is left as it is: releasing it would run code the fault left broken.
        View = nullptr;
        vst3_.MarkFaulted();
        Panel.reset();
        TBaseAudioPluginEditor::Close();
        ResetFpuState();
        throw;
    } catch (...) {
        if (attached) {
            try {
                TVST3Plugin::Call([view] { return view->removed(); });
            } catch (...) {
            }
        }
        Panel.reset();
        TBaseAudioPluginEditor::Close();
        ResetFpuState();
        throw;
    }
    {
        TCounterRaise guard(ResizeGuard);
        Panel->SetBounds(left, top, Width, Height);
    }
    Panel->ShowInFront();
    if (!Visible) Panel->SetVisible(false);
    EditorAvailable = true;
    IsOpen = true;
}

void TVST3Editor::Close() {
    if (!IsOpen) return;
    IsOpen = false;
    if (Panel) Panel->SetVisible(false);
    IPlugView* view = View;
    try {
        if (view) TVST3Plugin::Call([view] { return view->removed(); });
    } catch (...) {
        Panel.reset();
        TBaseAudioPluginEditor::Close();
        ResetFpuState();
        throw;
    }
    Panel.reset();
    TBaseAudioPluginEditor::Close();
    ResetFpuState();
}

void TVST3Editor::SetVisible(bool visible) {
    TBaseAudioPluginEditor::SetVisible(visible);
    if (Panel) Panel->SetVisible(visible);
}

void TVST3Editor::SetPosition(int left, int top) {
    if (Panel) {
        TCounterRaise guard(ResizeGuard);
        Panel->SetBounds(left, top, Width, Height);
    }
    UpdateSize();
}

bool TVST3Editor::SizeOf(const ViewRect& rect, int& width, int& height) {
    // In 64 bits: a rectangle from INT32_MIN to INT32_MAX must not wrap into a plausible size.
    int64_t w = int64_t(rect.right) - rect.left;
    int64_t h = int64_t(rect.bottom) - rect.top;
    if (w <= 0 || h <= 0 || w > kMaxEditorSize || h > kMaxEditorSize) return false;
    width = int(w);
    height = int(h);
    return true;
}

void TVST3Editor::UpdateSize() {
    Width = 0;
    Height = 0;
    if (!View) return;
    ViewRect rect{};
    IPlugView* view = View;
    if (TVST3Plugin::Call([view, &rect] { return view->getSize(&rect); }) != kResultOk) return;
    // A reversed or absurd rectangle counts as none: the host is never told such a size.
    int width, height;
    if (!SizeOf(rect, width, height)) return;
    Width = width;
    Height = height;
}

HWND TVST3Editor::GetWindowHandle() {
    return Panel ? Panel->Handle() : nullptr;
}

void TVST3Editor::DetachView() {
    // The plug-in is going: a view that faults on its way out does not keep it.
    try {
        if (IsOpen) Close();
    } catch (const std::exception& e) {
        vst3_.HostLog(std::string("EXCEPTION (closing VST3 view): ") + e.what(), TLogLine::Trace, 0);
    }
    IsOpen = false;
    Panel.reset();
    if (!View) return;
    IPlugView* view = View;
    try {
        TVST3Plugin::Call([view] { return view->setFrame(nullptr); });
        TVST3Plugin::Release(View);
    } catch (const std::exception& e) {
        vst3_.HostLog(std::string("EXCEPTION (releasing VST3 view): ") + e.what(), TLogLine::Trace, 0);
    }
    View = nullptr;
    ResetFpuState();
}

tresult TVST3Editor::ResizeView(const ViewRect& newSize) {
    int width, height;
    if (!SizeOf(newSize, width, height)) return kInvalidArgument;
    TCounterRaise depth(resizeDepth_);
    Width = width;
    Height = height;
    // Not under ResizeGuard: the panel's notice marks the size for the host's next idle.
    if (Panel) Panel->SetBounds(Panel->Left(), Panel->Top(), width, height);
    // A view that asks again from inside onSize gets its size, not another onSize.
    if (View && resizeDepth_ == 1) {
        IPlugView* view = View;
        ViewRect rect = newSize;
        TVST3Plugin::Call([view, &rect] { return view->onSize(&rect); });
    }
    return kResultOk;
}

bool TVST3Editor::Wheel(int delta) {
    if (!View) return false;
    IPlugView* view = View;
    float distance = float(delta) / 120.0f;
    bool handled = TVST3Plugin::Call([view, distance] { return view->onWheel(distance); }) == kResultOk;
    ResetFpuState();
    return handled;
}

void TVST3Editor::PanelResized() {
    // Sizes set while the editor opens reach the host with the open's answer.
    if (ResizeGuard == 0 && openingDepth_ == 0) vst3_.EditorResized = true;
}

} // namespace sidecar::vst3
