#include "tests/support/allocationcounter.h"

#include <cstdlib>
#include <new>

// The test program is linked with --wrap for malloc, calloc and realloc (see tests/unit/CMakeLists.txt),
// so that every allocation of our code in it passes here, whether through operator new or not.
extern "C" void* __real_malloc(size_t size);
extern "C" void* __real_calloc(size_t count, size_t size);
extern "C" void* __real_realloc(void* block, size_t size);

namespace sidecar {
namespace {
volatile DWORD gWatched = 0;
volatile LONG gSeen = 0;

void CountAllocation() {
    if (gWatched != 0 && GetCurrentThreadId() == gWatched) InterlockedIncrement(&gSeen);
}

void* Allocate(size_t size) {
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
} // namespace

void WatchAllocations(DWORD thread) {
    gWatched = 0;
    InterlockedExchange(&gSeen, 0);
    gWatched = thread;
}

long AllocationsSeen() {
    return gSeen;
}

} // namespace sidecar

extern "C" void* __wrap_malloc(size_t size) {
    sidecar::CountAllocation();
    return __real_malloc(size);
}
extern "C" void* __wrap_calloc(size_t count, size_t size) {
    sidecar::CountAllocation();
    return __real_calloc(count, size);
}
extern "C" void* __wrap_realloc(void* block, size_t size) {
    sidecar::CountAllocation();
    return __real_realloc(block, size);
}

void* operator new(size_t size) {
    return sidecar::Allocate(size);
}
void* operator new[](size_t size) {
    return sidecar::Allocate(size);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, size_t) noexcept {
    std::free(block);
}
