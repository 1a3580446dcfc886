#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <windows.h>

#include "comms/channellayout.h"
#include "comms/handover.h"
#include "comms/sharedmemory.h"

namespace sidecar {

class TSharedMemoryIntf;

// A critical section with scoped entry; senders on one lane queue on it.
class TCriticalSection {
public:
    TCriticalSection() { InitializeCriticalSection(&section_); }
    ~TCriticalSection() { DeleteCriticalSection(&section_); }
    TCriticalSection(const TCriticalSection&) = delete;
    TCriticalSection& operator=(const TCriticalSection&) = delete;
    void Enter() { EnterCriticalSection(&section_); }
    bool TryEnter() { return TryEnterCriticalSection(&section_) != 0; }
    void Leave() { LeaveCriticalSection(&section_); }

private:
    CRITICAL_SECTION section_;
};

class TLockGuard {
public:
    explicit TLockGuard(TCriticalSection& lock) : lock_(lock) { lock_.Enter(); }
    ~TLockGuard() { lock_.Leave(); }
    TLockGuard(const TLockGuard&) = delete;
    TLockGuard& operator=(const TLockGuard&) = delete;

private:
    TCriticalSection& lock_;
};

// One lane of the channel: a named mapping, two named auto-reset events and a thread that
// serves requests (receiver), writes heartbeats (heartbeat) or ends at once (sender).
class TShare {
public:
    TShare(TSharedMemoryIntf& owner, int index, bool isClient);
    ~TShare();
    TShare(const TShare&) = delete;
    TShare& operator=(const TShare&) = delete;

    void Start();
    // Ends the thread; also releases a lane-2 hand-off that the window thread will never serve.
    void Stop();

    // Sender side; caller holds Lock. Raises when the lane cannot be grown; true when it grew.
    bool EnsureSize(int64_t required);
    // Sender side; caller holds Lock. Makes the lane this size (the other end drops its view first).
    void Recreate(int64_t size);
    // Sender side, after the reply: the receiver wrote its completion mark.
    bool Served() const;
    void Resize(int64_t size);
    // Sender side; caller holds Lock.
    bool WaitReply();
    // Before a new request: wait (bounded) for the reply of a request that timed out, so that
    // its late completion is not taken for the next reply. False while it is still outstanding.
    bool AbsorbLateReply();
    void ExecuteRequest();
    // A handed-over request served by a group's audio thread (comms/audiolanegroup.h).
    void ServeHandedOver(LONG request);
    // CtlLaneResized from the other end: drop the mapping unless it is in use (a request being
    // served, or a TLaneMappingUse).
    void DropMappingForRemote();
    // Keep the mapping in place; nests, and holds against a resize notice on any thread, the
    // holder's own included (a plug-in that pumps messages while its lane is written).
    void BeginMappingUse();
    void EndMappingUse();
    // The audio lane's shared-memory hand-over (null on the other lanes).
    TLaneHandover* Handover() const { return handover_.get(); }

    bool HasMapping() const { return mapping_ && mapping_->View(); }
    uint8_t* View() const { return mapping_ ? mapping_->View() : nullptr; }
    int64_t MappedSize() const { return mapping_ ? mapping_->MappedSize() : 0; }
    int64_t Size() const { return mapping_ ? mapping_->Size() : 0; }
    CommandRecord* Record() const { return reinterpret_cast<CommandRecord*>(View()); }
    uint32_t Timeout() const;

    TSharedMemoryIntf& Owner;
    const int Index;
    const bool IsClient;
    const TLaneMode Mode;
    bool UseMainThread = false;
    const std::string MappingName;
    TCriticalSection Lock;
    HANDLE WaitEvent = nullptr;
    HANDLE SignalEvent = nullptr;
    HANDLE DoneEvent = nullptr;
    uint32_t LastCommand = 0;

private:
    static DWORD WINAPI ThreadEntry(void* self);
    void Run();
    // Receivers follow the size the other end wrote into the header when it grew the lane.
    bool FollowHeaderSize();
    void ServeRequest();
    void CompleteRefused(const char* why);
    bool WaitHandedOverReply();
    void RunHandedOver();

    std::unique_ptr<TSharedMemory> mapping_;
    // Held while a request is served, so that a resize notice cannot unmap it underneath.
    TCriticalSection mappingLock_;
    std::atomic<int> mappingUsers_{0}; // under mappingLock_: uses on the thread that holds it
    HANDLE thread_ = nullptr;
    std::atomic<bool> terminated_{false};
    // Served by the owner's group audio thread: the lane's own thread ends at once.
    bool adopted_ = false;
    bool releasedFromGroup_ = false;
    bool replyOutstanding_ = false;
    std::unique_ptr<TLaneHandover> handover_;
    // A handed-over request that timed out: its number, to recognise its late reply.
    LONG outstandingRequest_ = 0;
    bool outstandingHandedOver_ = false;
};

// A lane's mapping held in place for work outside a request on that lane (the load writes the
// description into lane 1 from the window thread).
class TLaneMappingUse {
public:
    explicit TLaneMappingUse(TShare& lane) : lane_(lane) { lane_.BeginMappingUse(); }
    ~TLaneMappingUse() { lane_.EndMappingUse(); }
    TLaneMappingUse(const TLaneMappingUse&) = delete;
    TLaneMappingUse& operator=(const TLaneMappingUse&) = delete;

private:
    TShare& lane_;
};

} // namespace sidecar
