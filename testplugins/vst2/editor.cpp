// A stereo pass-through with an editor a test can recognise in a picture: a green field (32, 192,
// 64) with a red square (224, 32, 32) from (20, 20) to (120, 120), drawn with GDI. It opens at
// 400 x 300; setting parameter 0 to 0.5 or more makes it 500 x 350, below 0.5 400 x 300 again,
// and the editor asks its host for the new size through audioMasterSizeWindow.
#include <windows.h>

#include "testplugins/vst2/testpluginsupport.h"

using namespace sidecar::testplugins;

namespace {

constexpr COLORREF kField = RGB(32, 192, 64);
constexpr COLORREF kSquare = RGB(224, 32, 32);
constexpr char kViewClass[] = "SidecarTestEditorView";

// With SIDECAR_EDITOR_SENDS set, the editor sends a message to the top window it sits in as it
// opens (as editors do to find their host's frame), and waits for the answer: the host's window
// thread must serve it while the host waits for the open to finish.
void TellTheTopWindow(HWND view) {
    char setting[8] = "";
    if (!view || GetEnvironmentVariableA("SIDECAR_EDITOR_SENDS", setting, sizeof setting) == 0) return;
    HWND top = GetAncestor(view, GA_ROOTOWNER);
    if (top) SendMessageA(top, WM_NULL, 0, 0);
}

struct TEditorPlugin {
    AEffect Effect;
    audioMasterCallback Host = nullptr;
    float Size = 0.0f;
    bool Large = false;
    HWND View = nullptr;
    ERect Rect{};
};

ERect RectOf(bool large) {
    return ERect{0, 0, int16_t(large ? 350 : 300), int16_t(large ? 500 : 400)};
}

LRESULT CALLBACK ViewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_ERASEBKGND) return 1;
    if (message != WM_PAINT) return DefWindowProcA(window, message, wParam, lParam);
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT client;
    GetClientRect(window, &client);
    HBRUSH field = CreateSolidBrush(kField);
    HBRUSH square = CreateSolidBrush(kSquare);
    FillRect(dc, &client, field);
    RECT box{20, 20, 120, 120};
    FillRect(dc, &box, square);
    DeleteObject(field);
    DeleteObject(square);
    EndPaint(window, &paint);
    return 0;
}

void OpenView(TEditorPlugin& p, HWND parent) {
    static ATOM registered = [] {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = ViewProc;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = kViewClass;
        return RegisterClassA(&windowClass);
    }();
    if (!registered || !parent) return;
    ERect rect = RectOf(p.Large);
    p.View = CreateWindowExA(0, kViewClass, "", WS_CHILD | WS_VISIBLE, 0, 0, rect.right, rect.bottom, parent,
                             nullptr, GetModuleHandleA(nullptr), nullptr);
}

void Resize(TEditorPlugin& p, bool large) {
    if (large == p.Large) return;
    p.Large = large;
    if (!p.View) return;
    ERect rect = RectOf(large);
    SetWindowPos(p.View, nullptr, 0, 0, rect.right, rect.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    p.Host(&p.Effect, audioMasterSizeWindow, rect.right, rect.bottom, nullptr, 0.0f);
}

TEditorPlugin* Of(AEffect* effect) {
    return reinterpret_cast<TEditorPlugin*>(effect);
}

VstIntPtr __cdecl Dispatcher(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr, void* ptr, float) {
    TEditorPlugin& p = *Of(effect);
    switch (opcode) {
    case effClose:
        if (p.View) DestroyWindow(p.View);
        delete &p;
        return 1;
    case effEditGetRect:
        if (!ptr) return 0;
        p.Rect = RectOf(p.Large);
        *static_cast<ERect**>(ptr) = &p.Rect;
        return 1;
    case effEditOpen:
        OpenView(p, static_cast<HWND>(ptr));
        TellTheTopWindow(p.View);
        return p.View ? 1 : 0;
    case effEditClose:
        if (p.View) DestroyWindow(p.View);
        p.View = nullptr;
        return 1;
    case effGetParamName:
        CopyText(ptr, 32, index == 0 ? "Size" : "");
        return 0;
    case effGetEffectName:
        CopyText(ptr, 64, "Sidecar Editor");
        return 1;
    case effGetVendorString:
        CopyText(ptr, 64, "Sidecar Tests");
        return 1;
    case effGetVstVersion:
        return 2400;
    default:
        return 0;
    }
}

void __cdecl SetParameter(AEffect* effect, int32_t index, float value) {
    TEditorPlugin& p = *Of(effect);
    if (index != 0) return;
    p.Size = value;
    Resize(p, value >= 0.5f);
}

float __cdecl GetParameter(AEffect* effect, int32_t index) {
    return index == 0 ? Of(effect)->Size : 0.0f;
}

void __cdecl ProcessReplacing(AEffect*, float** inputs, float** outputs, int32_t frames) {
    for (int c = 0; c < 2; ++c)
        for (int32_t i = 0; i < frames; ++i)
            outputs[c][i] = inputs[c][i];
}

} // namespace

SIDECAR_VST2_EXPORT AEffect* VstPluginMain(audioMasterCallback host) {
    auto* p = new TEditorPlugin;
    InitEffect(p->Effect, Dispatcher, FourCC("SdEd"), 2, 2);
    p->Effect.numParams = 1;
    p->Effect.flags = effFlagsCanReplacing | effFlagsHasEditor;
    p->Effect.setParameter = SetParameter;
    p->Effect.getParameter = GetParameter;
    p->Effect.processReplacing = ProcessReplacing;
    p->Host = host;
    return &p->Effect;
}
