#include "comms/sharedmemoryintf.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <mmsystem.h>

#include "comms/channelwindow.h"
#include "comms/commandrecord.h"
#include "util/textformat.h"

namespace sidecar {

namespace {
// Checks run about once a second: a longer gap means this end was held up or the machine slept,
// and the clock jumped ahead before the peer could write a new heartbeat.
constexpr int32_t kClockJumpMs = 3000;
} // namespace

TSharedMemoryIntf::TSharedMemoryIntf(const std::string& name, TChannelEvents events, HWND remoteWindow)
    : Name(name),
      Clock(events.Clock ? std::move(events.Clock) : TClock([] { return uint32_t(timeGetTime()); })),
      OnCommand(std::move(events.OnCommand)), OnDisconnect(std::move(events.OnDisconnect)),
      OnLog(std::move(events.OnLog)), AudioLanes(events.AudioLanes),
      HeartbeatFromOwner(events.HeartbeatFromOwner), IsClient(remoteWindow != nullptr) {
    OwnWindow = CreateChannelWindow(this);
    RemoteWindow = remoteWindow;
    try {
        for (int i = 0; i < kLaneCount; ++i) {
            Lanes[i] = std::make_unique<TShare>(*this, i, IsClient);
            int64_t size = kDefaultLaneSize[i];
            if (IsClient && IsRequestLane(i)) {
                int64_t announced = Header()->LaneSize[i];
                if (announced > kRecordSize && announced <= kMaxLaneSize) size = announced;
            }
            Lanes[i]->Resize(size);
            if (Lanes[i]->MappedSize() < std::min<int64_t>(size, kDefaultLaneSize[i]))
                throw std::runtime_error(FormatText("Lane %d is smaller than its default size", i));
        }
        if (!IsClient) {
            for (auto& lane : Lanes)
                std::memset(lane->View(), 0, size_t(lane->MappedSize()));
            for (int i = 0; i < kLaneCount; ++i)
                Header()->LaneSize[i] = Lanes[i]->Size();
            Header()->ServerWindow = int64_t(intptr_t(OwnWindow));
            // Written now, not a second later: a host may enable the watchdog right after the hello.
            StoreTimestamp();
        }
        for (auto& lane : Lanes)
            lane->Start();
    } catch (...) {
        CloseLanes();
        DestroyChannelWindow(OwnWindow);
        throw;
    }
    if (IsClient) {
        Connected = true;
        connectedAt_ = Clock();
        Header()->ClientWindow = int64_t(intptr_t(OwnWindow));
        NotifyRemote(CtlClientHello, LPARAM(OwnWindow), true);
    }
}

TSharedMemoryIntf::~TSharedMemoryIntf() {
    if (Connected) {
        NotifyRemote(IsClient ? CtlClientGone : CtlServerGone, 0, true);
        RemoteWindow = nullptr;
    }
    CloseLanes();
    DestroyChannelWindow(OwnWindow);
}

void TSharedMemoryIntf::CloseLanes() {
    for (auto& lane : Lanes)
        if (lane) lane->Stop();
    for (auto& lane : Lanes)
        lane.reset();
}

ChannelHeader* TSharedMemoryIntf::Header() const {
    TShare* lane0 = Lanes[0].get();
    if (!lane0 || !lane0->HasMapping() || lane0->MappedSize() < int64_t(sizeof(ChannelHeader)))
        return nullptr;
    return reinterpret_cast<ChannelHeader*>(lane0->View());
}

void TSharedMemoryIntf::Log(const std::string& text, bool isError) {
    if (OnLog) OnLog(*this, text, isError);
}

bool TSharedMemoryIntf::SendCommandFull(uint32_t command, int32_t& result, int32_t& param1, int32_t& param2,
                                        int64_t& value1, int64_t& value2, std::string& text, int64_t dataSize,
                                        int64_t bufferSize, void* data, bool copyBack) {
    bool sent = false;
    auto clearOutputs = [&] {
        result = param1 = param2 = 0;
        value1 = value2 = 0;
        text.clear();
    };
    int laneIndex = LaneOfCommand(command);
    if (!Connected || Suspended || !IsRequestLane(laneIndex) ||
        Lanes[laneIndex]->Mode != TLaneMode::lmSender) {
        if (!IsRequestLane(laneIndex) || (Lanes[laneIndex] && Lanes[laneIndex]->Mode != TLaneMode::lmSender))
            Log(FormatText("Command %.8x cannot be sent from this end", command), true);
        clearOutputs();
        return false;
    }
    TShare& lane = *Lanes[laneIndex];
    TLockGuard guard(lane.Lock);
    try {
        if (!lane.HasMapping()) throw std::runtime_error("lane has no mapping");
        if (!lane.AbsorbLateReply()) {
            clearOutputs();
            return false;
        }
        if (dataSize < 0 || !data) dataSize = 0;
        if (bufferSize < dataSize) bufferSize = dataSize;
        const int64_t sizeBefore = lane.Size();
        const bool grew = lane.EnsureSize(bufferSize + kRecordSize);
        CommandRecord* record = lane.Record();
        TRecordFields fields;
        fields.Param1 = param1;
        fields.Param2 = param2;
        fields.Value1 = value1;
        fields.Value2 = value2;
        fields.Text.swap(text);
        WriteRequestRecord(*record, command, fields, dataSize);
        fields.Text.swap(text);
        if (dataSize > 0) std::memcpy(lane.View() + kRecordSize, data, size_t(dataSize));
        lane.LastCommand = command;

        bool replied = lane.WaitReply();
        if (replied && !lane.Served()) {
            // The other end woke but could not serve it (a lane it could not map): our own record
            // is still there, and must not be taken for the reply.
            Log(FormatText("Request not served by the other end - index=%d cmd=%.8x", laneIndex, command),
                true);
            replied = false;
            // A growth the other end could not follow would fail every later request on the lane.
            if (grew) {
                lane.Recreate(sizeBefore);
                Log(FormatText("Lane %d back to %lld bytes", laneIndex, (long long)sizeBefore), true);
            }
        }
        if (replied) {
            TReplyFields reply;
            ReadReplyRecord(*record, reply);
            param1 = reply.Param1;
            param2 = reply.Param2;
            value1 = reply.Value1;
            value2 = reply.Value2;
            text.swap(reply.Text);
            result = reply.Result;
            int64_t replySize = record->DataSize;
            if (replySize > 0 && data && copyBack) {
                // Never more than the caller's buffer or the lane holds, whatever the receiver wrote.
                int64_t limit = std::min(bufferSize, lane.MappedSize() - kRecordSize);
                if (replySize > limit) {
                    Log(FormatText("Reply of %lld bytes cut to %lld (command=%.8x)", (long long)replySize,
                                   (long long)limit, command),
                        true);
                    replySize = limit;
                }
                std::memcpy(data, lane.View() + kRecordSize, size_t(replySize));
            }
            sent = true;
        } else {
            clearOutputs();
        }
    } catch (const std::exception& e) {
        Log(FormatText("  Exception \"%s\" (SendCommandFull - command=%.8x)", e.what(), command), true);
        clearOutputs();
        sent = false;
    }
    return sent;
}

bool TSharedMemoryIntf::SendCommand(uint32_t command, int32_t param1, int32_t param2, int64_t value1,
                                    int64_t value2, const std::string& text) {
    int32_t result = 0;
    std::string t = text;
    return SendCommandFull(command, result, param1, param2, value1, value2, t, 0, 0, nullptr, false);
}

bool TSharedMemoryIntf::SendCommandEx(uint32_t command, int32_t& result, int32_t param1, int32_t param2,
                                      int64_t value1, int64_t value2, const std::string& text) {
    std::string t = text;
    return SendCommandFull(command, result, param1, param2, value1, value2, t, 0, 0, nullptr, false);
}

bool TSharedMemoryIntf::SendCommandText(uint32_t command, int32_t& result, int32_t& param1, int32_t& param2,
                                        std::string& text) {
    int64_t value1 = 0, value2 = 0;
    return SendCommandFull(command, result, param1, param2, value1, value2, text, 0, 0, nullptr, false);
}

bool TSharedMemoryIntf::SendData(uint32_t command, int32_t& result, int64_t dataSize, int64_t bufferSize,
                                 void* data, bool copyBack, int32_t param1) {
    int32_t param2 = 0;
    int64_t value1 = 0, value2 = 0;
    std::string text;
    return SendCommandFull(command, result, param1, param2, value1, value2, text, dataSize, bufferSize, data,
                           copyBack);
}

bool TSharedMemoryIntf::SendRecord(uint32_t command, const TRecordFields& fields, const TPayload& payload,
                                   TReplyFields& reply) {
    static_cast<TRecordFields&>(reply) = fields;
    return SendCommandFull(command, reply.Result, reply.Param1, reply.Param2, reply.Value1, reply.Value2,
                           reply.Text, payload.Size, payload.Capacity, payload.Data, payload.CopyBack);
}

bool TSharedMemoryIntf::ReserveLane(uint32_t command, int64_t payloadBytes) {
    int laneIndex = LaneOfCommand(command);
    if (!Connected || !IsRequestLane(laneIndex) || Lanes[laneIndex]->Mode != TLaneMode::lmSender)
        return false;
    TShare& lane = *Lanes[laneIndex];
    TLockGuard guard(lane.Lock);
    try {
        if (!lane.HasMapping()) throw std::runtime_error("lane has no mapping");
        lane.EnsureSize(std::max<int64_t>(payloadBytes, 0) + kRecordSize);
        return true;
    } catch (const std::exception& e) {
        Log(FormatText("  Exception \"%s\" (ReserveLane - lane %d, %lld bytes)", e.what(), laneIndex,
                       (long long)payloadBytes),
            true);
        return false;
    }
}

LRESULT TSharedMemoryIntf::NotifyRemote(uint32_t code, LPARAM param, bool post) {
    HWND remote = RemoteWindow;
    if (!Connected || !remote) return 0;
    if (post || InSendMessage()) {
        PostMessageA(remote, BridgedPlugCommandMessage(), WPARAM(code), param);
        return 0;
    }
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutA(remote, BridgedPlugCommandMessage(), WPARAM(code), param,
                             SMTO_ABORTIFHUNG | SMTO_BLOCK, 5000, &result))
        return 0;
    return LRESULT(result);
}

