#include "comms/share.h"

#include <cstring>
#include <optional>
#include <stdexcept>

#include "comms/audiolanegroup.h"
#include "comms/commandrecord.h"
#include "comms/sharedmemoryintf.h"
#include "util/fpu.h"
#include "util/realtimethread.h"
#include "util/textformat.h"

namespace sidecar {

namespace {

// Event flag 1 is the event a sender waits on and a receiver sets ("%s_%d_1").
int WaitEventFlag(TLaneMode mode, bool isClient) {
    return (mode == TLaneMode::lmSender || (mode == TLaneMode::lmHeartbeat && !isClient)) ? 1 : 0;
}

int SignalEventFlag(TLaneMode mode, bool isClient) {
    return (mode == TLaneMode::lmReceiver || (mode == TLaneMode::lmHeartbeat && isClient)) ? 1 : 0;
}

// Not inheritable: a child process that the bridge or its plug-in starts must not hold the lanes.
HANDLE CreateLaneEvent(const std::string& name, int index, int flag) {
    std::string eventName = FormatText("%s_%d_%d", name.c_str(), index, flag);
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, eventName.c_str());
    if (!event) throw std::runtime_error("Cannot create the event " + eventName);
    return event;
}

bool ValidLaneSize(int64_t size) {
    return size > kRecordSize && size <= kMaxLaneSize;
}

} // namespace

TShare::TShare(TSharedMemoryIntf& owner, int index, bool isClient)
    : Owner(owner), Index(index), IsClient(isClient), Mode(LaneModeAt(index, isClient)),
      MappingName(owner.Name + std::to_string(index)) {
    UseMainThread = index == 2;
    if (index == kAudioLane) handover_ = std::make_unique<TLaneHandover>(owner.Name, index, isClient);
    WaitEvent = CreateLaneEvent(owner.Name, index, WaitEventFlag(Mode, isClient));
    SignalEvent = CreateLaneEvent(owner.Name, index, SignalEventFlag(Mode, isClient));
    DoneEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 4 * 1024 * 1024, ThreadEntry, this,
                           CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!WaitEvent || !SignalEvent || !DoneEvent || !thread_) {
        if (thread_) {
            terminated_ = true;
            ResumeThread(thread_);
            WaitForSingleObject(thread_, INFINITE);
            CloseHandle(thread_);
        }
        for (HANDLE h : {WaitEvent, SignalEvent, DoneEvent})
            if (h) CloseHandle(h);
        throw std::runtime_error("Cannot create lane " + std::to_string(index));
    }
    // Audio requests are served at the highest priority a process of normal rights may use.
    if (index == kAudioLane && Mode == TLaneMode::lmReceiver)
        SetThreadPriority(thread_, THREAD_PRIORITY_TIME_CRITICAL);
}

TShare::~TShare() {
    Stop();
    mapping_.reset();
    for (HANDLE h : {WaitEvent, SignalEvent, DoneEvent})
        if (h) CloseHandle(h);
}

void TShare::Start() {
    // Announced before the thread runs: from the first request on, it watches the block.
    if (handover_ && Mode == TLaneMode::lmReceiver) {
        handover_->AnnounceReceiver();
        // Only a lane whose peer hands over can be watched with others; one on the events keeps
        // its thread.
        if (Owner.AudioLanes && handover_->PeerHandsOver()) adopted_ = Owner.AudioLanes->Adopt(*this);
    }
    if (thread_) ResumeThread(thread_);
}

void TShare::Stop() {
    if (adopted_ && !releasedFromGroup_) {
        Owner.AudioLanes->Release(*this);
        releasedFromGroup_ = true;
    }
    if (!thread_) return;
    terminated_ = true;
    SetEvent(WaitEvent);
    SetEvent(DoneEvent);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
}

uint32_t TShare::Timeout() const {
    return Index == 4 ? Owner.AudioReplyTimeout.load() : Owner.ReplyTimeout.load();
}

void TShare::Resize(int64_t size) {
    if (size <= 0) {
        mapping_.reset();
        return;
    }
    if (!mapping_) {
        mapping_ = std::make_unique<TSharedMemory>(false);
        mapping_->SetName(MappingName);
    }
    mapping_->SetSize(size);
}

bool TShare::EnsureSize(int64_t required) {
    if (required < kRecordSize + 1) required = kRecordSize + 1;
    if (MappedSize() >= required) return false;
    int64_t newSize = required + kLaneGrowthSlack;
    if (newSize > kMaxLaneSize)
        throw std::runtime_error(FormatText("Lane %d cannot grow to %lld bytes", Index, (long long)newSize));
    Recreate(newSize);
    return true;
}

