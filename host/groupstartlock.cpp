#include "host/groupstartlock.h"

#include "comms/groupblock.h"
#include "host/bridgeconnection.h"
#include "util/textformat.h"

namespace sidecar {

TGroupStartLock::TGroupStartLock(const std::string& group, DWORD timeoutMs) {
    mutex_ = CreateMutexA(nullptr, FALSE, GroupStartMutexName(group).c_str());
    if (!mutex_)
        throw TBridgeError(
            FormatText("Cannot open the start lock of group %s (error %lu)", group.c_str(), GetLastError()));
    // A host that died while starting the group leaves the mutex abandoned: ours to take.
    const DWORD waited = WaitForSingleObject(mutex_, timeoutMs);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        CloseHandle(mutex_);
        mutex_ = nullptr;
        throw TBridgeError(FormatText("Another host kept group %s busy for %lu s", group.c_str(),
                                      (unsigned long)((timeoutMs + 999) / 1000)));
    }
}

TGroupStartLock::~TGroupStartLock() {
    if (!mutex_) return;
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
}

} // namespace sidecar
