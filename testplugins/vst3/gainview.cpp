// The gain module's view, drawn with GDI: a purple field (160, 48, 176) with a cyan square
// (32, 208, 224) from (20, 20) to (120, 120) and an orange block (240, 128, 32) filling the last 20
// pixels of both edges, so that a picture shows whether the whole view is there. It is 360 x 240;
// a click into it asks the host for 480 x 320 (the next click for 360 x 240 again) through
// IPlugFrame::resizeView, and its window takes a size only when the host answers with onSize.
#include "testplugins/vst3/gainview.h"

#include <windows.h>

namespace sidecar::testplugins::vst3 {

namespace {

// Paint uses these three brush colours.
constexpr COLORREF kField = RGB(160, 48, 176);
constexpr COLORREF kSquare = RGB(32, 208, 224);
constexpr COLORREF kCorner = RGB(240, 128, 32);
constexpr char kViewClass[] = "SidecarTestVst3View";
// This is the width of the right and bottom strips. At 360 x 240 the strips are {340,0,360,240}
// and {0,220,360,240}.
constexpr int kCornerSize = 20;

// These are the only two sizes the view asks for.
ViewRect SizeOf(bool large) {
    return large ? ViewRect{0, 0, 480, 320} : ViewRect{0, 0, 360, 240};
}

// Passing an address inside this module gives the module's own handle rather than the host
// executable's. UNCHANGED_REFCOUNT means no FreeLibrary is owed.
HINSTANCE ThisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&SizeOf), &module);
    return module;
}

void Paint(HWND window) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT client;
    GetClientRect(window, &client);
    // The brushes are made for each paint and deleted before EndPaint.
    HBRUSH field = CreateSolidBrush(kField);
    HBRUSH square = CreateSolidBrush(kSquare);
    HBRUSH corner = CreateSolidBrush(kCorner);
    FillRect(dc, &client, field);
    RECT box{20, 20, 120, 120};
    FillRect(dc, &box, square);
    // The strips are computed from the current client rectangle, so they follow the window after
    // onSize.
    RECT right{client.right - kCornerSize, 0, client.right, client.bottom};
    RECT bottom{0, client.bottom - kCornerSize, client.right, client.bottom};
    FillRect(dc, &right, corner);
    FillRect(dc, &bottom, corner);
    DeleteObject(field);
    DeleteObject(square);
    DeleteObject(corner);
    EndPaint(window, &paint);
}

class TGainView : public TObject<IPlugView> {
public:
    // The creation count is kept in the module-wide probe, and the view starts at 360 x 240 from
    // size_.
    explicit TGainView(void (*beforeAttach)()) : beforeAttach_(beforeAttach) { ++Probe().ViewsCreated; }
    // If the view is still attached, destroying it removes the window and counts a removal.
    ~TGainView() override { removed(); }

