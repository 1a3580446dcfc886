// The reference host's side of the wire records, in one process: what it writes (load request,
// audio block) lands at the fixed offsets, and what the bridge writes (description block, shell
// entries, returned events) is read only inside its capacities, however wrong the counts are.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "comms/commands.h"
#include "host/hostservices.h"
#include "host/loadrequest.h"
#include "host/midifile.h"
#include "host/plugindescription.h"
#include "host/processblock.h"

using namespace sidecar;

namespace {

// Checks the host's writers and readers of the wire records in one process by placing and reading
// bytes at fixed offsets with At and Put. TProcessBlock::Build lays out a process request, and
// Read takes back what the bridge wrote into the same block. WriteLoadRequest fills the load
// request, while ReadShellEntries, ReadDescriptionFixed and ReadDescriptionParts parse
// bridge-written records and must clamp or refuse counts beyond their capacities. Further tests
// cover tick and sample conversion, THostServices answering and logging host commands, and
// DecodeMidiFile on a valid file and on damaged copies of it. At and Put copy through memcpy, so
// offsets need no alignment.
template <typename T> T At(const uint8_t* bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

template <typename T> void Put(uint8_t* bytes, size_t offset, T value) {
    std::memcpy(bytes + offset, &value, sizeof value);
}

// Gives a ramp first, first + 1, and so on; Filled(3, 1) is {1, 2, 3}, so each sample shows its
// position.
std::vector<float> Filled(size_t count, float first) {
    std::vector<float> values(count);
    for (size_t i = 0; i < count; ++i)
        values[i] = first + float(i);
    return values;
}

} // namespace

TEST(HostRecords, ProcessBlockPlacesInputsOutputsAndEventsInBothLayouts) {
    struct Case {
        const char* name;
        bool perPin;
        // Sizes are floats per buffer: per channel each buffer holds Frames samples, and a per-pin
        // stereo buffer holds two channels, 16 for 8 frames.
        std::vector<size_t> inputSizes, outputSizes;
    } cases[] = {
        {"per channel, 2 in 2 out", false, {8, 8}, {8, 8}},
        {"per pin, stereo in, mono and stereo out", true, {16}, {8, 16}},
        {"synth per channel, no inputs", false, {}, {8, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TProcessRequest request;
        request.PerPin = c.perPin;
        request.Frames = 8;
        request.Settings.SampleRate = 48000;
        request.TimeInfo.PositionQuarters = 2.5;
        float first = 1;
        for (size_t size : c.inputSizes) {
            request.Inputs.push_back(Filled(size, first));
            // Each input starts 100 higher, at 1 and then 101, so the inputs can be told apart.
            first += 100;
        }
        request.OutputSizes = c.outputSizes;
        // With two events, the count at offset 168 must read 2 and DataSize covers two 44-byte
        // records.
        request.Events = {MidiEvent(3, 0x90, 60, 100), ParamEvent(2, 0.25f, true, false)};
        TProcessBlock block;
        block.Build(request);

        size_t inputFloats = 0, outputFloats = 0;
        for (size_t size : c.inputSizes)
            inputFloats += size;
        for (size_t size : c.outputSizes)
            outputFloats += size;
        // Events follow a 176-byte header and all input and output floats; the first case gives
        // 176 + 4 * (16 + 16) = 304, the third 176 + 4 * 16 = 240.
        const size_t eventOffset = 176 + 4 * (inputFloats + outputFloats);
        const uint8_t* bytes = block.Data();
        EXPECT_EQ(block.EventOffset(), int32_t(eventOffset));
        EXPECT_EQ(block.DataSize(), int64_t(eventOffset + 2 * 44));
        // BufferSize leaves room for 4096 events whatever was sent, which is the most a reply may
        // return.
        EXPECT_EQ(block.BufferSize(), int64_t(eventOffset + 4096 * 44));
        // Header fields as Build places them: rate at 0, position in quarters at 124, per-pin flag
        // at 160, event offset at 164, event count at 168 and frames at 172.
        EXPECT_EQ(At<int32_t>(bytes, 0), 48000);
        EXPECT_EQ(At<double>(bytes, 116 + 8), 2.5);
        EXPECT_EQ(At<uint32_t>(bytes, 160), c.perPin ? 1u : 0u);
        EXPECT_EQ(At<int32_t>(bytes, 164), int32_t(eventOffset));
        EXPECT_EQ(At<int32_t>(bytes, 168), 2);
        EXPECT_EQ(At<int32_t>(bytes, 172), 8);
        // Inputs are packed back to back from 176 in request order, so at ends where the outputs
        // begin.
        size_t at = 176;
        for (const std::vector<float>& input : request.Inputs) {
            EXPECT_EQ(std::memcmp(bytes + at, input.data(), input.size() * 4), 0);
            at += input.size() * 4;
        }
        // A MIDI event keeps status, first and second data byte in the low three bytes of the int
        // at +12.
        EXPECT_EQ(At<int32_t>(bytes, eventOffset + 12), 0x90 | 60 << 8 | 100 << 16);
        // The second record starts 44 bytes on, with its type first, the value at +16 and a flag
        // byte at +20.
        EXPECT_EQ(At<int32_t>(bytes, eventOffset + 44), kEventParameter);
        EXPECT_EQ(At<float>(bytes, eventOffset + 44 + 16), 0.25f);
        EXPECT_EQ(bytes[eventOffset + 44 + 20], 1);

        // The bridge's reply: outputs after the inputs, three events over ours.
        uint8_t* reply = block.Data();
        // Outputs are filled with 1000, 1001 and on across all buffers, so reading them back
        // checks both the split and the order.
        float value = 1000;
        for (size_t i = 0; i < outputFloats; ++i)
            Put<float>(reply, at + 4 * i, value++);
        // The reply claims three events, one more than were sent but within the 4096 room.
        Put<int32_t>(reply, 168, 3);
        Put<int32_t>(reply, 164, 7); // a bad offset in the reply is not followed
        for (int i = 0; i < 3; ++i)
            Put<int32_t>(reply, eventOffset + 44 * size_t(i) + 12, 0xB0 + i);
        TProcessReply read = block.Read();
        // Output buffers come back in the sizes the request named.
        ASSERT_EQ(read.Outputs.size(), c.outputSizes.size());
        value = 1000;
        for (size_t o = 0; o < read.Outputs.size(); ++o) {
            ASSERT_EQ(read.Outputs[o].size(), c.outputSizes[o]);
            for (float sample : read.Outputs[o])
                EXPECT_EQ(sample, value++);
        }
        ASSERT_EQ(read.Events.size(), 3u);
        EXPECT_EQ(MidiStatus(read.Events[2]), 0xB2);
    }
}

// Only counts from 0 to 4096 are accepted: -1, 4097 and the largest int32 throw, while exactly
// 4096 reads that many events.
TEST(HostRecords, ReturnedEventCountsOutsideTheRoomAreRefused) {
    TProcessRequest request;
    request.Frames = 4;
    request.OutputSizes = {4};
    TProcessBlock block;
    block.Build(request);
    for (int32_t count : {-1, 4097, 0x7FFFFFFF}) {
        Put<int32_t>(block.Data(), 168, count);
        EXPECT_THROW(block.Read(), std::runtime_error) << count;
    }
    Put<int32_t>(block.Data(), 168, 4096);
    EXPECT_EQ(block.Read().Events.size(), 4096u);
}

// A per-channel input of 3 floats for 4 frames and a per-pin output of 6 floats, no whole multiple
// of 4, must both be refused.
TEST(HostRecords, ProcessBlockRefusesBuffersThatDoNotMatchTheFrames) {
    TProcessRequest perChannel;
    perChannel.Frames = 4;
    perChannel.Inputs = {Filled(3, 0)};
    TProcessRequest perPin;
    perPin.PerPin = true;
    perPin.Frames = 4;
    perPin.OutputSizes = {6};
    TProcessBlock block;
    EXPECT_THROW(block.Build(perChannel), std::runtime_error);
    EXPECT_THROW(block.Build(perPin), std::runtime_error);
}

TEST(HostRecords, LoadRequestFieldsLandAtTheirOffsets) {
    // The area is filled with 0xAB and is 16 bytes longer than LoadRequest, so an uncleared byte
    // or a write past the struct shows.
    std::vector<uint8_t> lane5(sizeof(LoadRequest) + 16, 0xAB);
    TPluginToLoad toLoad;
    toLoad.PluginType = kTypeVst3;
    toLoad.DisplayName = std::string(300, 'n'); // cut to 259 characters and terminated
    toLoad.FileName = "C:\\plugins\\x.vst3";
    toLoad.ClassId[0] = 0x11;
    toLoad.ClassId[15] = 0xFF;
    toLoad.CreateShellSubPlugin = true;
    toLoad.ShellPluginId = 0x41424344;
    toLoad.SampleRate = 96000;
    toLoad.BlockSize = 64;
    toLoad.Tempo = 133.5;
    // Giving shell entries sets kLoadShellEntriesGiven in the flags read at 540.
    toLoad.ShellEntries = {{kTypeVst2, 7, "first", {}}, {kTypeVst2, 8, "second", {}}};
    WriteLoadRequest(lane5.data(), int64_t(lane5.size()), toLoad);
    const uint8_t* b = lane5.data();
    EXPECT_EQ(At<int32_t>(b, 0), kTypeVst3);
    // The name field runs from 4 to 263, 260 bytes, so the file name starts at 264 and the class
    // id fills 524 to 539.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 4)), std::string(259, 'n'));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 264)), "C:\\plugins\\x.vst3");
    EXPECT_EQ(b[524], 0x11);
    EXPECT_EQ(b[539], 0xFF);
    EXPECT_EQ(At<int32_t>(b, 540), kLoadShellSubPlugin | kLoadShellEntriesGiven);
    EXPECT_EQ(At<int32_t>(b, 544), 0x41424344);
    EXPECT_EQ(At<int32_t>(b, 548), 96000);
    EXPECT_EQ(At<int32_t>(b, 552), 64);
    EXPECT_EQ(At<double>(b, 556), 133.5);
    EXPECT_EQ(At<int32_t>(b, 572), 960);
    EXPECT_EQ(b[600], 0); // the unused bytes of an earlier request are cleared
    // The entry count sits at 664, and entries of 284 bytes follow from 668; the second entry's id
    // is at +4 and its name at +8.
    EXPECT_EQ(At<int32_t>(b, 664), 2);
    EXPECT_EQ(At<int32_t>(b, 668 + 284 + 4), 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 668 + 284 + 8)), "second");
    EXPECT_EQ(b[sizeof(LoadRequest)], 0xAB); // nothing beyond the area

    // Reading the same area back returns the two entries in order.
    std::vector<TShellEntryInfo> read = ReadShellEntries(b, int64_t(lane5.size()));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].Name, "first");

    // Both 1025 entries, one over the 1024 the area holds, and an area one byte short of
    // LoadRequest are refused with runtime_error.
    toLoad.ShellEntries.resize(1025);
    EXPECT_THROW(WriteLoadRequest(lane5.data(), int64_t(lane5.size()), toLoad), std::runtime_error);
    EXPECT_THROW(WriteLoadRequest(lane5.data(), int64_t(sizeof(LoadRequest)) - 1, TPluginToLoad()),
                 std::runtime_error);
}

