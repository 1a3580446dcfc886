#include "comms/channelwindow.h"

#include <stdexcept>

#include "comms/channellayout.h"
#include "comms/sharedmemoryintf.h"

namespace sidecar {

UINT BridgedPlugCommandMessage() {
    static const UINT message = RegisterWindowMessageA(kChannelMessageName);
    return message;
}

bool TChannelWindowTable::Add(HWND window, TSharedMemoryIntf* channel) {
    std::lock_guard<std::mutex> guard(lock_);
    for (Slot& slot : slots_)
        if (!slot.window) {
            slot = Slot{window, channel};
            return true;
        }
    return false;
}

void TChannelWindowTable::Remove(HWND window) {
    std::lock_guard<std::mutex> guard(lock_);
    for (Slot& slot : slots_)
        if (slot.window == window) slot = Slot{};
}

TSharedMemoryIntf* TChannelWindowTable::Find(HWND window) {
    std::lock_guard<std::mutex> guard(lock_);
    for (Slot& slot : slots_)
        if (slot.window == window) return slot.channel;
    return nullptr;
}

int TChannelWindowTable::Count() {
    std::lock_guard<std::mutex> guard(lock_);
    int count = 0;
    for (Slot& slot : slots_)
        if (slot.window) ++count;
    return count;
}

TChannelWindowTable& ChannelWindows() {
    static TChannelWindowTable table;
    return table;
}

namespace {

LRESULT CALLBACK ChannelWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == BridgedPlugCommandMessage() || message == kLaneRequestMessage) {
        TSharedMemoryIntf* channel = ChannelWindows().Find(window);
        if (!channel) return 0;
        return channel->HandleWindowMessage(message, wParam, lParam);
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void RegisterChannelWindowClass() {
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA existing{};
    if (GetClassInfoA(instance, kChannelWindowClass, &existing)) {
        if (existing.lpfnWndProc == ChannelWindowProc) return;
        UnregisterClassA(kChannelWindowClass, instance);
    }
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = ChannelWindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kChannelWindowClass;
    RegisterClassA(&windowClass);
}

} // namespace

HWND CreateChannelWindow(TSharedMemoryIntf* channel) {
    BridgedPlugCommandMessage();
    RegisterChannelWindowClass();
    HWND window = CreateWindowExA(WS_EX_TOOLWINDOW, kChannelWindowClass, "", WS_POPUP, 0, 0, 0, 0, nullptr,
                                  nullptr, GetModuleHandleA(nullptr), nullptr);
    if (!window) throw std::runtime_error("Cannot create the channel window");
    if (!ChannelWindows().Add(window, channel)) {
        DestroyWindow(window);
        throw std::runtime_error("Too many channels in this process");
    }
    return window;
}

void DestroyChannelWindow(HWND window) {
    if (!window) return;
    ChannelWindows().Remove(window);
    DestroyWindow(window);
}

} // namespace sidecar
