#pragma once
// One end of the shared-memory command channel. Created with a remote window handle it is the
// client end (the bridge); with none it is the server end (the host). Must be created and
// destroyed on a thread that pumps messages: its hidden window serves the control notices and
// the lane 2 requests there.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <windows.h>

#include "comms/channellayout.h"
#include "comms/recordfields.h"
#include "comms/share.h"

namespace sidecar {

// One command as the receiving side sees it.
struct TChannelCommand : TRecordFields {
    uint32_t Command = 0;
    int64_t DataSize = 0;
    uint8_t* Data = nullptr;  // the payload in the lane; none for window messages and empty payloads
    int64_t DataCapacity = 0; // bytes the payload may occupy, for replies that grow it
};

class TSharedMemoryIntf;
class TAudioLaneGroup;
using TCommandEvent = std::function<int32_t(TSharedMemoryIntf& sender, TChannelCommand& command)>;
using TDisconnectEvent = std::function<void(TSharedMemoryIntf& sender)>;
using TLogEvent = std::function<void(TSharedMemoryIntf& sender, const std::string& text, bool isError)>;
// Milliseconds for the heartbeats; timeGetTime unless a test gives its own.
using TClock = std::function<uint32_t()>;

// Handlers are fixed before the lane threads start: a request can arrive as soon as the hello is out.
struct TChannelEvents {
    TCommandEvent OnCommand;
    TDisconnectEvent OnDisconnect;
    TLogEvent OnLog;
    TClock Clock;
    // The client end of a bridge group's member: its audio lane is served by the group's one audio
    // thread (comms/audiolanegroup.h) when its peer hands over; null: a thread of its own.
    TAudioLaneGroup* AudioLanes = nullptr;
    // The owner calls CheckConnection (which writes this end's heartbeat) about once a second, so
    // the heartbeat lanes need no threads (a group's members: one thread beats for all of them).
    bool HeartbeatFromOwner = false;
};

class TSharedMemoryIntf {
public:
    TSharedMemoryIntf(const std::string& name, TChannelEvents events, HWND remoteWindow);
    virtual ~TSharedMemoryIntf();
    TSharedMemoryIntf(const TSharedMemoryIntf&) = delete;
    TSharedMemoryIntf& operator=(const TSharedMemoryIntf&) = delete;

    // One request/reply round trip on the command's lane. On failure every output is zero or empty.
    bool SendCommandFull(uint32_t command, int32_t& result, int32_t& param1, int32_t& param2, int64_t& value1,
                         int64_t& value2, std::string& text, int64_t dataSize, int64_t bufferSize, void* data,
                         bool copyBack);
    bool SendCommand(uint32_t command, int32_t param1, int32_t param2, int64_t value1, int64_t value2,
                     const std::string& text);
    bool SendCommandEx(uint32_t command, int32_t& result, int32_t param1, int32_t param2, int64_t value1,
                       int64_t value2, const std::string& text);
    bool SendCommandText(uint32_t command, int32_t& result, int32_t& param1, int32_t& param2,
                         std::string& text);
    bool SendData(uint32_t command, int32_t& result, int64_t dataSize, int64_t bufferSize, void* data,
                  bool copyBack, int32_t param1);
    // The round trip of a typed request (requestset.h).
    bool SendRecord(uint32_t command, const TRecordFields& fields, const TPayload& payload,
                    TReplyFields& reply);

    // Grows the lane that carries command to hold a payload of payloadBytes now, so that a later
    // request need not (growing tells the other end through its window first, which a request on
    // the audio thread must not wait for). False, with a log line, when it cannot.
    bool ReserveLane(uint32_t command, int64_t payloadBytes);

    LRESULT NotifyRemote(uint32_t code, LPARAM param, bool post);
    // Meant to run about once a second. False once the peer's heartbeat has been silent for longer
    // than IdleTimeout while the watchdog is on; the gone notice has then been handled here.
    bool CheckConnection();
    void StoreTimestamp();
    virtual int32_t DoCommand(TChannelCommand& command);
    virtual void Disconnect();
    void Log(const std::string& text, bool isError);

    // Window procedure of the channel window (runs on the creating thread).
    LRESULT HandleWindowMessage(UINT message, WPARAM wParam, LPARAM lParam);

    ChannelHeader* Header() const;
    TShare& Lane(int index) const { return *Lanes[index]; }
    // A process whose end also ends every wait for a reply at once (the host watches its bridge).
    void SetPeerProcess(HANDLE process) { peerProcess_ = process; }
    HANDLE PeerProcess() const { return peerProcess_; }

    const std::string Name;
    const TClock Clock;
    std::atomic<uint32_t> IdleTimeout{20000};
    std::atomic<uint32_t> ReplyTimeout{20000};
    std::atomic<uint32_t> AudioReplyTimeout{750};
    std::atomic<bool> Suspended{false};
    const TCommandEvent OnCommand;
    const TDisconnectEvent OnDisconnect;
    const TLogEvent OnLog;
    TAudioLaneGroup* const AudioLanes;
    const bool HeartbeatFromOwner;
    std::unique_ptr<TShare> Lanes[kLaneCount];
    std::atomic<bool> Connected{false};
    const bool IsClient;
    HWND OwnWindow = nullptr;
    std::atomic<HWND> RemoteWindow{nullptr};

private:
    LRESULT HandleControl(uint32_t code, LPARAM param);
    void CloseLanes();

    std::atomic<HANDLE> peerProcess_{nullptr};
    // When this end connected: the reference for a heartbeat the other end has not written yet.
    std::atomic<uint32_t> connectedAt_{0};
    // The last liveness check, and the moment a jump of the clock was seen (0: none).
    std::atomic<uint32_t> lastCheck_{0};
    std::atomic<uint32_t> clockJumpedAt_{0};
};

} // namespace sidecar