// Counts at or below zero give no entries, and counts above 1024 are cut to 1024; names filled
// without a terminator are cut at 260 characters.
TEST(HostRecords, ShellCountIsClampedToTheArea) {
    auto lane5 = std::make_unique<LoadRequest>();
    std::memset(lane5.get(), 'x', sizeof(LoadRequest)); // names without terminators
    const uint8_t* view = reinterpret_cast<const uint8_t*>(lane5.get());
    for (int32_t count : {-5, 0, 1500}) {
        lane5->ShellCount = count;
        auto entries = ReadShellEntries(view, sizeof(LoadRequest));
        EXPECT_EQ(entries.size(), count > 0 ? 1024u : 0u) << count;
        if (!entries.empty()) {
            EXPECT_EQ(entries.back().Name.size(), 260u);
        }
    }
}

TEST(HostRecords, DescriptionBlockIsReadWithinItsCapacities) {
    auto block = std::make_unique<PluginInfoBlock>();
    std::memset(block.get(), 0, sizeof(PluginInfoBlock));
    std::memset(block->Vendor, 'v', sizeof block->Vendor); // a full field without a terminator
    std::strcpy(block->DisplayName, "Echo");
    block->Flags = 0x100;
    block->UniqueId = 0x45636831;
    block->HasEditor = 1;
    block->IsSynth = 1;
    std::strcpy(block->MidiKeyNames[60], "C3");
    // Out-of-range counts: 5000 parameters are read as 4096, -3 programs as none, and 513 event
    // inputs as 512.
    block->ParamCount = 5000;
    std::strcpy(block->Params[4095].Name, "last");
    block->Params[1].Value = 0.75f;
    block->ProgramCount = -3;
    block->CurrentProgram = 2;
    block->InputCount = 1;
    block->InputPins[0] = PinInfo{"In", 2, 1};
    block->OutputCount = 2;
    block->OutputPins[0] = PinInfo{"Out", 2, 1};
    block->OutputPins[1] = PinInfo{"Bad", -4, 0};
    block->EventInputCount = 513;
    const uint8_t* view = reinterpret_cast<const uint8_t*>(block.get());

    TPluginDescription d;
    // Both readers take the same view and size; the parts reader also takes a mask of which parts
    // to read.
    ReadDescriptionFixed(view, sizeof(PluginInfoBlock), d);
    ReadDescriptionParts(view, sizeof(PluginInfoBlock), 15, d);
    EXPECT_EQ(d.DisplayName, "Echo");
    EXPECT_EQ(d.Vendor, std::string(64, 'v'));
    EXPECT_FALSE(d.PerPin());
    EXPECT_EQ(d.UniqueId, 0x45636831);
    EXPECT_TRUE(d.HasEditor && d.IsSynth && !d.ReceivesMidi);
    EXPECT_EQ(d.MidiKeyNames[60], "C3");
    ASSERT_EQ(d.Params.size(), 4096u);
    EXPECT_EQ(d.Params[4095].Name, "last");
    EXPECT_EQ(d.Params[1].Value, 0.75f);
    EXPECT_TRUE(d.ProgramNames.empty());
    EXPECT_EQ(d.CurrentProgram, 2);
    EXPECT_EQ(d.InputChannels(), 2);
    EXPECT_EQ(d.OutputChannels(), 2); // the pin with -4 channels counts as none
    EXPECT_EQ(d.EventInputs.size(), 512u);
    EXPECT_EQ(d.Warnings.size(), 4u);

    // Only the named parts are read again.
    block->ParamCount = 1;
    block->ProgramCount = 1;
    ReadDescriptionParts(view, sizeof(PluginInfoBlock), kRefreshParameters, d);
    EXPECT_EQ(d.Params.size(), 1u);
    EXPECT_TRUE(d.ProgramNames.empty());

    // A size one byte short of PluginInfoBlock is refused.
    EXPECT_THROW(ReadDescriptionFixed(view, sizeof(PluginInfoBlock) - 1, d), std::runtime_error);
}

