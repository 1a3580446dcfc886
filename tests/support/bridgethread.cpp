#include "tests/support/bridgethread.h"

namespace sidecar {

TBridgeThread::TBridgeThread(const std::string& channelName, HWND hostWindow, TPluginFactory factory)
    : name_(channelName), hostWindow_(hostWindow), factory_(std::move(factory)) {
    ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, ThreadEntry, this, 0, &threadId_);
    WaitForSingleObject(ready_, INFINITE);
}

TBridgeThread::~TBridgeThread() {
    PostThreadMessageA(threadId_, WM_QUIT, 0, 0);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    CloseHandle(ready_);
}

DWORD WINAPI TBridgeThread::ThreadEntry(void* parameter) {
    auto* self = static_cast<TBridgeThread*>(parameter);
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
    self->client_ = std::make_unique<TBridgeClient>(self->name_, self->hostWindow_, self->factory_);
    SetEvent(self->ready_);
    while (GetMessageA(&message, nullptr, 0, 0) > 0)
        DispatchMessageA(&message);
    self->client_.reset();
    return 0;
}

} // namespace sidecar
