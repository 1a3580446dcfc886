#pragma once
// The host's answers to the bridge's lane 3 commands. Served on the channel's lane 3 thread, so
// everything here is guarded; every call is recorded for tests and the verbose command line.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "comms/hostrequests.h"
#include "comms/sharedmemoryintf.h"

namespace sidecar {

// One lane 3 request as it arrived (its fields read through comms/hostrequests.h), and our answer.
struct THostCall : TRecordFields {
    uint32_t Command = 0;
    std::vector<uint8_t> Data; // the SysEx message
    int32_t Answer = 0;        // the Result we gave
    std::string AnswerText;    // the Text we gave (menu item captions)
};

struct TMenuItem {
    std::string Caption;
    int32_t Flags = 0;
};

// Host ticks (960 per quarter note) and samples, at a tempo in beats per minute.
int32_t TicksToSamples(int64_t ticks, double tempo, int32_t sampleRate);
int32_t SamplesToTicks(int64_t samples, double tempo, int32_t sampleRate);

// One readable line per call, for logs and the verbose command line.
std::string DescribeHostCall(const THostCall& call);

class THostServices {
public:
    // Serves one lane 3 command; returns its Result.
    int32_t Serve(TChannelCommand& command);

    // The answer to CmdHostMessage (a message box result; 1 = OK).
    void SetMessageBoxAnswer(int32_t answer) { messageBoxAnswer_ = answer; }
    // Items offered for every parameter's context menu, by item index.
    void SetMenuItems(std::vector<TMenuItem> items);
    // The timing the position conversions use; the host updates it with every settings change.
    void SetTiming(double tempo, int32_t sampleRate);
    // Called on the lane 3 thread after each call is recorded (the verbose command line prints it).
    void SetObserver(std::function<void(const THostCall&)> observer);
    // Off: calls only reach the observer (a host that lives for hours keeps no list of them).
    void SetRecording(bool recording) { recording_ = recording; }

    std::vector<THostCall> Calls() const;
    std::vector<THostCall> TakeCalls();
    size_t DroppedCalls() const { return dropped_; }
    // The CmdHostChanged bits received since the last call.
    int32_t TakeChanges() { return changes_.exchange(0); }

    static constexpr size_t kMaxRecordedCalls = 100000;

private:
    // The bridge's requests, one overload each (comms/hostrequests.h); call is the record in making.
    TNoReply Answer(const THostNotifyRequest& request, THostCall& call);
    TNoReply Answer(const THostSysExRequest& request, THostCall& call);
    THostMessageRequest::TReply Answer(const THostMessageRequest& request, THostCall& call);
    THostMenuItemRequest::TReply Answer(const THostMenuItemRequest& request, THostCall& call);
    TNoReply Answer(const THostMenuExecuteRequest& request, THostCall& call);
    THostConvertPositionRequest::TReply Answer(const THostConvertPositionRequest& request, THostCall& call);
    THostSamplesToTicksRequest::TReply Answer(const THostSamplesToTicksRequest& request, THostCall& call);
    TNoReply Answer(const THostChangedRequest& request, THostCall& call);
    TNoReply Answer(const THostStatusRequest& request, THostCall& call);
    TNoReply Answer(const THostParamAutomatedRequest& request, THostCall& call);
    void Record(THostCall call);

    mutable std::mutex lock_;
    std::vector<THostCall> calls_;
    std::vector<TMenuItem> menuItems_;
    std::function<void(const THostCall&)> observer_;
    std::atomic<int32_t> messageBoxAnswer_{1};
    std::atomic<int32_t> changes_{0};
    std::atomic<size_t> dropped_{0};
    std::atomic<bool> recording_{true};
    double tempo_ = 120.0;
    int32_t sampleRate_ = 44100;
};

} // namespace sidecar