void TSharedMemoryIntf::StoreTimestamp() {
    ChannelHeader* header = Header();
    if (!header) return;
    if (IsClient)
        header->ClientTime = Clock();
    else
        header->ServerTime = Clock();
}

bool TSharedMemoryIntf::CheckConnection() {
    ChannelHeader* header = Header();
    if (!header) return true;
    StoreTimestamp();
    const uint32_t now = Clock();
    const uint32_t lastCheck = lastCheck_.exchange(now);
    if (lastCheck != 0 && int32_t(now - lastCheck) > kClockJumpMs) clockJumpedAt_ = now;
    if (header->WatchdogEnabled == 0) return true;
    uint32_t remoteTime = IsClient ? header->ServerTime : header->ClientTime;
    // A peer that has not written its heartbeat yet is timed from the moment we connected.
    uint32_t reference = remoteTime != 0 ? remoteTime : connectedAt_.load();
    int32_t elapsed = int32_t(now - reference);
    // After a jump the peer is timed from the jump: its own heartbeat had no chance to follow yet.
    const uint32_t jumpedAt = clockJumpedAt_;
    if (jumpedAt != 0 && int32_t(now - jumpedAt) >= 0) elapsed = std::min(elapsed, int32_t(now - jumpedAt));
    if (elapsed <= int32_t(IdleTimeout.load()) || elapsed < 0) return true;
    HandleControl(IsClient ? CtlServerGone : CtlClientGone, 0);
    return false;
}

