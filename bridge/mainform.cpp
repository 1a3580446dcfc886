#include "bridge/mainform.h"

#include "plugmodel/editorpanel.h"
#include "util/fpu.h"

namespace sidecar {

namespace {
constexpr const char* kMainFormClass = "SidecarMainForm";
constexpr UINT_PTR kTimerId = 1;

std::string ProgramFolder() {
    char path[MAX_PATH * 4];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string text(path, length < sizeof path ? length : 0);
    size_t slash = text.find_last_of('\\');
    return slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
}
} // namespace

void ShowStandaloneError() {
    MessageBoxA(nullptr, kStandaloneMessage, "Sidecar32", MB_OK | MB_ICONERROR);
}

TMainForm::TMainForm() {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kMainFormClass;
    RegisterClassA(&windowClass);
    // Never shown: a tool window keeps it off the task bar should anything show it.
    window_ = CreateWindowExA(WS_EX_TOOLWINDOW, kMainFormClass, "MainForm", WS_POPUP, 544, 246, 400, 300,
                              nullptr, nullptr, GetModuleHandleA(nullptr), this);
}

TMainForm::~TMainForm() {
    FormDestroy();
    if (window_) DestroyWindow(window_);
}

bool TMainForm::FormCreate(const std::vector<std::string>& arguments) {
    TBridgeCommandLine commandLine = ScanCommandLine(arguments);
    if (!commandLine.Valid() || !window_) return false;
    TEditorPanelMode editorMode;
    if (EditorPanelModeFromText(commandLine.EditorMode, editorMode)) ForceEditorPanelMode(editorMode);
    DummyFactoryPath = ProgramFolder() + "dummyfactory32.dll";
    client_ = std::make_unique<TBridgeClient>(commandLine.Name,
                                              reinterpret_cast<HWND>(intptr_t(commandLine.Handle)));
    client_->OnDisconnected = [this] { Disconnected(); };
    watchdog_ = std::make_unique<TBridgeWatchdog>(client_->Channel(),
                                                  reinterpret_cast<HWND>(intptr_t(commandLine.Handle)));
    SetTimer(window_, kTimerId, kTimerInterval, nullptr);
    timerEnabled_ = true;
    SetPriorityClass(GetCurrentProcess(), ABOVE_NORMAL_PRIORITY_CLASS);
    return true;
}

void TMainForm::FormDestroy() {
    if (timerEnabled_) KillTimer(window_, kTimerId);
    timerEnabled_ = false;
    if (watchdog_) watchdog_->BeginClose();
    client_.reset();
    watchdog_.reset();
}

int TMainForm::Run() {
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
        if (closeRequested_) BridgeClosed();
    }
    return 0;
}

void TMainForm::TimerTimer() {
    if (client_ && !closeRequested_) client_->Tick();
}

// Called from inside the channel's handling of the host-gone notice, on the main thread or on the
// watchdog's: the client must not be freed here, only once the posted message arrives.
void TMainForm::Disconnected() {
    PostMessageA(window_, WM_BRIDGE_CLOSED, 0, 0);
}

void TMainForm::BridgeClosed() {
    closeRequested_ = false;
    if (timerEnabled_) KillTimer(window_, kTimerId);
    timerEnabled_ = false;
    // Bounded from here on: a plug-in that hangs its own unloading does not keep the process.
    if (watchdog_) watchdog_->BeginClose();
    client_.reset();
    PostQuitMessage(0);
}

LRESULT CALLBACK TMainForm::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* form = reinterpret_cast<TMainForm*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (form) {
        switch (message) {
        case WM_TIMER:
            if (wParam == kTimerId) {
                form->TimerTimer();
                return 0;
            }
            break;
        case WM_BRIDGE_CLOSED:
            form->closeRequested_ = true;
            return 0;
        default:
            break;
        }
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace sidecar
