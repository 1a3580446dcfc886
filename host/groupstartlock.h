#pragma once
// The start mutex of a bridge group (comms/groupblock.h), held by a host while it looks for the
// group's bridge, asks it to take a channel or starts it, until that channel's hello. Hosts that
// want the same group at once take turns, so the second finds the process the first started.
#include <string>

#include <windows.h>

namespace sidecar {

class TGroupStartLock {
public:
    // Raises TBridgeError when the mutex cannot be had within timeoutMs.
    TGroupStartLock(const std::string& group, DWORD timeoutMs);
    ~TGroupStartLock();
    TGroupStartLock(const TGroupStartLock&) = delete;
    TGroupStartLock& operator=(const TGroupStartLock&) = delete;

private:
    HANDLE mutex_ = nullptr;
};

} // namespace sidecar
