#include "comms/channelwindow.h"

#include <stdexcept>

#include "comms/channellayout.h"
#include "comms/sharedmemoryintf.h"
#include "util/modulewindowclass.h"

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

// The class belongs to the module that holds this code: inside a DLL loaded in several copies,
// each copy's windows run its own procedure with its own table.
TModuleWindowClass& ChannelWindowClass() {
    static TModuleWindowClass windowClass(kChannelWindowClass, ChannelWindowProc);
    return windowClass;
}

} // namespace

HWND CreateChannelWindow(TSharedMemoryIntf* channel) {
    BridgedPlugCommandMessage();
    HWND window = ChannelWindowClass().Create(WS_EX_TOOLWINDOW, WS_POPUP, nullptr);
    if (!window) throw std::runtime_error("Cannot create the channel window");
    if (!ChannelWindows().Add(window, channel)) {
        ChannelWindowClass().Destroy(window);
        throw std::runtime_error("Too many channels in this process");
    }
    return window;
}

void DestroyChannelWindow(HWND window) {
    if (!window) return;
    ChannelWindows().Remove(window);
    ChannelWindowClass().Destroy(window);
}

} // namespace sidecar
