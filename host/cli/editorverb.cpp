// sidecar-host editor: the plug-in's editor in a window of this process, sized to the editor and
// following its resizes; with --screenshot a picture of the window is written instead of waiting
// for the user to close it.
#include <algorithm>
#include <windows.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "host/cli/commandline.h"
#include "host/cli/pluginsession.h"
#include "host/cli/verbs.h"
#include "host/pngfile.h"
#include "host/windowcapture.h"

namespace sidecar {

namespace {

const char* const kEditorHelp = "usage: sidecar-host editor PLUGIN [options]\n"
                                "\n"
                                "Opens a window, shows the plug-in's editor in it and follows the editor's\n"
                                "size until the window is closed.\n"
                                "\n"
                                "  --screenshot FILE.png  once the editor has drawn, write a picture of the\n"
                                "                         window's inside to FILE.png and close\n";

constexpr char kWindowClass[] = "SidecarHostEditorWindow";

// The host's window on a thread of its own that serves its messages while the main thread waits
// for the bridge (the bridge's windows in ours send it messages).
class THostEditorWindow {
public:
    explicit THostEditorWindow(const std::string& title) : title_(title) {
        closed_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        thread_ = std::thread([this] { Run(); });
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return started_; });
        if (!window_) throw std::runtime_error("The host window cannot be created");
    }
    ~THostEditorWindow() {
        PostThreadMessageA(threadId_, WM_QUIT, 0, 0);
        thread_.join();
        CloseHandle(closed_);
    }
    HWND Handle() const { return window_; }
    HANDLE Closed() const { return closed_; }

    void SetClientSize(int64_t width, int64_t height) {
        RECT rect{0, 0, LONG(std::min<int64_t>(std::max<int64_t>(width, 100), 8192)),
                  LONG(std::min<int64_t>(std::max<int64_t>(height, 50), 8192))};
        AdjustWindowRectEx(&rect, GetWindowLongA(window_, GWL_STYLE), FALSE,
                           GetWindowLongA(window_, GWL_EXSTYLE));
        SetWindowPos(window_, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_CLOSE) {
            auto* self = reinterpret_cast<THostEditorWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
            if (self) SetEvent(self->closed_);
            return 0; // the main thread closes the editor first, then the window goes
        }
        return DefWindowProcA(window, message, wParam, lParam);
    }

    void Run() {
        MSG message;
        PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = WindowProc;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
        windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
        windowClass.lpszClassName = kWindowClass;
        RegisterClassA(&windowClass);
        HWND window = CreateWindowExA(0, kWindowClass, title_.c_str(),
                                      WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_VISIBLE,
                                      40, 40, 400, 300, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        if (window) SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        {
            std::lock_guard<std::mutex> lock(mutex_);
            window_ = window;
            threadId_ = GetCurrentThreadId();
            started_ = true;
        }
        ready_.notify_all();
        while (GetMessageA(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        if (window_) DestroyWindow(window_);
    }

    std::string title_;
    HANDLE closed_ = nullptr;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable ready_;
    bool started_ = false;
    DWORD threadId_ = 0;
    HWND window_ = nullptr;
};

} // namespace

int RunEditor(const std::vector<std::string>& arguments) {
    TCommandLine commandLine("editor", {{"screenshot", true}}, arguments);
    if (commandLine.Help()) {
        std::printf("%s%s", kEditorHelp, kCommonOptionsHelp);
        return 0;
    }
    TPluginToLoad toLoad = PluginToLoadFromCommandLine(commandLine, 44100, 512, 120.0);
    auto host = StartBridge(commandLine);
    const TPluginDescription& description = host->Load(toLoad);
    if (!description.HasEditor) throw std::runtime_error("The plug-in has no editor");

    THostEditorWindow window(description.DisplayName);
    TEditorInfo info = host->OpenEditor(window.Handle(), 0, 0);
    if (info.Window == 0) throw std::runtime_error("The plug-in's editor did not open");
    window.SetClientSize(info.Width, info.Height);
    std::printf("editor %lld x %lld\n", (long long)info.Width, (long long)info.Height);
    std::fflush(stdout);

    if (commandLine.Has("screenshot")) {
        int width = 0, height = 0;
        std::vector<uint8_t> picture = SettledClientArea(window.Handle(), width, height, 10000);
        WritePng(commandLine.Value("screenshot"), width, height, picture);
        std::printf("screenshot %d x %d\n", width, height);
    } else {
        // Until the user closes the window: resize notices of the bridge resize the window.
        int notices = host->Connection().EditorNotices();
        while (WaitForSingleObject(window.Closed(), 50) == WAIT_TIMEOUT) {
            if (!host->Connection().Connected()) throw std::runtime_error("The bridge has gone");
            int now = host->Connection().EditorNotices();
            if (now == notices) continue;
            notices = now;
            info = host->EditorInfo();
            window.SetClientSize(info.Width, info.Height);
            std::printf("editor %lld x %lld\n", (long long)info.Width, (long long)info.Height);
            std::fflush(stdout);
        }
    }
    host->CloseEditor();
    host->Close();
    return 0;
}

} // namespace sidecar
