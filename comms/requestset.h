#pragma once
// Typed requests on the channel: SendRequest on the sending end, and TRequestSet on the receiving
// end, which hands each command to the handler's overload for its type. A handler that lacks an
// overload for a request of its set, or answers with another reply type, does not compile.
#include <cstdint>
#include <type_traits>

#include "comms/hostrequests.h"
#include "comms/requests.h"
#include "comms/sharedmemoryintf.h"

namespace sidecar {

template <typename Request, typename Handler>
bool ServeAs(TChannelCommand& command, Handler& handler, int32_t& result) {
    if (command.Command != Request::kCommand) return false;
    const typename Request::TReply reply = handler(Request::Read(command));
    result = reply.Write(command);
    return true;
}

template <typename... Requests> struct TRequestSet {
    static constexpr bool Contains(uint32_t command) { return ((command == Requests::kCommand) || ...); }
    // False for a command outside the set; TBadRequest from a payload the receiver cannot trust.
    template <typename Handler>
    static bool Serve(TChannelCommand& command, Handler&& handler, int32_t& result) {
        return (ServeAs<Requests>(command, handler, result) || ...);
    }
};

// What a host sends its bridge, and what a bridge sends its host.
using TBridgeRequests =
    TRequestSet<TRefreshInfoRequest, TSaveStateRequest, TFetchStateRequest, TLoadStateRequest,
                TSetActiveRequest, TResetRequest, TSetProgramRequest, TRenameProgramRequest,
                TSetOptionsRequest, TSetParamRequest, TPluginAnswersRequest, TAudioBlockRequest>;
using THostRequests =
    TRequestSet<THostNotifyRequest, THostSysExRequest, THostMessageRequest, THostMenuItemRequest,
                THostMenuExecuteRequest, THostConvertPositionRequest, THostSamplesToTicksRequest,
                THostChangedRequest, THostStatusRequest, THostParamAutomatedRequest>;

// One round trip; false when no reply came, and reply is then as it was.
template <typename Request>
bool SendRequest(TSharedMemoryIntf& channel, Request& request, typename Request::TReply& reply) {
    TReplyFields fields;
    if (!channel.SendRecord(Request::kCommand, request.Fields(), request.Payload(), fields)) return false;
    reply = request.ReadReply(fields);
    return true;
}

template <typename Request> bool SendRequest(TSharedMemoryIntf& channel, Request&& request) {
    typename std::decay_t<Request>::TReply reply;
    return SendRequest(channel, request, reply);
}

} // namespace sidecar
