// What each typed request puts on the wire, byte for byte, against the records the hand-written
// senders of earlier versions wrote (taken from their traces): a peer that speaks the protocol sees
// no difference. Then each reply as the receiver writes it and the sender reads it back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "comms/blockcodec.h"
#include "comms/commandrecord.h"
#include "comms/requestset.h"

using namespace sidecar;

namespace {

// Turns hex text into bytes, two digits to a byte. Spaces are dropped first so the expectations
// can group fields, e.g. "0500 00" gives 05 00 00. A trailing odd digit is ignored, and a non-hex
// pair makes std::stoul throw.
std::vector<uint8_t> FromHex(std::string hex) {
    std::vector<uint8_t> bytes;
    std::string digits;
    for (char c : hex)
        if (c != ' ') digits += c;
    // i + 1 < size makes each read a full pair, so an odd last digit is never read alone.
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

// One request as it leaves the sender: the fixed-size record and the payload bytes that go with
// it.
struct TWire {
    std::vector<uint8_t> Record; // the 304 bytes
    std::vector<uint8_t> Payload;
};

// The record as the channel writes it for this request; every byte starts as 0xEE, so a byte the
// writer leaves alone shows.
template <typename Request> TWire Encode(Request request) {
    // Each record begins as 304 bytes of 0xEE, and TracedRecord pads with the same value. The two
    // records match only where the writer leaves exactly the bytes an earlier sender left.
    TWire wire;
    wire.Record.assign(sizeof(CommandRecord), 0xEE);
    auto* record = reinterpret_cast<CommandRecord*>(wire.Record.data());
    // The payload is taken before the record is written because its Size becomes the record's
    // DataSize.
    const TPayload payload = request.Payload();
    WriteRequestRecord(*record, Request::kCommand, request.Fields(), payload.Size);
    // A zero-size payload leaves Payload empty, so the test loop's size check compares 0 with
    // DataSize.
    if (payload.Size > 0) {
        const auto* bytes = static_cast<const uint8_t*>(payload.Data);
        wire.Payload.assign(bytes, bytes + payload.Size);
    }
    return wire;
}

// The record an earlier sender wrote: its first 32 bytes (command, reserved, Param1, Param2,
// Value1, Value2) as traced, the text up to its terminating zero (the rest of the field stays as
// the lane had it), Result 0 and the payload's size.
std::vector<uint8_t> TracedRecord(const std::string& head, const std::string& text, int64_t dataSize) {
    // Padding with 0xEE matches Encode's fill, so any byte not set below must be left alone by the
    // writer, including the text field past its terminator.
    std::vector<uint8_t> record = FromHex(head);
    record.resize(sizeof(CommandRecord), 0xEE);
    // Text longer than kCommandTextMax is cut to that many characters, so the long-message case
    // expects the writer to cut at the same point.
    const size_t length = std::min<size_t>(text.size(), kCommandTextMax);
    std::memcpy(record.data() + offsetof(CommandRecord, Text), text.data(), length);
    record[offsetof(CommandRecord, Text) + length] = 0;
    // An earlier sender always wrote Result as 0 and DataSize as a 64-bit integer in host byte
    // order.
    std::memset(record.data() + offsetof(CommandRecord, Result), 0, sizeof(int32_t));
    std::memcpy(record.data() + offsetof(CommandRecord, DataSize), &dataSize, sizeof dataSize);
    return record;
}

// One row of the table: how to build the request, the record it must yield and the payload
// expected with it.
struct TRequestCase {
    const char* Name;
    std::function<TWire()> Encode;
    const char* Head; // hex of the record's first 32 bytes
    std::string Text;
    int64_t DataSize;
    const char* Payload; // hex of the payload, or nullptr when only its size is checked
};

// Settings with a few non-zero fields, so a round trip that drops or shifts them fails the memcmp
// in the second test.
ProcessSettings SomeSettings() {
    ProcessSettings settings{};
    settings.SampleRate = 48000;
    settings.BlockSize = 64;
    settings.Tempo = 120.0;
    settings.InputConnected[0] = 3;
    return settings;
}

// 306 characters, more than the record's text field takes, for the truncation case.
const std::string kLongMessage = "Error|" + std::string(300, 'x');
const uint8_t kState[] = {0x43, 0x63, 0x6E, 0x4B, 0x00, 0x01};
const uint8_t kSysEx[] = {0xF0, 0x7E, 0xF7};

TEST(RequestBytes, EveryRequestWritesTheRecordEarlierSendersWrote) {
    // Static so the captureless lambdas in the table can refer to it. Its bytes are never
    // compared, only the sizes passed with it.
    static uint8_t block[256] = {};
    // Heads are integers in little-endian order. State requests carry an 8-byte count before their
    // bytes. Fetching 5 sends the count 5 and then five zero bytes, 13 in all. Loading all six
    // state bytes sends the count 6 and the bytes, 14 in all. Loading two bytes sends 10.
    const TRequestCase cases[] = {
        // Host to bridge.
        {"refresh parameters", [] { return Encode(TRefreshInfoRequest{kRefreshParameters}); },
         "00000001 00000000 01000000 00000000 0000000000000000 0000000000000000", "", 0, nullptr},
        {"save the bank", [] { return Encode(TSaveStateRequest{kStateBankPreset}); },
         "00000002 00000000 02000000 00000000 0000000000000000 0000000000000000", "", 0, nullptr},
        {"fetch 5 bytes", [] { return Encode(TFetchStateRequest(5)); },
         "01000002 00000000 00000000 00000000 0000000000000000 0000000000000000", "", 13,
         "0500000000000000 0000000000"},
        {"load a preset of our own save",
         [] { return Encode(TLoadStateRequest(kStatePresetData, true, kState, sizeof kState)); },
         "02000002 00000000 03000000 01000000 0000000000000000 0000000000000000", "", 14,
         "0600000000000000 43636E4B0001"},
        {"load a state", [] { return Encode(TLoadStateRequest(kStatePlugin, false, kState, 2)); },
         "02000002 00000000 00000000 00000000 0000000000000000 0000000000000000", "", 10,
         "0200000000000000 4363"},
        {"activate",
         [] {
             // Activation puts 1 in Param1 and carries the settings as a 116-byte payload.
             // Deactivation sends neither.
             return Encode(TSetActiveRequest{true, SomeSettings()});
         },
         "03000002 00000000 01000000 00000000 0000000000000000 0000000000000000", "", 116, nullptr},
        {"deactivate", [] { return Encode(TSetActiveRequest{false}); },
         "03000002 00000000 00000000 00000000 0000000000000000 0000000000000000", "", 0, nullptr},
        {"reset", [] { return Encode(TResetRequest{}); },
         "04000002 00000000 00000000 00000000 0000000000000000 0000000000000000", "", 0, nullptr},
        {"program 2", [] { return Encode(TSetProgramRequest{2}); },
         "05000002 00000000 02000000 00000000 0000000000000000 0000000000000000", "", 0, nullptr},
        {"rename program 1",
         [] {
             // The program index goes into Param1 and the new name into Text, with no payload.
             return Encode(TRenameProgramRequest{1, "Beta Two"});
         },
         "06000002 00000000 01000000 00000000 0000000000000000 0000000000000000", "Beta Two", 0, nullptr},
        {"options",
         [] {
             // The two option values land in Param1 and Param2 in the order given.
             return Encode(TSetOptionsRequest{5, 3});
         },
         "07000002 00000000 05000000 03000000 0000000000000000 0000000000000000", "", 0, nullptr},
        {"parameter 2 to 0.75",
         [] {
             // The float is stored by its bits in Param2: 0.75f is 0x3F400000, written
             // little-endian as 0000403F.
             return Encode(TSetParamRequest{2, 0.75f});
         },
         "08000002 00000000 02000000 0000403F 0000000000000000 0000000000000000", "", 0, nullptr},
        {"parameter with refresh and notify",
         [] {
             // With both flags set, Value1 holds 3, one bit each. The index is in Param1 and 0.25f
             // is in Param2 as 0000803E.
             return Encode(TSetParamRequest{1, 0.25f, true, true});
         },
         "08000002 00000000 01000000 0000803E 0300000000000000 0000000000000000", "", 0, nullptr},
        {"the plug-in's answers", [] { return Encode(TPluginAnswersRequest()); },
         "09000002 00000000 00000000 00000000 0000000000000000 0000000000000000", "", 65536, nullptr},
        {"audio block",
         [] {
             // The block's payload is 176 bytes out of 256 of room. DataSize carries the 176, not
             // the capacity.
             return Encode(TAudioBlockRequest{false, {block, 176, 256, true}});
         },
         "00000004 00000000 00000000 00000000 0000000000000000 0000000000000000", "", 176, nullptr},
        {"audio block after a reset",
         [] {
             // The after-reset flag shows only as Param1 = 1. The rest of the record matches the
             // case above.
             return Encode(TAudioBlockRequest{true, {block, 176, 256, true}});
         },
         "00000004 00000000 01000000 00000000 0000000000000000 0000000000000000", "", 176, nullptr},
        // Bridge to host.
        {"notify", [] { return Encode(THostNotifyRequest{7}); },
         "00000003 00000000 07000000 00000000 0000000000000000 0000000000000000", "", 0, nullptr},
        {"system exclusive",
         [] {
             // The three bytes travel as the payload unchanged, with no count before them, unlike
             // the state requests.
             return Encode(THostSysExRequest{kSysEx, sizeof kSysEx});
         },
         "01000003 00000000 00000000 00000000 0000000000000000 0000000000000000", "", 3, "F07EF7"},
        {"message cut to 259 characters",
         [] {
             // Style 48 lands in Param1 as 0x30. The text is kLongMessage cut by TracedRecord, so
             // the writer must cut it at kCommandTextMax and leave the rest of the field
             // untouched.
             return Encode(THostMessageRequest{kLongMessage, 48});
         },
         "02000003 00000000 30000000 00000000 0000000000000000 0000000000000000", kLongMessage, 0, nullptr},
        {"menu item",
         [] {
             // Parameter and item fill Param1 and Param2. The menu-execute case below uses the
             // same layout.
             return Encode(THostMenuItemRequest{3, 1});
         },
         "03000003 00000000 03000000 01000000 0000000000000000 0000000000000000", "", 0, nullptr},
        {"menu execute",
         [] {
             return Encode(THostMenuExecuteRequest{9, 2});
         },
         "04000003 00000000 09000000 02000000 0000000000000000 0000000000000000", "", 0, nullptr},
        {"ticks to samples", [] { return Encode(THostConvertPositionRequest{960}); },
         "05000003 00000000 C0030000 00000000 0000000000000000 0000000000000000", "", 0, nullptr},
        {"samples to ticks", [] { return Encode(THostSamplesToTicksRequest{-1}); },
         "06000003 00000000 FFFFFFFF 00000000 0000000000000000 0000000000000000", "", 0, nullptr},
        {"parameters changed, from the plug-in",
         [] {
             // The change kind 2 goes into Param1. With FromPlugin set, Param2 holds 2.
             return Encode(THostChangedRequest{2, true});
         },
         "07000003 00000000 02000000 02000000 0000000000000000 0000000000000000", "", 0, nullptr},
        {"latency changed",
         [] {
             // With FromPlugin clear, Param2 stays 0 and only the kind, 4, is in Param1.
             return Encode(THostChangedRequest{kChangedProgramsOrLatency, false});
         },
         "07000003 00000000 04000000 00000000 0000000000000000 0000000000000000", "", 0, nullptr},
        {"status",
         [] {
             // The status text goes into Text, and the flag shows as Param1 = 1.
             return Encode(THostStatusRequest{"Scanning shell plugins", true});
         },
         "08000003 00000000 01000000 00000000 0000000000000000 0000000000000000", "Scanning shell plugins", 0,
         nullptr},
        {"automation",
         [] {
             // Index 0 leaves Param1 zero, and 0.25f shows as 0000803E in Param2.
             return Encode(THostParamAutomatedRequest{0, 0.25f});
         },
         "09000003 00000000 00000000 0000803E 0000000000000000 0000000000000000", "", 0, nullptr},
    };
    // Each case is checked three ways: the whole record, the payload length against DataSize, and
    // the payload bytes when the row gives them.
    for (const TRequestCase& c : cases) {
        const TWire wire = c.Encode();
        // c.Name is streamed so a failing comparison names its case.
        EXPECT_EQ(wire.Record, TracedRecord(c.Head, c.Text, c.DataSize)) << c.Name;
        EXPECT_EQ(int64_t(wire.Payload.size()), c.DataSize) << c.Name;
        if (c.Payload) EXPECT_EQ(wire.Payload, FromHex(c.Payload)) << c.Name;
    }
}

// The receiver's view of what came over: the record read back, the typed view taken from it.
template <typename Request>
Request Received(Request sent, std::vector<uint8_t>& payload, TChannelCommand& command) {
    // A zeroed record, not Encode's 0xEE fill, since only the read-back is under test here.
    CommandRecord record{};
    const TPayload out = sent.Payload();
    WriteRequestRecord(record, Request::kCommand, sent.Fields(), out.Size);
    // The payload is copied into the caller's vector, which outlives this call. command.Data then
    // points at live bytes for Request::Read and for a later Replied.
    payload.assign(static_cast<const uint8_t*>(out.Data), static_cast<const uint8_t*>(out.Data) + out.Size);
    ReadRequestRecord(record, command);
    // Data and DataCapacity are set after ReadRequestRecord so they point at the copy. An empty
    // payload gives a null Data and a capacity of 0.
    command.Data = payload.empty() ? nullptr : payload.data();
    command.DataCapacity = int64_t(payload.size());
    // Read builds the receiver's typed request from command, and can throw TBadRequest as the
    // third test shows.
    return Request::Read(command);
}

// And the sender's view of the reply the receiver wrote into the same record.
template <typename Request>
typename Request::TReply Replied(const Request& sent, TChannelCommand& command,
                                 const typename Request::TReply& reply) {
    // Write fills command with the reply and returns the result code that goes into the record
    // beside command.DataSize. command must still hold what Received left for this same request.
    const int32_t result = reply.Write(command);
    CommandRecord record{};
    // The reply passes through a fresh record in the shared layout before the sender reads its
    // fields.
    WriteReplyRecord(record, command, result, command.DataSize);
    TReplyFields fields;
    ReadReplyRecord(record, fields);
    return sent.ReadReply(fields);
}

// One payload vector and one command are reused throughout. Each Replied follows a Received of the
// same request, so it reads only what that step left.
TEST(RequestBytes, EachSideReadsWhatTheOtherWrote) {
    std::vector<uint8_t> payload;
    TChannelCommand command;

    // Refresh off and notify on, so the two flags must read back separately rather than as one.
    TSetParamRequest param{5, -0.125f, false, true};
    TSetParamRequest seen = Received(param, payload, command);
    EXPECT_EQ(seen.Index, 5);
    EXPECT_EQ(seen.Value, -0.125f);
    EXPECT_FALSE(seen.RefreshEditors);
    EXPECT_TRUE(seen.NotifyHost);
    EXPECT_EQ(Replied(param, command, {0.375f}).Value, 0.375f);

    // Only Values is checked on the way in. The reply brings Supported -1 and Values 0x100 back.
    TSetOptionsRequest options{0x3FF, 0x102};
    EXPECT_EQ(Received(options, payload, command).Values, 0x102);
    auto optionsReply = Replied(options, command, {-1, 0x100});
    EXPECT_EQ(optionsReply.Supported, -1);
    EXPECT_EQ(optionsReply.Values, 0x100);

    TRenameProgramRequest rename{3, "Lead"};
    EXPECT_EQ(Received(rename, payload, command).Name, "Lead");
    EXPECT_EQ(Replied(rename, command, {"Lead 2"}).Name, "Lead 2");

    // StateSize is asserted before the memcmp so the compare never reads past the received state.
    TLoadStateRequest load(kStatePresetData, true, kState, sizeof kState);
    TLoadStateRequest loaded = Received(load, payload, command);
    EXPECT_EQ(loaded.What, kStatePresetData);
    EXPECT_TRUE(loaded.OwnSave);
    ASSERT_EQ(loaded.StateSize, int64_t(sizeof kState));
    EXPECT_EQ(std::memcmp(loaded.State, kState, sizeof kState), 0);
    EXPECT_TRUE(Replied(load, command, {true}).Loaded);
    // Received runs again so command holds this request's state anew before the second, failing
    // reply is written into it.
    Received(load, payload, command);
    EXPECT_FALSE(Replied(load, command, {false}).Loaded) << "a load that did not run to its end";

    // The settings struct is compared whole, byte for byte, against what was sent.
    TSetActiveRequest activate{true, SomeSettings()};
    const TSetActiveRequest activated = Received(activate, payload, command);
    EXPECT_EQ(std::memcmp(&activated.Settings, &activate.Settings, sizeof(ProcessSettings)), 0);

    THostMenuItemRequest item{4, 2};
    THostMenuItemRequest seenItem = Received(item, payload, command);
    EXPECT_EQ(seenItem.Parameter, 4);
    EXPECT_EQ(seenItem.Item, 2);
    auto itemReply = Replied(item, command, {"Learn", 8});
    EXPECT_EQ(itemReply.Caption, "Learn");
    EXPECT_EQ(itemReply.Flags, 8);

    // Only the field each request adds is checked here. Their record layout is covered by the byte
    // table above.
    THostChangedRequest changed{kChangedParameters, true};
    EXPECT_TRUE(Received(changed, payload, command).FromPlugin);
    THostParamAutomatedRequest automated{7, 0.5f};
    EXPECT_EQ(Received(automated, payload, command).Value, 0.5f);
    THostMessageRequest message{"Caption|Text", 4};
    EXPECT_EQ(Received(message, payload, command).Style, 4);
    EXPECT_EQ(Replied(message, command, {6}).Answer, 6);
}

// What a receiver refuses before it trusts a payload.
TEST(RequestBytes, PayloadsThatCannotBeTrustedAreRefused) {
    // One zeroed 16-byte buffer serves every case, and the fields set below carry over from case
    // to case.
    TChannelCommand command;
    uint8_t bytes[16] = {};
    command.Data = bytes;
    command.DataCapacity = sizeof bytes;

    // Seven bytes cannot hold the 8-byte count that fetch and load payloads start with.
    command.DataSize = 7;
    EXPECT_THROW(TFetchStateRequest::Read(command), TBadRequest) << "no room for the count";
    EXPECT_THROW(TLoadStateRequest::Read(command), TBadRequest);
    const int64_t tooMany = 9; // 8 bytes follow the count
    std::memcpy(bytes, &tooMany, sizeof tooMany);
    command.DataSize = 16;
    EXPECT_THROW(TLoadStateRequest::Read(command), TBadRequest) << "a count beyond the payload";
    // A negative count is refused as well as one that is too large.
    const int64_t negative = -1;
    std::memcpy(bytes, &negative, sizeof negative);
    EXPECT_THROW(TLoadStateRequest::Read(command), TBadRequest);
    // Param1 = 1 asks for activation, and the 16 bytes present do not carry its settings, so Read
    // throws.
    command.Param1 = 1;
    EXPECT_THROW(TSetActiveRequest::Read(command), TBadRequest) << "activation without its settings";
    // With Param1 = 0 the same command reads as a deactivation.
    command.Param1 = 0;
    EXPECT_FALSE(TSetActiveRequest::Read(command).Activate) << "a deactivation needs no payload";

    // The audio block's header is read once and its event array checked against the payload.
    std::vector<uint8_t> block(sizeof(ProcessBlock) + 2 * sizeof(BridgeEvent), 0);
    // A size one byte short of the header is refused.
    EXPECT_THROW(ReadBlockHeader({block.data(), int64_t(sizeof(ProcessBlock)) - 1, 0, true}), TBadRequest);
    ProcessBlock head{};
    // Events start right after the header, and the buffer has room for exactly two.
    head.EventOffset = int32_t(sizeof(ProcessBlock));
    // Three events are claimed where only two fit, so the header is refused.
    head.EventCount = 3;
    std::memcpy(block.data(), &head, sizeof head);
    EXPECT_THROW(ReadBlockHeader({block.data(), int64_t(block.size()), int64_t(block.size()), true}),
                 TBadRequest);
    head.EventCount = 2;
    std::memcpy(block.data(), &head, sizeof head);
    EXPECT_EQ(ReadBlockHeader({block.data(), int64_t(block.size()), int64_t(block.size()), true}).EventCount,
              2);
}

// The host's block writer: the layout both ends rely on, and what it sends.
TEST(RequestBytes, TheBlockWriterLaysOutInputsOutputsAndEventsAndSendsOnlyWhatIsWritten) {
    // 64 frames of two channels each way, 128 floats in each direction.
    const int64_t inputFloats = 2 * 64, outputFloats = 2 * 64;
    // The 0xCC fill makes the zeros written by ClearOutputs visible.
    std::vector<uint8_t> buffer(size_t(BlockBytes(inputFloats, outputFloats)), 0xCC);
    // A buffer one byte short of BlockBytes is refused.
    EXPECT_THROW(TBlockWriter(buffer.data(), int64_t(buffer.size()) - 1, inputFloats, outputFloats),
                 TBadRequest);
    TBlockWriter writer(buffer.data(), int64_t(buffer.size()), inputFloats, outputFloats);
    // Inputs follow a 176-byte header. Outputs start 128 floats later, 128 * 4 = 512 bytes on, and
    // events start after both, at 176 + 1024.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(writer.Inputs()) - buffer.data(), 176);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(writer.Outputs()) - buffer.data(), 176 + 512);
    EXPECT_EQ(writer.EventOffset(), 176 + 1024);
    EXPECT_EQ(writer.EventRoom(), kMaxReturnedEvents);
    writer.ClearOutputs();
    // Index 127 is the last output float.
    EXPECT_EQ(writer.Outputs()[127], 0.0f);
    ProcessSettings settings = SomeSettings();
    HostTimeInfo time{};
    time.PositionQuarters = 2.5;
    const TPayload payload = writer.Finish(settings, time, true, 64, 2);
    // With two events, Size ends after them, 44 bytes each, so unused event room is not sent.
    // Capacity stays the whole buffer.
    EXPECT_EQ(payload.Size, 176 + 1024 + 2 * 44);
    EXPECT_EQ(payload.Capacity, int64_t(buffer.size()));
    ProcessBlock head;
    // The header is copied out with memcpy rather than read through a cast pointer.
    std::memcpy(&head, buffer.data(), sizeof head);
    EXPECT_EQ(head.BlockFlags, kBlockPerPin);
    EXPECT_EQ(head.EventOffset, 176 + 1024);
    EXPECT_EQ(head.EventCount, 2);
    EXPECT_EQ(head.Frames, 64);
    EXPECT_EQ(head.TimeInfo.PositionQuarters, 2.5);
    EXPECT_EQ(writer.ReturnedEventCount(), 2) << "until the bridge writes its own count";
}

} // namespace