// Here 960 ticks make a quarter: samples = ticks / 960 * 60 / tempo * rate, so 3 * 960 ticks at
// 100 bpm and 96000 Hz are 3 * 0.6 s = 172800 samples.
TEST(HostRecords, PositionConversionsFollowTempoAndRate) {
    struct Case {
        int64_t ticks;
        double tempo;
        int32_t rate;
        int32_t samples;
    } cases[] = {
        {960, 120, 44100, 22050}, // a quarter at 120 is half a second
        {480, 60, 48000, 24000},    {0, 90, 44100, 0},
        {-960, 120, 44100, -22050}, {3 * 960, 100, 96000, 172800},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TicksToSamples(c.ticks, c.tempo, c.rate), c.samples) << c.ticks << " at " << c.tempo;
        // Each pair must also convert back exactly, negatives included.
        EXPECT_EQ(SamplesToTicks(c.samples, c.tempo, c.rate), c.ticks) << c.samples << " at " << c.tempo;
    }
    // A tempo of 0 gives 0 samples, and 2^40 ticks saturate at the largest int32 rather than
    // wrapping.
    EXPECT_EQ(TicksToSamples(960, 0, 44100), 0);
    EXPECT_EQ(TicksToSamples(int64_t(1) << 40, 120, 44100), 0x7FFFFFFF);
}