    tresult SIDECAR_VST3_CALL isPlatformTypeSupported(FIDString type) override {
        return type && std::strcmp(type, kPlatformTypeHWND) == 0 ? kResultOk : kResultFalse;
    }
    tresult SIDECAR_VST3_CALL attached(void* parent, FIDString type) override {
        // A second attach while a window exists is refused, and the hook does not run again.
        if (!parent || isPlatformTypeSupported(type) != kResultOk || window_) return kResultFalse;
        // The hook runs before the class is registered or a window exists, so a fault here leaves
        // nothing to tidy.
        if (beforeAttach_) beforeAttach_();
        if (!RegisterViewClass()) return kResultFalse;
        window_ =
            CreateWindowExA(0, kViewClass, "", WS_CHILD | WS_VISIBLE, 0, 0, size_.right - size_.left,
                            size_.bottom - size_.top, static_cast<HWND>(parent), nullptr, ThisModule(), this);
        if (!window_) return kResultFalse;
        ++Probe().ViewAttached;
        ReportWindowSize();
        return kResultOk;
    }
    tresult SIDECAR_VST3_CALL removed() override {
        // When no window exists, the call does nothing and returns kResultFalse, which is what the
        // destructor relies on after an earlier removal.
        if (!window_) return kResultFalse;
        // The stored pointer is cleared first, so messages sent during DestroyWindow find no view.
        SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
        window_ = nullptr;
        ++Probe().ViewRemoved;
        // A class registered by a module outlives it: it goes with the last window.
        UnregisterClassA(kViewClass, ThisModule());
        return kResultOk;
    }
    tresult SIDECAR_VST3_CALL onWheel(float distance) override {
        Probe().LastWheel = distance;
        return kResultOk;
    }
    tresult SIDECAR_VST3_CALL onKeyDown(TChar, int16_t, int16_t) override { return kResultFalse; }
    tresult SIDECAR_VST3_CALL onKeyUp(TChar, int16_t, int16_t) override { return kResultFalse; }
    // This reports size_, which changes only in onSize, not when Toggle asks for a new size.
    tresult SIDECAR_VST3_CALL getSize(ViewRect* size) override {
        if (!size) return kInvalidArgument;
        *size = size_;
        return kResultOk;
    }
    tresult SIDECAR_VST3_CALL onSize(ViewRect* newSize) override {
        if (!newSize) return kInvalidArgument;
        ++Probe().ViewOnSize;
        // The host's rectangle is taken as given; only its width and height are used for the
        // window.
        size_ = *newSize;
        if (window_)
            SetWindowPos(window_, nullptr, 0, 0, size_.right - size_.left, size_.bottom - size_.top,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        ReportWindowSize();
        return kResultOk;
    }
    tresult SIDECAR_VST3_CALL onFocus(TBool) override { return kResultOk; }
    tresult SIDECAR_VST3_CALL setFrame(IPlugFrame* frame) override {
        ++Probe().ViewFramesSet;
        frame_ = frame; // not counted, as published views keep it
        return kResultOk;
    }
    // The view declares itself not resizable, while checkSizeConstraint accepts any rectangle.
    tresult SIDECAR_VST3_CALL canResize() override { return kResultFalse; }
    tresult SIDECAR_VST3_CALL checkSizeConstraint(ViewRect*) override { return kResultOk; }

    // A click: the other size, asked of the host.
    void Toggle() {
        // large_ flips even without a frame, so the next request asks for the other size. The
        // window keeps its size until onSize arrives.
        large_ = !large_;
        ViewRect wanted = SizeOf(large_);
        if (frame_) frame_->resizeView(this, &wanted);
    }

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        // Messages that arrive before WM_NCCREATE find no pointer, so view is null for them.
        if (message == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
            SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* view = reinterpret_cast<TGainView*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        switch (message) {
        case WM_ERASEBKGND:
            // The background counts as erased because Paint covers the whole client area.
            return 1;
        case WM_PAINT:
            Paint(window);
            return 0;
        case WM_LBUTTONDOWN:
            if (view) view->Toggle();
            return 0;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
        }
    }

private:
    static bool RegisterViewClass() {
        WNDCLASSA existing;
        // A class left registered by an earlier view is reused.
        if (GetClassInfoA(ThisModule(), kViewClass, &existing)) return true;
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = WindowProc;
        windowClass.hInstance = ThisModule();
        windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
        windowClass.lpszClassName = kViewClass;
        return RegisterClassA(&windowClass) != 0;
    }
    // The probe records the client size the window actually has, not the size requested.
    void ReportWindowSize() {
        RECT rect{};
        GetClientRect(window_, &rect);
        Probe().ViewWidth = rect.right;
        Probe().ViewHeight = rect.bottom;
    }

    // This may be null; attached then skips the hook.
    void (*beforeAttach_)();
    HWND window_ = nullptr;
    IPlugFrame* frame_ = nullptr;
    ViewRect size_ = SizeOf(false);
    bool large_ = false;
};

} // namespace

IPlugView* CreateGainView(void (*beforeAttach)()) {
    return new TGainView(beforeAttach);
}

} // namespace sidecar::testplugins::vst3
