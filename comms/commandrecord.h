#pragma once
// The command record (channellayout.h) written and read field by field, the one place where a
// request's or a reply's fields meet the record's bytes. Each field of the record is read once:
// the other process may change it meanwhile.
#include <cstdint>

#include "comms/channellayout.h"
#include "comms/recordfields.h"

namespace sidecar {

struct TChannelCommand;

// Sender: the request, with Result cleared.
void WriteRequestRecord(CommandRecord& record, uint32_t command, const TRecordFields& fields,
                        int64_t dataSize);
// Receiver: the request's fields (not its payload, which the lane checks against its size).
void ReadRequestRecord(const CommandRecord& record, TChannelCommand& command);
// Receiver: the reply; the request's fields stay where the reply leaves them as they were.
void WriteReplyRecord(CommandRecord& record, const TRecordFields& fields, int32_t result, int64_t dataSize);
// Sender: the reply's fields and Result.
void ReadReplyRecord(const CommandRecord& record, TReplyFields& reply);

} // namespace sidecar
