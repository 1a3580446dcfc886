#pragma once
// The requests a bridge sends its host on lane 3, one type each, in the shape of requests.h:
// what the plug-in asks of its host, forwarded. The host answers from its lane 3 thread.
#include <cstdint>
#include <string>

#include "comms/commands.h"
#include "comms/recordfields.h"
#include "comms/requests.h"
#include "comms/sharedmemoryintf.h"

namespace sidecar {

struct THostNotifyRequest {
    static constexpr uint32_t kCommand = CmdHostNotify;
    int32_t Value = 0;

    TRecordFields Fields() const;
    TPayload Payload() { return {}; }
    static THostNotifyRequest Read(const TRecordFields& fields) { return {fields.Param1}; }
    using TReply = TNoReply;
    TReply ReadReply(const TReplyFields&) const { return {}; }
};

// The payload is the system-exclusive message, as the plug-in gave it.
struct THostSysExRequest {
    static constexpr uint32_t kCommand = CmdHostSysEx;
    const uint8_t* Message = nullptr;
    int64_t Size = 0;

    TRecordFields Fields() const { return {}; }
    TPayload Payload();
    // The channel has checked DataSize against the lane.
    static THostSysExRequest Read(const TChannelCommand& command);
    using TReply = TNoReply;
    TReply ReadReply(const TReplyFields&) const { return {}; }
};

// Text is "caption|message"; the reply's Result is the button the user chose.
struct THostMessageRequest {
    static constexpr uint32_t kCommand = CmdHostMessage;
    std::string Text;
    int32_t Style = 0;

    TRecordFields Fields() const;
    TPayload Payload() { return {}; }
    static THostMessageRequest Read(const TRecordFields& fields) { return {fields.Text, fields.Param1}; }
    struct TReply {
        int32_t Answer = 0;
        int32_t Write(TRecordFields&) const { return Answer; }
    };
    TReply ReadReply(const TReplyFields& reply) const { return {reply.Result}; }
};

// One item of a parameter's context menu: the reply's Text is its caption, Param1 its flags.
struct THostMenuItemRequest {
    static constexpr uint32_t kCommand = CmdHostMenuItem;
    int32_t Parameter = 0;
    int32_t Item = 0;

    TRecordFields Fields() const;
    TPayload Payload() { return {}; }
    static THostMenuItemRequest Read(const TRecordFields& fields) { return {fields.Param1, fields.Param2}; }
    struct TReply {
        std::string Caption;
        int32_t Flags = 0;
        int32_t Write(TRecordFields& fields) const;
    };
    TReply ReadReply(const TReplyFields& reply) const { return {reply.Text, reply.Param1}; }
};

struct THostMenuExecuteRequest {
    static constexpr uint32_t kCommand = CmdHostMenuExecute;
    int32_t Tag = 0;
    int32_t Item = 0;

    TRecordFields Fields() const;
    TPayload Payload() { return {}; }
    static THostMenuExecuteRequest Read(const TRecordFields& fields) {
        return {fields.Param1, fields.Param2};
    }
    using TReply = TNoReply;
    TReply ReadReply(const TReplyFields&) const { return {}; }
};

// Host ticks (kHostTicksPerQuarter) to samples at the host's tempo and rate.
struct THostConvertPositionRequest {
    static constexpr uint32_t kCommand = CmdHostConvertPosition;
    int32_t Ticks = 0;

    TRecordFields Fields() const;
    TPayload Payload() { return {}; }
    static THostConvertPositionRequest Read(const TRecordFields& fields) { return {fields.Param1}; }
    struct TReply {
        int32_t Samples = 0;
        int32_t Write(TRecordFields&) const { return Samples; }
    };
    TReply ReadReply(const TReplyFields& reply) const { return {reply.Result}; }
};

struct THostSamplesToTicksRequest {
    static constexpr uint32_t kCommand = CmdHostSamplesToTicks;
    int32_t Samples = 0;

    TRecordFields Fields() const;
    TPayload Payload() { return {}; }
    static THostSamplesToTicksRequest Read(const TRecordFields& fields) { return {fields.Param1}; }
    struct TReply {
        int32_t Ticks = 0;
        int32_t Write(TRecordFields&) const { return Ticks; }
    };
    TReply ReadReply(const TReplyFields& reply) const { return {reply.Result}; }
};

// What changed (kChanged... bits); Param2 is 2 when the plug-in itself reported it.
struct THostChangedRequest {
    static constexpr uint32_t kCommand = CmdHostChanged;
    static constexpr int32_t kFromPlugin = 2;
    int32_t What = 0;
    bool FromPlugin = false;

    TRecordFields Fields() const;
    TPayload Payload() { return {}; }
    static THostChangedRequest Read(const TRecordFields& fields) {
        return {fields.Param1, fields.Param2 == kFromPlugin};
    }
    using TReply = TNoReply;
    TReply ReadReply(const TReplyFields&) const { return {}; }
};

struct THostStatusRequest {
    static constexpr uint32_t kCommand = CmdHostStatus;
    std::string Text;
    bool Progress = false; // Param1: 1 for the progress of a long operation, 0 for a warning

    TRecordFields Fields() const;
    TPayload Payload() { return {}; }
    static THostStatusRequest Read(const TRecordFields& fields) { return {fields.Text, fields.Param1 != 0}; }
    using TReply = TNoReply;
    TReply ReadReply(const TReplyFields&) const { return {}; }
};

struct THostParamAutomatedRequest {
    static constexpr uint32_t kCommand = CmdHostParamAutomated;
    int32_t Index = 0;
    float Value = 0;

    TRecordFields Fields() const;
    TPayload Payload() { return {}; }
    static THostParamAutomatedRequest Read(const TRecordFields& fields) {
        return {fields.Param1, BitsToFloat(fields.Param2)};
    }
    using TReply = TNoReply;
    TReply ReadReply(const TReplyFields&) const { return {}; }
};

} // namespace sidecar
