#pragma once
// Hand-over of audio requests through shared memory. Waking a thread of the other process
// through an event costs a round trip through the wineserver under Wine (16 µs natively, 130 µs
// under the i386 emulator, more when the machine is busy); handing a word over by watching it
// costs well under a microsecond. So both ends of our own keep a small block beside the lane
// (a mapping of its own, "<channel><lane>_handover") and, while blocks flow, pass each request
// and each reply by bumping a sequence number that the other end is watching. An end that is
// not watching says so in the block first, and is then woken through the lane's usual event.
//
// Wire compatibility: the channel's own objects are untouched. The server end announces itself
// in the block when it creates it; the client end announces itself when its receiver thread
// starts. Unless both have, every request travels through the events exactly as before, so an
// end that knows nothing of the block (the host application the protocol was made for, or an
// older bridge) sees no difference. SIDECAR_HANDOVER=events keeps an end of ours to the events.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include "comms/sharedmemory.h"

namespace sidecar {

class TWatcherSlots;

#pragma pack(push, 4)
struct HandoverBlock {
    uint32_t Magic;        // kHandoverMagic, written by the server end
    LONG ServerHandsOver;  // 1: the server end (sender) bumps RequestSeq and watches ReplySeq
    LONG ClientHandsOver;  // 1: the client end (receiver) watches RequestSeq and bumps ReplySeq
    LONG RequestSeq;       // bumped by the sender once the record is written
    LONG ReplySeq;         // set to the request's number by the receiver once it is done
    LONG ReceiverSleeping; // 1: the receiver waits on its event; the sender must set it
    LONG SenderSleeping;   // 1: the sender waits on its event; the receiver must set it
    uint32_t Version;      // kHandoverVersion, written by the server end with the magic
    LONG ClientVersion;    // the version the client end speaks, written before ClientHandsOver
    uint32_t Reserved[7];
};
#pragma pack(pop)
static_assert(sizeof(HandoverBlock) == 64);
static_assert(offsetof(HandoverBlock, RequestSeq) == 12 && offsetof(HandoverBlock, SenderSleeping) == 24);
static_assert(offsetof(HandoverBlock, Version) == 28 && offsetof(HandoverBlock, ClientVersion) == 32);

constexpr uint32_t kHandoverMagic = 0x4F484353; // "SCHO"
// What the block means. The client end answers in the server's version or not at all: it hands
// over only when it knows the version the server wrote, and then writes that version as its own,
// so an end that meets a version it does not know leaves every request to the events. 0 is an end
// from before the block had a version: the same block as version 1.
constexpr uint32_t kHandoverVersion = 1;
constexpr bool KnownHandoverVersion(uint32_t version) {
    return version == 0 || version == kHandoverVersion;
}

// How long each side watches before it sleeps on its event. The sender watches for the reply
// up to kReplyWatchUs; the receiver watches for the next request only while requests arrive
// at most kFlowIntervalUs apart (blocks flow), for 1.25 times the last interval, and only while
// it holds one of the machine's watcher slots (cores less one): eight bridges watching on two
// cores keep each other, and the host, off the processors (measured: 61% of a 64-frame period
// for eight bridges in turn, against 5% with one watching and the others woken by events).
constexpr double kReplyWatchUs = 1000.0;
constexpr double kFlowIntervalUs = 3000.0;
// A receiver without a slot asks for one again only after this long: no kernel call per block.
constexpr double kSlotRetryUs = 100000.0;

class TLaneHandover {
public:
    TLaneHandover(const std::string& channelName, int lane, bool isClient);
    ~TLaneHandover();
    TLaneHandover(const TLaneHandover&) = delete;
    TLaneHandover& operator=(const TLaneHandover&) = delete;

    // Sender: both ends hand over.
    bool Active() const;
    // Receiver: the other end hands requests over, so the receiver thread watches for them.
    bool PeerHandsOver() const;
    // Receiver: announce that this end watches (call before its thread serves anything).
    void AnnounceReceiver();

    // Sender: publishes the request written into the record; wakes a sleeping receiver.
    LONG PostRequest(HANDLE receiverEvent);
    enum class TReplyWait { Replied, TimedOut, PeerEnded };
    // Sender: watches for the reply, then sleeps on waitEvent (with peerProcess, if any).
    TReplyWait WaitReply(LONG request, HANDLE waitEvent, HANDLE peerProcess, DWORD timeoutMs);
    // Sender: a request that timed out has been answered since.
    bool Replied(LONG request) const;
    // Sender: how often a request had to wake the receiver through its event.
    uint32_t ReceiverWakeups() const { return receiverWakeups_; }

    // Receiver: waits for the next request and gets its number. Only a peer that hands over
    // makes the receiver watch, and such a peer numbers every request.
    enum class TRequest { HandedOver, Terminated };
    TRequest WaitRequest(LONG& request, HANDLE waitEvent, const std::atomic<bool>& terminated);
    // Receiver: the reply to request is in the record; wakes a sleeping sender.
    void PostReply(LONG request, HANDLE senderEvent);

    // Receiver served by a group's audio thread (comms/audiolanegroup.h) rather than a thread of
    // its own: a request that arrived since the last one, without waiting for it.
    bool TakeRequest(LONG& request);
    // Says that the receiver sleeps on its event; false, and awake again, when a request came meanwhile.
    bool BeginSleep();
    void EndSleep();

private:
    bool WatchForRequest(LONG& request, const std::atomic<bool>& terminated);
    bool TakeWatcherSlot();
    void ReleaseWatcherSlot();
    HandoverBlock* Block() const { return reinterpret_cast<HandoverBlock*>(mapping_.View()); }

    TSharedMemory mapping_;
    // The machine's watcher slots (comms/watcherslots.h).
    std::unique_ptr<TWatcherSlots> slots_; // receiver only
    const bool isClient_;
    bool enabled_;
    std::atomic<uint32_t> receiverWakeups_{0};
    // Receiver only.
    LONG lastRequest_ = 0;
    double lastRequestAt_ = 0;
    double lastInterval_ = 1e12;
};

// Microseconds from the performance counter.
double HandoverNowUs();

} // namespace sidecar