void TShare::Recreate(int64_t size) {
    // The other end drops its view first, so that re-creating the name makes a new object.
    if (HasMapping()) Owner.NotifyRemote(CtlLaneResized, Index, false);
    Resize(size);
    if (MappedSize() < size)
        throw std::runtime_error(FormatText("Lane %d could not be made %lld bytes: the other end still maps "
                                            "the old size",
                                            Index, (long long)size));
    Owner.Header()->LaneSize[Index] = size;
}

bool TShare::Served() const {
    return HasMapping() && Record()->Command == kCommandDone;
}

bool TShare::AbsorbLateReply() {
    if (!replyOutstanding_) return true;
    if (outstandingHandedOver_) {
        // The late reply shows in the block, not through the event.
        const DWORD start = GetTickCount();
        while (!handover_->Replied(outstandingRequest_) && GetTickCount() - start < Timeout())
            Sleep(1);
        if (!handover_->Replied(outstandingRequest_)) {
            Owner.Log(FormatText("Late reply still outstanding - index=%d cmd=%.8x", Index, LastCommand),
                      true);
            return false;
        }
        replyOutstanding_ = outstandingHandedOver_ = false;
        return true;
    }
    if (WaitForSingleObject(WaitEvent, Timeout()) != WAIT_OBJECT_0) {
        Owner.Log(FormatText("Late reply still outstanding - index=%d cmd=%.8x", Index, LastCommand), true);
        return false;
    }
    replyOutstanding_ = false;
    return true;
}

bool TShare::WaitReply() {
    if (Mode != TLaneMode::lmSender) return false;
    if (handover_ && handover_->Active()) return WaitHandedOverReply();
    ResetEvent(WaitEvent);
    SetEvent(SignalEvent);
    HANDLE handles[2] = {WaitEvent, Owner.PeerProcess()};
    DWORD count = handles[1] ? 2 : 1;
    DWORD waited = WaitForMultipleObjects(count, handles, FALSE, Timeout());
    if (waited == WAIT_OBJECT_0) return true;
    if (waited == WAIT_OBJECT_0 + 1) {
        Owner.Log(FormatText("Peer process ended - index=%d cmd=%.8x", Index, LastCommand), true);
        return false;
    }
    replyOutstanding_ = true;
    Owner.Log(FormatText("Timed out waiting for event - index=%d cmd=%.8x", Index, LastCommand), false);
    return false;
}

bool TShare::WaitHandedOverReply() {
    LONG request = handover_->PostRequest(SignalEvent);
    switch (handover_->WaitReply(request, WaitEvent, Owner.PeerProcess(), Timeout())) {
    case TLaneHandover::TReplyWait::Replied:
        return true;
    case TLaneHandover::TReplyWait::PeerEnded:
        Owner.Log(FormatText("Peer process ended - index=%d cmd=%.8x", Index, LastCommand), true);
        return false;
    case TLaneHandover::TReplyWait::TimedOut:
        break;
    }
    replyOutstanding_ = outstandingHandedOver_ = true;
    outstandingRequest_ = request;
    Owner.Log(FormatText("Timed out waiting for event - index=%d cmd=%.8x", Index, LastCommand), false);
    return false;
}

void TShare::CompleteRefused(const char* why) {
    CommandRecord* record = Record();
    Owner.Log(
        FormatText("Request refused (%s) - index=%d cmd=%.8x", why, Index, record ? record->Command : 0u),
        true);
    if (record) record->Result = 0;
}

void TShare::ExecuteRequest() {
    if (!HasMapping() || MappedSize() < kRecordSize) return;
    CommandRecord* record = Record();
    // Read each field once: the other process can change the record while we check it.
    TChannelCommand command;
    ReadRequestRecord(*record, command);
    command.DataCapacity = MappedSize() - kRecordSize;
    if (LaneOfCommand(command.Command) != Index) return CompleteRefused("command of another lane");
    if (command.DataSize < 0 || command.DataSize > command.DataCapacity)
        return CompleteRefused("payload beyond the lane");
    command.Data = command.DataSize > 0 ? View() + kRecordSize : nullptr;

    int32_t result = 0;
    try {
        result = Owner.DoCommand(command);
    } catch (const std::exception& e) {
        Owner.Log(FormatText("Exception \"%s\" (ExecuteRequest - command=%.8x)", e.what(), command.Command),
                  true);
    } catch (...) {
        Owner.Log(FormatText("Exception (ExecuteRequest - command=%.8x)", command.Command), true);
    }
    if (command.DataSize < 0) command.DataSize = 0;
    if (command.DataSize > command.DataCapacity) command.DataSize = command.DataCapacity;
    WriteReplyRecord(*record, command, result, command.DataSize);
}

