#pragma once
// The reference counting every object we hand to a VST 3 plug-in shares: the count starts at 1
// for the creator, changes atomically, and the object frees itself at 0. A queryInterface that
// does not know the IID answers kResultFalse with a null pointer (FUnknown's own IID included).
#include <atomic>
#include <cstdint>

#include "vst3/vst3abi.h"

namespace sidecar::vst3 {

bool SameIid(const void* a, const TIid& b);

template <class TInterface> class TComObject : public TInterface {
public:
    TComObject() = default;
    TComObject(const TComObject&) = delete;
    TComObject& operator=(const TComObject&) = delete;
    virtual ~TComObject() = default;

    uint32_t SIDECAR_VST3_CALL addRef() override { return uint32_t(refs_.fetch_add(1) + 1); }
    // A plug-in that releases a pinned object once too often cannot free it under its owner.
    uint32_t SIDECAR_VST3_CALL release() override {
        int32_t now = refs_.fetch_sub(1) - 1;
        if (now > 0) return uint32_t(now);
        if (pinned_.load()) {
            refs_.store(1);
            return 1;
        }
        if (now == 0) delete this;
        return 0;
    }

    int32_t RefCount() const { return refs_.load(); }
    // While pinned, the owner's reference cannot be released by anyone else.
    void Pin(bool pinned) { pinned_.store(pinned); }

protected:
    // The common queryInterface of an object that answers one interface.
    tresult AnswerQuery(const TUID iid, void** obj, const TIid& own) {
        if (!obj) return kInvalidArgument;
        if (iid && SameIid(iid, own)) {
            addRef();
            *obj = static_cast<TInterface*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kResultFalse;
    }

private:
    std::atomic<int32_t> refs_{1};
    std::atomic<bool> pinned_{false};
};

// Releases an interface pointer the bridge holds and clears it.
template <class T> void ReleaseInterface(T*& pointer) {
    if (pointer) {
        T* held = pointer;
        pointer = nullptr;
        held->release();
    }
}

} // namespace sidecar::vst3
