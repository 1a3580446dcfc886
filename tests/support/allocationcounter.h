#pragma once
// Counts the allocations through operator new that one thread makes, for tests of paths that
// must not allocate (linked into a test program, it replaces the global operator new).
#include <windows.h>

namespace sidecar {

// Starts counting the allocations of thread (0: none) from zero.
void WatchAllocations(DWORD thread);
long AllocationsSeen();

} // namespace sidecar