TEST(HostRecords, HostServicesAnswerAndRecordLane3Commands) {
    THostServices services;
    services.SetMessageBoxAnswer(7);
    services.SetMenuItems({{"Learn", 1}, {"Reset", 0}});
    // With these values, 960 ticks at 60 bpm are one second, which the answers below give as 1000
    // samples, and 500 samples are half a quarter, 480 ticks.
    services.SetTiming(60, 1000);
    // Serve writes answers back into the command, so the lambda returns the command as well as the
    // result.
    auto serve = [&](uint32_t code, int32_t p1, int32_t p2, std::string text = "") {
        TChannelCommand command;
        command.Command = code;
        command.Param1 = p1;
        command.Param2 = p2;
        command.Text = text;
        int32_t result = services.Serve(command);
        return std::make_pair(result, command);
    };
    // The message box call returns whatever answer was set, here 7.
    EXPECT_EQ(serve(CmdHostMessage, 48, 0, "Error|broken").first, 7);
    // Asking for item 1 gives its text, and its second value, 0, comes back in Param1.
    auto item = serve(CmdHostMenuItem, 3, 1);
    EXPECT_EQ(item.second.Text, "Reset");
    EXPECT_EQ(item.second.Param1, 0);
    // An index past the two items clears the text left in the command.
    auto missing = serve(CmdHostMenuItem, 3, 2, "stale");
    EXPECT_EQ(missing.second.Text, "");
    EXPECT_EQ(serve(CmdHostConvertPosition, 960, 0).first, 1000);
    EXPECT_EQ(serve(CmdHostSamplesToTicks, 500, 0).first, 480);
    serve(CmdHostChanged, kChangedParameters, 2);
    serve(CmdHostChanged, kChangedInputsOutputs, 0);
    // Change flags are ORed together and TakeChanges clears them, so the second call gives 0.
    EXPECT_EQ(services.TakeChanges(), kChangedParameters | kChangedInputsOutputs);
    EXPECT_EQ(services.TakeChanges(), 0);
    uint8_t sysex[] = {0xF0, 0x7E, 0xF7};
    TChannelCommand command;
    command.Command = CmdHostSysEx;
    command.Data = sysex;
    command.DataSize = 3;
    // SysEx travels in Data and DataSize rather than in Text.
    services.Serve(command);

    std::vector<THostCall> calls = services.TakeCalls();
    // All eight served commands are logged: the message, two menu items, two conversions, two
    // changes and the SysEx.
    ASSERT_EQ(calls.size(), 8u);
    EXPECT_EQ(calls[0].Text, "Error|broken");
    EXPECT_EQ(calls[1].AnswerText, "Reset");
    EXPECT_EQ(calls[7].Data, (std::vector<uint8_t>{0xF0, 0x7E, 0xF7}));
    EXPECT_NE(DescribeHostCall(calls[7]).find("F0 7E F7"), std::string::npos);
    // TakeCalls also empties the log that Calls shows.
    EXPECT_TRUE(services.Calls().empty());
}

