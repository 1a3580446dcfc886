#pragma once
// The window a plug-in's editor lives in, inside a window of the host process. Embedded, it is a
// child of the host's window. Floating, it is a top-level window of the bridge that the host's
// window owns, kept over the host's area by a 50 ms timer of its own: Wine 8 draws nothing of a
// child window whose parent belongs to another process, but draws an owned top-level window.
// Either way the host sees the same handle, bounds and size reports.
#include <windows.h>

#include <functional>
#include <string>

namespace sidecar {

enum class TEditorPanelMode { Embedded, Floating };

// True inside Wine (ntdll exports wine_get_version there).
bool RunningUnderWine();
// SIDECAR_EDITOR_MODE ("floating" or "embedded") or the bridge's switch decide; otherwise floating
// under Wine and embedded on Windows.
TEditorPanelMode EditorPanelMode();
void ForceEditorPanelMode(TEditorPanelMode mode);
// "floating" or "embedded"; false for any other text.
bool EditorPanelModeFromText(const std::string& text, TEditorPanelMode& mode);

class TEditorPanel {
public:
    // Raises when hostWindow is not a window: the editor command then fails cleanly.
    TEditorPanel(HWND hostWindow, TEditorPanelMode mode);
    virtual ~TEditorPanel();
    TEditorPanel(const TEditorPanel&) = delete;
    TEditorPanel& operator=(const TEditorPanel&) = delete;

    HWND Handle() const { return window_; }
    HWND HostWindow() const { return hostWindow_; }
    TEditorPanelMode Mode() const { return mode_; }

    // Bounds in the host window's client coordinates, in both modes; posted when called from a
    // thread other than the panel's.
    void SetBounds(int left, int top, int width, int height);
    int Left() const { return left_; }
    int Top() const { return top_; }
    // The window's current client size.
    SIZE ClientSize() const;
    // Shows the panel above its siblings; SetVisible(false) hides it until shown again.
    void ShowInFront();
    void SetVisible(bool visible);
    bool IsShown() const { return visible_; }
    // Gives the focus back to the host window when a window inside the panel holds it.
    void ReturnFocusToHost();
    // Floating: moves over the host's area again, hidden while the host window is minimised,
    // hidden or gone. The panel's own timer calls this every 50 ms.
    void FollowHostWindow();

    // Called on every size change of the panel window, whoever made it.
    std::function<void()> OnResize;

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
    HWND window_ = nullptr;
    HWND hostWindow_ = nullptr;
    TEditorPanelMode mode_;
    int left_ = 0;
    int top_ = 0;
    bool visible_ = false;
    POINT lastScreen_{LONG_MIN, LONG_MIN};
};

} // namespace sidecar
