#include "comms/commandrecord.h"

#include "comms/sharedmemoryintf.h"
#include "util/textformat.h"

namespace sidecar {

void WriteRequestRecord(CommandRecord& record, uint32_t command, const TRecordFields& fields,
                        int64_t dataSize) {
    record.Command = command;
    record.Reserved = 0;
    record.Param1 = fields.Param1;
    record.Param2 = fields.Param2;
    record.Value1 = fields.Value1;
    record.Value2 = fields.Value2;
    CopyToField(record.Text, kCommandTextSize, fields.Text);
    record.Result = 0;
    record.DataSize = dataSize;
}

void ReadRequestRecord(const CommandRecord& record, TChannelCommand& command) {
    command.Command = record.Command;
    command.Param1 = record.Param1;
    command.Param2 = record.Param2;
    command.Value1 = record.Value1;
    command.Value2 = record.Value2;
    command.Text = ReadField(record.Text, kCommandTextMax);
    command.DataSize = record.DataSize;
}

void WriteReplyRecord(CommandRecord& record, const TRecordFields& fields, int32_t result, int64_t dataSize) {
    record.Param1 = fields.Param1;
    record.Param2 = fields.Param2;
    record.Value1 = fields.Value1;
    record.Value2 = fields.Value2;
    record.Result = result;
    CopyToField(record.Text, kCommandTextSize, fields.Text);
    record.DataSize = dataSize;
}

void ReadReplyRecord(const CommandRecord& record, TReplyFields& reply) {
    reply.Param1 = record.Param1;
    reply.Param2 = record.Param2;
    reply.Value1 = record.Value1;
    reply.Value2 = record.Value2;
    reply.Text = ReadField(record.Text, kCommandTextMax);
    reply.Result = record.Result;
}

} // namespace sidecar
