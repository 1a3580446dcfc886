#pragma once
// The requests a host sends its bridge (lanes 1, 2 and 4), one type each: the command code, the
// fields by name, what the reply carries, and the checks the bridge makes before it trusts a
// payload. Both ends use these types, so a field cannot be read otherwise than it was written.
// The bytes are those of the protocol's record (channellayout.h): fields a request does not name
// travel as 0, and fields its reply does not name come back as the request had them.
//
// Every request has:
//   Fields()      the record fields it sends;           Payload()  what follows the record, if any
//   Read(command) the bridge's typed view of it;         TReply     what the bridge answers:
//   TReply::Write(fields) returns the Result;            ReadReply(reply) the host's typed view.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "comms/commands.h"
#include "comms/recordfields.h"
#include "comms/sharedmemoryintf.h"
#include "comms/wirerecords.h"

namespace sidecar {

// A payload the receiver cannot trust: the request is answered with nothing done.
class TBadRequest : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a state save or load is about (CmdSaveState and CmdLoadState, Param1).
enum : int32_t {
    kStatePlugin = 0,
    kStateProgramPreset = 1, // save only
    kStateBankPreset = 2,    // save only
    kStatePresetData = 3,    // load only: a program or a bank
};

// CmdSetParam, Value1 bits.
enum : int64_t {
    kParamRefreshEditors = 1,
    kParamNotifyHost = 2,
};

// A reply that carries nothing: the record comes back as the request had it, Result 0.
struct TNoReply {
    int32_t Write(TRecordFields&) const { return 0; }
};

// --- Lane 1 --------------------------------------------------------------------------------

// The bridge rewrites these parts of the description block (kRefresh... bits).
struct TRefreshInfoRequest {
    static constexpr uint32_t kCommand = CmdRefreshInfo;
    int32_t Parts = 0;

    TRecordFields Fields() const;
    TPayload Payload() { return {}; }
    static TRefreshInfoRequest Read(const TChannelCommand& command) { return {command.Param1}; }
    using TReply = TNoReply;
    TReply ReadReply(const TReplyFields&) const { return {}; }
};

// --- Lane 2 --------------------------------------------------------------------------------

// The bridge saves the plug-in's state or a preset into its own buffer; the reply's Result is its
// size, and TFetchStateRequest takes it.
struct TSaveStateRequest {
    static constexpr uint32_t kCommand = CmdSaveState;
    int32_t What = kStatePlugin; // kStatePlugin, kStateProgramPreset or kStateBankPreset

    TRecordFields Fields() const;
    TPayload Payload() { return {}; }
    static TSaveStateRequest Read(const TChannelCommand& command) { return {command.Param1}; }
    struct TReply {
        int32_t Size = 0;
        int32_t Write(TRecordFields&) const { return Size; }
    };
    TReply ReadReply(const TReplyFields& reply) const { return {reply.Result}; }
};

// Payload: the number of bytes wanted as an int64, then room for them; the bridge copies that
// much of what it saved (never more than the lane holds) and forgets the rest.
struct TFetchStateRequest {
    static constexpr uint32_t kCommand = CmdFetchState;
    // Host: a buffer of 8 + Size bytes with Size in front. Bridge: the count asked for (its low
    // 32 bits, as the protocol has it) and the room after it.
    explicit TFetchStateRequest(int32_t size = 0);
    int64_t Count = 0;
    uint8_t* Room = nullptr;
    int64_t RoomSize = 0;

    TRecordFields Fields() const { return {}; }
    TPayload Payload();
    static TFetchStateRequest Read(const TChannelCommand& command);
    using TReply = TNoReply;
    // The host's view: the bytes that came back.
    std::vector<uint8_t> Bytes() const;
    TReply ReadReply(const TReplyFields&) const { return {}; }

private:
    std::vector<uint8_t> buffer_;
};

// Payload: the state's size as an int64, then the state. The reply's Value2 is kStateLoaded when
// the plug-in's load ran to its end.
struct TLoadStateRequest {
    static constexpr uint32_t kCommand = CmdLoadState;
    explicit TLoadStateRequest(int32_t what = kStatePlugin, bool ownSave = false,
                               const uint8_t* state = nullptr, int64_t stateSize = 0)
        : What(what), OwnSave(ownSave), State(state), StateSize(stateSize) {}
    int32_t What = kStatePlugin; // kStatePlugin or kStatePresetData
    // This host's own save of this very plug-in: a preset without an id loads without a question.
    bool OwnSave = false;
    // Host: the state to send. Bridge: the state in the lane, checked against the payload.
    const uint8_t* State = nullptr;
    int64_t StateSize = 0;

    TRecordFields Fields() const;
    TPayload Payload();
    static TLoadStateRequest Read(const TChannelCommand& command);
    struct TReply {
        bool Loaded = false;
        int32_t Write(TRecordFields& fields) const;
    };
    TReply ReadReply(const TReplyFields& reply) const { return {reply.Value2 == kStateLoaded}; }

private:
    std::vector<uint8_t> buffer_;
};

// Activation carries the settings to start with (Param1 = 1 and ProcessSettings in the payload);
// deactivation carries nothing.
struct TSetActiveRequest {
    static constexpr uint32_t kCommand = CmdSetActive;
    bool Activate = false;
    ProcessSettings Settings{};