TEST(HostRecords, MidiFileTimesFollowTempoChangesAndRunningStatus) {
    // Format 0, 480 ticks per quarter: note on at 0, tempo to 60 bpm at tick 480, note off (running
    // status, velocity 0) at tick 960: half a second at 120, then a whole second at 60.
    std::vector<uint8_t> track = {0x00, 0x90, 60,   100,  0x83, 0x60, 0xFF, 0x51, 0x03, 0x0F,
                                  0x42, 0x40, 0x83, 0x60, 60,   0,    0x00, 0xFF, 0x2F, 0x00};
    // The header declares one track at 480 ticks per quarter, and its last byte, index 21, holds
    // the track length.
    std::vector<uint8_t> file = {'M', 'T',  'h',  'd', 0,   0,   0,   6, 0, 0, 0,
                                 1,   0x01, 0xE0, 'M', 'T', 'r', 'k', 0, 0, 0, uint8_t(track.size())};
    file.insert(file.end(), track.begin(), track.end());
    std::vector<TTimedMidi> midi = DecodeMidiFile(file.data(), file.size());
    ASSERT_EQ(midi.size(), 2u);
    EXPECT_EQ(midi[0].Status, 0x90);
    // 0.5 s for the first quarter at 120 plus 1 s for the second at 60 gives 1.5.
    EXPECT_DOUBLE_EQ(midi[1].Seconds, 1.5);
    // A note-on with velocity 0 is kept as status 0x90 with Data2 0 and is not turned into a
    // note-off.
    EXPECT_EQ(midi[1].Status, 0x90);
    EXPECT_EQ(midi[1].Data2, 0);

    struct Case {
        const char* name;
        size_t cut; // keep this many bytes
        size_t at;  // then set this byte
        uint8_t value;
    } cases[] = {
        {"cut in the middle of an event", file.size() - 5, 0, 0},
        {"track longer than the file", file.size(), 21, 0xFF},
        {"data byte without status", file.size(), 23, 0x40},
        {"format 2", file.size(), 9, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each bad copy starts as the first cut bytes of the good file.
        std::vector<uint8_t> bad(file.begin(), file.begin() + long(c.cut));
        // An at of 0 leaves the bytes alone, so byte 0 can never be the one changed.
        if (c.at) bad[c.at] = c.value;
        if (c.cut < file.size()) bad[21] = uint8_t(bad.size() - 22); // the track ends where the file does
        // Each damaged copy must throw TMidiFileError rather than return events.
        EXPECT_THROW(DecodeMidiFile(bad.data(), bad.size()), TMidiFileError);
    }
}
