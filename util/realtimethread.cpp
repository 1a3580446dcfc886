#include "util/realtimethread.h"

namespace sidecar {

namespace {
using TAvSetMmThreadCharacteristics = HANDLE(WINAPI*)(LPCSTR task, LPDWORD taskIndex);
using TAvSetMmThreadPriority = BOOL(WINAPI*)(HANDLE task, int priority);
using TAvRevertMmThreadCharacteristics = BOOL(WINAPI*)(HANDLE task);

struct TAvrt {
    TAvSetMmThreadCharacteristics SetCharacteristics = nullptr;
    TAvSetMmThreadPriority SetPriority = nullptr;
    TAvRevertMmThreadCharacteristics Revert = nullptr;
};

// Loaded once and kept: the handles a thread holds point into it.
const TAvrt& Avrt() {
    static const TAvrt avrt = [] {
        TAvrt found;
        if (HMODULE module = LoadLibraryA("avrt.dll")) {
            found.SetCharacteristics = reinterpret_cast<TAvSetMmThreadCharacteristics>(
                reinterpret_cast<void*>(GetProcAddress(module, "AvSetMmThreadCharacteristicsA")));
            found.SetPriority = reinterpret_cast<TAvSetMmThreadPriority>(
                reinterpret_cast<void*>(GetProcAddress(module, "AvSetMmThreadPriority")));
            found.Revert = reinterpret_cast<TAvRevertMmThreadCharacteristics>(
                reinterpret_cast<void*>(GetProcAddress(module, "AvRevertMmThreadCharacteristics")));
        }
        return found;
    }();
    return avrt;
}

constexpr int kAvrtPriorityCritical = 2; // AVRT_PRIORITY_CRITICAL
} // namespace

TRealtimeThreadScope::TRealtimeThreadScope() {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    const TAvrt& avrt = Avrt();
    if (!avrt.SetCharacteristics || !avrt.Revert) return;
    DWORD taskIndex = 0;
    task_ = avrt.SetCharacteristics("Pro Audio", &taskIndex);
    if (task_ && avrt.SetPriority) avrt.SetPriority(task_, kAvrtPriorityCritical);
}

TRealtimeThreadScope::~TRealtimeThreadScope() {
    if (task_) Avrt().Revert(task_);
}

} // namespace sidecar
