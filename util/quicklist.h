#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace sidecar {

// A pointer array whose entries from Count to Capacity-1 may keep blocks for reuse.
class TCustomQuickList {
public:
    int32_t Count() const { return count_; }
    int32_t Capacity() const { return int32_t(items_.size()); }
    void* Items(int32_t index) const { return items_.at(size_t(index)).get(); }
    // Empties the list; the blocks stay for reuse.
    void Clear() { count_ = 0; }

protected:
    std::vector<std::unique_ptr<uint8_t[]>> items_;
    int32_t count_ = 0;
};

// Fixed-size blocks recycled across Clear(), so that a refill of the same size allocates nothing:
// keeps per-event allocation out of the audio path.
class TBufList : public TCustomQuickList {
public:
    explicit TBufList(int32_t itemSize) : itemSize_(itemSize) {}
    ~TBufList() {
        count_ = 0;
        SetCapacity(0);
    }
    TBufList(const TBufList&) = delete;
    TBufList& operator=(const TBufList&) = delete;

    // The next block; its content is whatever it held before.
    void* Add();
    // Frees the blocks at N and beyond; entries are never freed below Count.
    void SetCapacity(int32_t capacity);

    int32_t ItemSize() const { return itemSize_; }
    // Blocks allocated over the list's lifetime, for checking reuse.
    int64_t BlocksAllocated() const { return blocksAllocated_; }

private:
    int32_t itemSize_;
    int64_t blocksAllocated_ = 0;
};

} // namespace sidecar
