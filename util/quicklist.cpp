#include "util/quicklist.h"

namespace sidecar {

void* TBufList::Add() {
    if (count_ == Capacity()) SetCapacity(Capacity() <= 64 ? Capacity() + 16 : Capacity() + Capacity() / 4);
    auto& entry = items_[size_t(count_)];
    if (!entry) {
        entry.reset(new uint8_t[size_t(itemSize_)]);
        ++blocksAllocated_;
    }
    ++count_;
    return entry.get();
}

void TBufList::SetCapacity(int32_t capacity) {
    if (capacity == Capacity() || capacity < 0) return;
    if (capacity < count_) count_ = capacity;
    items_.resize(size_t(capacity));
}

} // namespace sidecar
