#pragma once
// A TBridgeClient on a message-pumping thread of its own, as the bridge's main thread runs it,
// with a factory that makes test plug-ins.
#include <memory>
#include <string>

#include <windows.h>

#include "bridge/bridgeclient.h"

namespace sidecar {

class TBridgeThread {
public:
    TBridgeThread(const std::string& channelName, HWND hostWindow, TPluginFactory factory);
    ~TBridgeThread();
    TBridgeClient& Client() { return *client_; }

private:
    static DWORD WINAPI ThreadEntry(void* self);
    std::string name_;
    HWND hostWindow_;
    TPluginFactory factory_;
    std::unique_ptr<TBridgeClient> client_;
    HANDLE ready_ = nullptr;
    HANDLE thread_ = nullptr;
    DWORD threadId_ = 0;
};

} // namespace sidecar