int32_t TSharedMemoryIntf::DoCommand(TChannelCommand& command) {
    return OnCommand ? OnCommand(*this, command) : 0;
}

void TSharedMemoryIntf::Disconnect() {
    Connected = false;
    if (OnDisconnect) OnDisconnect(*this);
}

LRESULT TSharedMemoryIntf::HandleControl(uint32_t code, LPARAM param) {
    bool connect = code == CtlClientHello;
    // Also raised by a watchdog thread beside the window thread: the state changes once.
    bool expected = !connect;
    if (!Connected.compare_exchange_strong(expected, connect)) return 0;
    RemoteWindow = reinterpret_cast<HWND>(param);
    if (connect) connectedAt_ = Clock();
    TChannelCommand command;
    command.Command = code;
    return DoCommand(command);
}

LRESULT TSharedMemoryIntf::HandleWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kLaneRequestMessage) {
        if (wParam < WPARAM(kLaneCount) && Lanes[wParam]) {
            TShare& lane = *Lanes[wParam];
            if (lane.Mode == TLaneMode::lmReceiver && lane.UseMainThread) {
                try {
                    lane.ExecuteRequest();
                } catch (...) {
                }
                SetEvent(lane.DoneEvent);
            }
        }
        return 0;
    }
    uint32_t code = uint32_t(wParam);
    try {
        switch (code) {
        case CtlServerGone:
        case CtlClientHello:
        case CtlClientGone:
            return HandleControl(code, lParam);
        case CtlLaneResized:
            if (lParam >= 0 && lParam < kLaneCount && IsRequestLane(int(lParam)))
                Lanes[lParam]->DropMappingForRemote();
            else
                Log(FormatText("Resize notice for lane %ld refused: no such lane", long(lParam)), true);
            return 0;
        default: {
            TChannelCommand command;
            command.Command = code;
            command.Param1 = int32_t(lParam);
            return DoCommand(command);
        }
        }
    } catch (const std::exception& e) {
        Log(FormatText("Exception \"%s\" (window message %.8x)", e.what(), code), true);
    } catch (...) {
        Log(FormatText("Exception (window message %.8x)", code), true);
    }
    return 0;
}

} // namespace sidecar