    TRecordFields Fields() const;
    TPayload Payload();
    static TSetActiveRequest Read(const TChannelCommand& command);
    using TReply = TNoReply;
    TReply ReadReply(const TReplyFields&) const { return {}; }
};

struct TResetRequest {
    static constexpr uint32_t kCommand = CmdReset;

    TRecordFields Fields() const { return {}; }
    TPayload Payload() { return {}; }
    static TResetRequest Read(const TChannelCommand&) { return {}; }
    using TReply = TNoReply;
    TReply ReadReply(const TReplyFields&) const { return {}; }
};

struct TSetProgramRequest {
    static constexpr uint32_t kCommand = CmdSetProgram;
    int32_t Index = 0;

    TRecordFields Fields() const;
    TPayload Payload() { return {}; }
    static TSetProgramRequest Read(const TChannelCommand& command) { return {command.Param1}; }
    using TReply = TNoReply;
    TReply ReadReply(const TReplyFields&) const { return {}; }
};

// The reply's Text is the name the program has now.
struct TRenameProgramRequest {
    static constexpr uint32_t kCommand = CmdRenameProgram;
    int32_t Index = 0;
    std::string Name;

    TRecordFields Fields() const;
    TPayload Payload() { return {}; }
    static TRenameProgramRequest Read(const TChannelCommand& command) {
        return {command.Param1, command.Text};
    }
    struct TReply {
        std::string Name;
        int32_t Write(TRecordFields& fields) const;
    };
    TReply ReadReply(const TReplyFields& reply) const { return {reply.Text}; }
};

// Each option named in Mask takes its bit of Values; the reply names the options the plug-in
// supports (-1: all ten) and their values now.
struct TSetOptionsRequest {
    static constexpr uint32_t kCommand = CmdSetOptions;
    int32_t Mask = 0;
    int32_t Values = 0;

    TRecordFields Fields() const;
    TPayload Payload() { return {}; }
    static TSetOptionsRequest Read(const TChannelCommand& command) {
        return {command.Param1, command.Param2};
    }
    struct TReply {
        int32_t Supported = 0;
        int32_t Values = 0;
        int32_t Write(TRecordFields& fields) const;
    };
    TReply ReadReply(const TReplyFields& reply) const { return {reply.Param1, reply.Param2}; }
};

// The reply's Result is the value the plug-in reports afterwards, as bits.
struct TSetParamRequest {
    static constexpr uint32_t kCommand = CmdSetParam;
    int32_t Index = 0;
    float Value = 0;
    bool RefreshEditors = false;
    bool NotifyHost = false;

    TRecordFields Fields() const;
    TPayload Payload() { return {}; }
    static TSetParamRequest Read(const TChannelCommand& command);
    struct TReply {
        float Value = 0;
        int32_t Write(TRecordFields&) const { return FloatToBits(Value); }
    };
    TReply ReadReply(const TReplyFields& reply) const { return {BitsToFloat(reply.Result)}; }
};

// Ours: the plug-in's own answers as "key=value" lines, written into the payload with a
// terminating zero; Result is their length. A bridge that knows nothing of it answers 0.
struct TPluginAnswersRequest {
    static constexpr uint32_t kCommand = CmdPluginAnswers;
    static constexpr int64_t kRoom = 65536;
    TPluginAnswersRequest();
    // Bridge: where the answers go.
    char* Room = nullptr;
    int64_t RoomSize = 0;

    TRecordFields Fields() const { return {}; }
    TPayload Payload();
    static TPluginAnswersRequest Read(const TChannelCommand& command);
    struct TReply {
        int32_t Length = 0;
        int32_t Write(TRecordFields&) const { return Length; }
    };
    TReply ReadReply(const TReplyFields& reply) const { return {reply.Result}; }
    // The host's view: the answers by line, once the reply is in.
    std::string Text(const TReply& reply) const;

private:
    std::vector<char> buffer_;
};

// --- Lane 4 --------------------------------------------------------------------------------

// One audio block (blockcodec.h writes and reads its payload), copied back with the outputs and
// the plug-in's events; the host's block memory is used as it is, so sending allocates nothing.
struct TAudioBlockRequest {
    static constexpr uint32_t kCommand = CmdProcess;
    bool ResetFirst = false;
    TPayload Block; // host: Size is what is sent, Capacity the room for what comes back

    TRecordFields Fields() const;
    TPayload Payload() { return Block; }
    static TAudioBlockRequest Read(const TChannelCommand& command);
    // The bridge's answer: how much of the payload comes back (it grows with returned events).
    struct TReply {
        int64_t PayloadSize = 0;
        int32_t Write(TChannelCommand& command) const {
            command.DataSize = PayloadSize;
            return 0;
        }
    };
    TReply ReadReply(const TReplyFields&) const { return {}; }
};

} // namespace sidecar
