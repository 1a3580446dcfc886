#include "host/channelthread.h"

#include <atomic>
#include <exception>
#include <utility>
#include <stdexcept>

#include "util/modulewindowclass.h"
#include "util/textformat.h"

namespace sidecar {

namespace {
constexpr UINT kRunFunctionMessage = WM_APP + 1;
constexpr UINT_PTR kWatchdogTimer = 1;
constexpr const char* kDriverWindowClass = "SidecarHostDriverWindow";

struct WindowThreadCall {
    const std::function<void()>* function;
    std::exception_ptr error;
    HANDLE done;
};

LRESULT CALLBACK DriverWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kRunFunctionMessage) {
        // Exceptions must not unwind through the system's dispatch frames: carry them across.
        auto* call = reinterpret_cast<WindowThreadCall*>(lParam);
        try {
            (*call->function)();
        } catch (...) {
            call->error = std::current_exception();
        }
        SetEvent(call->done);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

TModuleWindowClass& DriverWindowClass() {
    static TModuleWindowClass windowClass(kDriverWindowClass, DriverWindowProc);
    return windowClass;
}
} // namespace

std::string NewChannelName() {
    // Process ids restart with every Wine session: the performance counter keeps names apart.
    static std::atomic<unsigned> counter{0};
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return FormatText("SidecarChannel_%lu_%u_%llx", GetCurrentProcessId(), ++counter,
                      (unsigned long long)now.QuadPart);
}

TChannelThread::TChannelThread(const std::string& name, TCommandEvent onCommand, TLogEvent onLog,
                               HWND remoteWindow, TAudioLaneGroup* audioLanes)
    : name_(name), remoteWindow_(remoteWindow), audioLanes_(audioLanes), onCommand_(std::move(onCommand)),
      onLog_(std::move(onLog)) {
    ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    hello_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, ThreadEntry, this, 0, &threadId_);
    if (!thread_) throw std::runtime_error("Cannot start the channel thread");
    WaitForSingleObject(ready_, INFINITE);
    if (!channel_) {
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        CloseHandle(ready_);
        CloseHandle(hello_);
        throw std::runtime_error("Cannot open the channel: " + startError_);
    }
}

TChannelThread::~TChannelThread() {
    PostThreadMessageA(threadId_, WM_QUIT, 0, 0);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    CloseHandle(ready_);
    CloseHandle(hello_);
}

bool TChannelThread::WaitForClient(DWORD timeoutMs) {
    return WaitForSingleObject(hello_, timeoutMs) == WAIT_OBJECT_0;
}

void TChannelThread::SetWatchdog(bool enabled, uint32_t idleTimeoutMs) {
    RunOnWindowThread([&] {
        channel_->IdleTimeout = idleTimeoutMs;
        if (ChannelHeader* header = channel_->Header()) header->WatchdogEnabled = enabled ? 1 : 0;
        if (enabled)
            SetTimer(window_, kWatchdogTimer, 1000, nullptr);
        else
            KillTimer(window_, kWatchdogTimer);
    });
}

void TChannelThread::RunOnWindowThread(const std::function<void()>& function) {
    if (GetCurrentThreadId() == threadId_) {
        function();
        return;
    }
    // Posted, not sent: the function runs from the message loop, outside any sent message, as the
    // window thread's own work does.
    WindowThreadCall call{&function, nullptr, CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    if (PostMessageA(window_, kRunFunctionMessage, 0, reinterpret_cast<LPARAM>(&call)))
        WaitForSingleObject(call.done, INFINITE);
    CloseHandle(call.done);
    if (call.error) std::rethrow_exception(call.error);
}

void TChannelThread::Vanish() {
    RunOnWindowThread([&] {
        channel_->Connected = false;
        channel_.reset();
    });
}

DWORD WINAPI TChannelThread::ThreadEntry(void* self) {
    static_cast<TChannelThread*>(self)->Run();
    return 0;
}

void TChannelThread::Run() {
    // A plain message window of our own carries function calls and the watchdog timer.
    window_ = DriverWindowClass().Create(0, 0, HWND_MESSAGE);
    TChannelEvents events;
    events.OnLog = onLog_;
    events.AudioLanes = audioLanes_;
    events.OnCommand = [this](TSharedMemoryIntf& sender, TChannelCommand& command) -> int32_t {
        int32_t result = onCommand_ ? onCommand_(sender, command) : 0;
        // Only after the owner's handler has seen the hello: a waiter may read what it recorded.
        if (command.Command == CtlClientHello) SetEvent(hello_);
        return result;
    };
    try {
        if (!window_) throw std::runtime_error("no message window");
        channel_ = std::make_unique<TSharedMemoryIntf>(name_, std::move(events), remoteWindow_);
    } catch (const std::exception& e) {
        startError_ = e.what();
    }
    SetEvent(ready_);
    if (!channel_) {
        DriverWindowClass().Destroy(window_);
        return;
    }

    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (message.hwnd == window_ && message.message == WM_TIMER && message.wParam == kWatchdogTimer) {
            if (channel_) channel_->CheckConnection();
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    channel_.reset();
    DriverWindowClass().Destroy(window_);
}

} // namespace sidecar
