// The plug-in's editor in a window of the test host: sized to the editor and following the
// plug-in's own resizes (audioMasterSizeWindow), as a user's host does; optionally a parameter set
// while it is open and a picture of the window taken once it has drawn.
#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "host/pngfile.h"
#include "host/testhost/testhostinstance.h"
#include "host/windowcapture.h"

namespace sidecar::testhost {

using namespace sidecar::vst2;

namespace {

constexpr char kEditorWindowClass[] = "SidecarTestHostEditor";
// Limits only: a loaded or emulating machine may take seconds to start and show the bridge.
constexpr DWORD kResizeLimitMs = 20000;
constexpr DWORD kPictureLimitMs = 20000;

// Painted with the stock grey brush, so a picture tells the editor's pixels from the window's own.
const char* EditorWindowClass() {
    static const bool registered = [] {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
        windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
        windowClass.lpszClassName = kEditorWindowClass;
        return RegisterClassA(&windowClass) != 0;
    }();
    return registered ? kEditorWindowClass : "STATIC";
}

// The window's inside made width x height; a plug-in's strange sizes are held to a sane range.
void SetClientSize(HWND window, int32_t width, int32_t height) {
    RECT rect{0, 0, std::clamp(width, 1, 8192), std::clamp(height, 1, 8192)};
    AdjustWindowRectEx(&rect, DWORD(GetWindowLongA(window, GWL_STYLE)), FALSE,
                       DWORD(GetWindowLongA(window, GWL_EXSTYLE)));
    SetWindowPos(window, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

} // namespace

void TInstance::EditorSized(int32_t width, int32_t height) {
    ++editorSizings_;
    if (editorWindow_) SetClientSize(editorWindow_, width, height);
}

// The script's parameter changes with the editor open; true once the plug-in has sized its editor
// after them.
bool TInstance::ChangeEditorSize() {
    if (script_.EditorParams.empty()) return true;
    const int32_t before = editorSizings_;
    for (const TParamStep& step : script_.EditorParams) {
        log_.Line("editor set index=%d value=%.6f", step.Index, double(step.Value));
        effect_->setParameter(effect_, step.Index, step.Value);
    }
    const DWORD start = GetTickCount();
    while (editorSizings_ == before && GetTickCount() - start < kResizeLimitMs) {
        ServeMessagesFor(20);
        effect_->dispatcher(effect_, effEditIdle, 0, 0, nullptr, 0.0f);
    }
    if (editorSizings_ != before) return true;
    log_.Line("editor not resized");
    std::fprintf(stderr, "sidecar-testhost: the plug-in did not size its editor after the change\n");
    return false;
}

bool TInstance::ShowEditor() {
    const bool picture = !script_.Screenshot.empty();
    if (!(effect_->flags & effFlagsHasEditor)) {
        log_.Line("editor none");
        if (picture)
            std::fprintf(stderr, "sidecar-testhost: the plug-in has no editor to take a picture of\n");
        return !picture;
    }
    HWND window =
        CreateWindowExA(0, EditorWindowClass(), "sidecar-testhost", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40,
                        800, 600, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    editorWindow_ = window;
    VstIntPtr opened = effect_->dispatcher(effect_, effEditOpen, 0, 0, window, 0.0f);
    ERect* rect = nullptr;
    effect_->dispatcher(effect_, effEditGetRect, 0, 0, &rect, 0.0f);
    log_.Line("editor open=%d width=%d height=%d", int(opened != 0), rect ? rect->right - rect->left : 0,
              rect ? rect->bottom - rect->top : 0);
    if (window && rect) SetClientSize(window, rect->right - rect->left, rect->bottom - rect->top);
    bool ok = true;
    if (!picture) {
        for (int i = 0; i < 10; ++i) {
            ServeHostMessages();
            effect_->dispatcher(effect_, effEditIdle, 0, 0, nullptr, 0.0f);
        }
    } else if (!window) {
        std::fprintf(stderr, "sidecar-testhost: the editor's window cannot be created\n");
        ok = false;
    } else if (ChangeEditorSize()) {
        int width = 0, height = 0;
        std::vector<uint8_t> pixels = SettledClientArea(window, width, height, kPictureLimitMs);
        try {
            WritePng(script_.Screenshot, width, height, pixels);
            log_.Line("screenshot %d x %d", width, height);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "sidecar-testhost: %s\n", e.what());
            ok = false;
        }
    } else {
        ok = false;
    }
    effect_->dispatcher(effect_, effEditClose, 0, 0, nullptr, 0.0f);
    editorWindow_ = nullptr;
    if (window) DestroyWindow(window);
    log_.Line("editor closed");
    return ok;
}

} // namespace sidecar::testhost