void TShare::DropMappingForRemote() {
    if (Mode != TLaneMode::lmReceiver) {
        Owner.Log(FormatText("Resize notice ignored for lane %d: this end sends on it", Index), true);
        return;
    }
    // In use, the lane re-maps at the header's size before its next request instead. The lock is
    // re-entrant: a use on this very thread shows only in the count.
    bool inUse = !mappingLock_.TryEnter();
    if (!inUse && mappingUsers_ > 0) {
        inUse = true;
        mappingLock_.Leave();
    }
    if (inUse) {
        Owner.Log(FormatText("Resize notice ignored for lane %d: a request is being served", Index), true);
        return;
    }
    Resize(0);
    mappingLock_.Leave();
}

void TShare::BeginMappingUse() {
    mappingLock_.Enter();
    ++mappingUsers_;
}

void TShare::EndMappingUse() {
    --mappingUsers_;
    mappingLock_.Leave();
}

bool TShare::FollowHeaderSize() {
    ChannelHeader* header = Owner.Header();
    if (!header) return false;
    int64_t wanted = header->LaneSize[Index];
    if (!ValidLaneSize(wanted)) {
        Owner.Log(FormatText("Invalid size %lld in the header for lane %d", (long long)wanted, Index), true);
        return HasMapping();
    }
    if (wanted != Size() || !HasMapping()) {
        try {
            Resize(wanted);
        } catch (const std::exception& e) {
            Owner.Log(FormatText("Exception \"%s\" (re-mapping lane %d)", e.what(), Index), true);
            mapping_.reset();
        }
    }
    return HasMapping();
}

// The completion mark is written only for a request that was served: the sender tells an
// unserved request (a lane this end could not map, a hand-off the window never got) by its absence.
void TShare::ServeRequest() {
    TLaneMappingUse use(*this);
    if (!FollowHeaderSize()) {
        Owner.Log(FormatText("Request not served: lane %d is not mapped", Index), true);
        return;
    }
    if (UseMainThread) {
        ResetEvent(DoneEvent);
        if (!PostMessageA(Owner.OwnWindow, kLaneRequestMessage, WPARAM(Index), 0)) {
            Owner.Log(FormatText("Request not served: lane %d cannot reach the window thread", Index), true);
            return;
        }
        WaitForSingleObject(DoneEvent, INFINITE);
        if (terminated_) return;
    } else {
        ExecuteRequest();
    }
    if (HasMapping()) Record()->Command = kCommandDone;
}

void TShare::ServeHandedOver(LONG request) {
    ServeRequest();
    handover_->PostReply(request, SignalEvent);
}

void TShare::RunHandedOver() {
    LONG request = 0;
    for (;;) {
        if (handover_->WaitRequest(request, WaitEvent, terminated_) == TLaneHandover::TRequest::Terminated)
            return;
        ServeRequest();
        handover_->PostReply(request, SignalEvent);
    }
}

void TShare::Run() {
    if (Mode == TLaneMode::lmSender || adopted_) return;
    if (Mode == TLaneMode::lmHeartbeat && Owner.HeartbeatFromOwner) return;
    ResetFpuState();
    // The audio lane's receiver: the platform's highest real-time priority for the whole thread.
    std::optional<TRealtimeThreadScope> realtime;
    if (Index == kAudioLane && Mode == TLaneMode::lmReceiver) realtime.emplace();
    if (Mode == TLaneMode::lmReceiver && handover_ && handover_->PeerHandsOver()) return RunHandedOver();
    DWORD waitTime = Mode == TLaneMode::lmReceiver ? INFINITE : 1000;
    while (!terminated_) {
        WaitForSingleObject(WaitEvent, waitTime);
        if (terminated_) break;
        bool handled = false;
        if (Mode == TLaneMode::lmReceiver) {
            ServeRequest();
            handled = true;
        } else {
            Owner.StoreTimestamp();
        }
        ResetEvent(WaitEvent);
        if (handled) SetEvent(SignalEvent);
    }
}

DWORD WINAPI TShare::ThreadEntry(void* self) {
    try {
        static_cast<TShare*>(self)->Run();
    } catch (...) {
    }
    return 0;
}

} // namespace sidecar
