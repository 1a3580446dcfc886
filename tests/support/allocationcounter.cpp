#include "tests/support/allocationcounter.h"

#include <cstdlib>
#include <new>

namespace sidecar {
namespace {
volatile DWORD gWatched = 0;
volatile LONG gSeen = 0;

void* Allocate(size_t size) {
    if (gWatched != 0 && GetCurrentThreadId() == gWatched) InterlockedIncrement(&gSeen);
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
