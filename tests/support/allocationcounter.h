#pragma once
// Counts the allocations (operator new, malloc, calloc, realloc) that one thread makes, for tests
// of paths that must not allocate. A test program links it with sidecar_count_allocations()
// (tests/unit/CMakeLists.txt), which also routes the C allocation functions through it.
#include <windows.h>

namespace sidecar {

// Starts counting the allocations of thread (0: none) from zero.
void WatchAllocations(DWORD thread);
long AllocationsSeen();

} // namespace sidecar
