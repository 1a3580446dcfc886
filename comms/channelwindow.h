#pragma once
// Process-wide parts of the channel: the registered message, the hidden window class and the
// table that maps a channel window to its channel.
#include <mutex>

#include <windows.h>

namespace sidecar {

class TSharedMemoryIntf;

UINT BridgedPlugCommandMessage();

class TChannelWindowTable {
public:
    static constexpr int kCapacity = 2048;
    // False when every slot is taken.
    bool Add(HWND window, TSharedMemoryIntf* channel);
    void Remove(HWND window);
    TSharedMemoryIntf* Find(HWND window);
    int Count();

private:
    struct Slot {
        HWND window = nullptr;
        TSharedMemoryIntf* channel = nullptr;
    };
    std::mutex lock_;
    Slot slots_[kCapacity];
};

TChannelWindowTable& ChannelWindows();

// A hidden tool window of class "BridgedPlugShareWindow" recorded in the table for the channel;
// raises when the window cannot be created or the table is full.
HWND CreateChannelWindow(TSharedMemoryIntf* channel);
void DestroyChannelWindow(HWND window);

} // namespace sidecar
