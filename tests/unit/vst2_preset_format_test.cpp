#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fakevst2plugin.h"
#include "vst2/formats/presetfile.h"
#include "vst2/formats/presetrecords.h"

using namespace sidecar;
using namespace sidecar::vst2;
using sidecar::test::Contents;
using sidecar::test::TBytes;
using sidecar::test::TFakeVst2Plugin;
using Calls = std::vector<std::string>;

namespace {

constexpr int32_t kId = 0x41626364; // 'Abcd'
constexpr int32_t kVersion = 7;
const std::string kCheckId = "check id " + std::to_string(kId);
const std::string kNotForPlugin = "warning ^eThis preset is not for this plugin";

TBytes Big() {
    return TBytes(true);
}

// A complete 'FxCk' record of the values given.
TBytes& Program(TBytes& bytes, const std::string& name, std::vector<float> values, int32_t id = kId) {
    bytes.Code("CcnK").Int(48 + 4 * int64_t(values.size())).Code("FxCk").Int(1).Int(id).Int(kVersion);
    bytes.Int(int64_t(values.size())).Text(name, 28);
    for (float v : values)
        bytes.Float(v);
    return bytes;
}

TBytes Program(TBytes&& bytes, const std::string& name, std::vector<float> values) {
    Program(bytes, name, std::move(values));
    return std::move(bytes);
}

TBytes& BankHeader(TBytes& bytes, int32_t programs, int32_t params) {
    return bytes.Code("CcnK")
        .Int(148 + programs * (56 + 4 * params))
        .Code("FxBk")
        .Int(1)
        .Int(kId)
        .Int(kVersion)
        .Int(programs)
        .Fill(128, 0);
}

TPresetRecordList Read(const std::vector<uint8_t>& bytes) {
    TBytes data;
    data.bytes = bytes;
    TByteStream stream = data.Stream();
    TPresetRecordList records;
    ReadPresetRecords(stream, records);
    return records;
}

std::vector<uint8_t> Written(TPresetRecordList records) {
    TByteStream stream;
    WritePresetRecords(stream, records, true);
    EXPECT_TRUE(records.empty());
    return Contents(stream);
}

} // namespace

TEST(Vst2PresetSave, ProgramFileOfThreeParametersIs68Bytes) {
    TFakeVst2Plugin plugin(2, 3);
    plugin.Current = 1;
    plugin.Names[1] = "Warm Pad";
    std::vector<uint8_t> file = Written(MakePresetRecords(plugin, true, kId, kVersion));

    TBytes expected = Big();
    Program(expected, "Warm Pad", {1.0f, 1.1f, 1.2f});
    EXPECT_EQ(file.size(), 68u);
    EXPECT_EQ(file, expected.bytes);
    EXPECT_TRUE(plugin.CallsStarting("switch").empty());
}

TEST(Vst2PresetSave, BankOfTwoProgramsIsHeaderAndTwoProgramRecordsAndReadsBackAsWritten) {
    TFakeVst2Plugin plugin(2, 3);
    plugin.Current = 1;
    plugin.Names[0] = "A name of more than 27 characters";
    std::vector<uint8_t> file = Written(MakePresetRecords(plugin, false, kId, kVersion));

    TBytes expected = Big();
    BankHeader(expected, 2, 3);
    Program(expected, "A name of more than 27 char", {0.0f, 0.1f, 0.2f});
    Program(expected, "Program 1", {1.0f, 1.1f, 1.2f});
    EXPECT_EQ(file.size(), 156u + 2 * 68u);
    EXPECT_EQ(file, expected.bytes);
    EXPECT_EQ(plugin.CallsStarting("switch"), (Calls{"switch 0", "switch 1", "switch 1"}));

    TPresetRecordList records = Read(file);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].FxMagic, kBankMagic);
    EXPECT_EQ(records[0].ByteSize, 284);
    EXPECT_EQ(records[0].Count, 2);
    EXPECT_EQ(records[2].Name(), "Program 1");
    EXPECT_EQ(records[2].Values, (std::vector<float>{1.0f, 1.1f, 1.2f}));
    EXPECT_EQ(Written(records), file);
}

TEST(Vst2PresetSave, ChunkFiles) {
    const std::vector<uint8_t> chunk = {1, 2, 3, 4, 5};
    struct Case {
        const char* name;
        bool program;
        bool nullChunk;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"program chunk", true, false,
         Big()
             .Code("CcnK")
             .Int(57)
             .Code("FPCh")
             .Int(1)
             .Int(kId)
             .Int(kVersion)
             .Int(1)
             .Text("Program 1", 28)
             .Int(5)
             .Append(chunk)
             .bytes},
        {"bank chunk", false, false,
         Big()
             .Code("CcnK")
             .Int(157)
             .Code("FBCh")
             .Int(1)
             .Int(kId)
             .Int(kVersion)
             .Int(2)
             .Fill(128, 0)
             .Int(5)
             .Append(chunk)
             .bytes},
        {"no chunk data", false, true,
         Big()
             .Code("CcnK")
             .Int(152)
             .Code("FBCh")
             .Int(1)
             .Int(kId)
             .Int(kVersion)
             .Int(2)
             .Fill(128, 0)
             .Int(0)
             .bytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeVst2Plugin plugin(2, 3);
        plugin.Chunks = true;
        plugin.Current = 1;
        plugin.ProgramChunk = plugin.BankChunk = chunk;
        plugin.ChunkIsNull = c.nullChunk;
        EXPECT_EQ(Written(MakePresetRecords(plugin, c.program, kId, kVersion)), c.expected);
    }
}

TEST(Vst2PresetRead, ChunkSizes) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> chunk;
        size_t records;
    } cases[] = {
        {"program chunk of size 0 takes the rest of the stream",
         Big()
             .Code("CcnK")
             .Int(52)
             .Code("FPCh")
             .Int(1)
             .Int(kId)
             .Int(1)
             .Int(1)
             .Text("P", 28)
             .Int(0)
             .Code("CcnK")
             .Code("xyz!")
             .bytes,
         {'C', 'c', 'n', 'K', 'x', 'y', 'z', '!'},
         1},
        {"bank chunk of size 0 is empty; scanning goes on",
         Program(Big().Code("CcnK").Int(152).Code("FBCh").Int(1).Int(kId).Int(1).Int(1).Fill(128, 0).Int(0),
                 "P", {1})
             .bytes,
         {},
         2},
        {"size beyond the stream: what there is",
         Big()
             .Code("CcnK")
             .Int(52)
             .Code("FPCh")
             .Int(1)
             .Int(kId)
             .Int(1)
             .Int(1)
             .Text("P", 28)
             .Int(0x7FFFFFF0)
             .Fill(3, 9)
             .bytes,
         {9, 9, 9},
         1},
        {"negative size: empty",
         Big()
             .Code("CcnK")
             .Int(52)
             .Code("FBCh")
             .Int(1)
             .Int(kId)
             .Int(1)
             .Int(1)
             .Fill(128, 0)
             .Int(-1)
             .Fill(3, 9)
             .bytes,
         {},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPresetRecordList records = Read(c.bytes);
        ASSERT_EQ(records.size(), c.records);
        EXPECT_EQ(records[0].Chunk, c.chunk);
    }
}

TEST(Vst2PresetRead, RecordsAreFoundOnlyInStepsOfFourBytes) {
    for (size_t foreign = 0; foreign <= 8; ++foreign) {
        SCOPED_TRACE(foreign);
        TBytes file = Big();
        BankHeader(file, 2, 1).Fill(foreign, 0xEE);
        Program(file, "A", {0.5f});
        Program(file, "B", {0.25f});
        EXPECT_EQ(Read(file.bytes).size(), foreign % 4 == 0 ? 3u : 1u);
    }
}

TEST(Vst2PresetRead, DamagedRecordsKeepWhatTheStreamHolds) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t records;
        int32_t count; // of the last record
        size_t values; // held by the last record
    } cases[] = {
        {"value count 2^31 - 1, two values there",
         Big()
             .Code("CcnK")
             .Int(0)
             .Code("FxCk")
             .Int(1)
             .Int(kId)
             .Int(1)
             .Int(INT32_MAX)
             .Text("P", 28)
             .Float(1)
             .Float(2)
             .Fill(3, 0)
             .bytes,
         1, INT32_MAX, 2},
        {"negative value count",
         Big().Code("CcnK").Int(0).Code("FxCk").Int(1).Int(kId).Int(1).Int(-5).Text("P", 28).Float(1).bytes,
         1, -5, 0},
        {"header cut short: zeros", Big().Code("CcnK").Int(0).Code("FxCk").Int(1).Fill(2, 0x41).bytes, 1, 0,
         0},
        {"record kind cut short: no record", Big().Code("CcnK").Int(0).Text("FxC", 3).bytes, 0, 0, 0},
        {"record start cut short: no record", Program(Big(), "A", {1}).Text("Ccn", 3).bytes, 1, 1, 1},
        {"unknown kind is passed over", Program(Big().Code("CcnK").Int(0).Code("Junk"), "A", {1, 2}).bytes, 1,
         2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPresetRecordList records = Read(c.bytes);
        ASSERT_EQ(records.size(), c.records);
        if (c.records == 0) continue;
        EXPECT_EQ(records.back().Count, c.count);
        EXPECT_EQ(records.back().Values.size(), c.values);
    }
}

TEST(Vst2PresetRead, EveryTruncationPointKeepsRecordsWithinTheData) {
    TBytes file = Big();
    BankHeader(file, 2, 3);
    Program(file, "A", {1, 2, 3});
    file.Code("CcnK").Int(57).Code("FPCh").Int(1).Int(kId).Int(1).Int(1).Text("P", 28).Int(5).Fill(5, 7);
    for (size_t length = 0; length <= file.bytes.size(); ++length) {
        SCOPED_TRACE(length);
        TPresetRecordList records =
            Read(std::vector<uint8_t>(file.bytes.begin(), file.bytes.begin() + long(length)));
        size_t held = 0;
        for (const TPresetRecord& record : records)
            held += record.Values.size() * 4 + record.Chunk.size();
        EXPECT_LE(held, length);
        EXPECT_LE(records.size(), 3u);
        if (length == file.bytes.size()) {
            EXPECT_EQ(records.size(), 3u);
        }
    }
}

TEST(Vst2PresetApply, ProgramFileSetsTheParametersItHoldsThatThePluginHas) {
    struct Case {
        const char* name;
        std::vector<float> values;
        int32_t count;
        Calls expected;
    } cases[] = {
        {"more values than parameters",
         {5, 6, 7, 8},
         4,
         {"name 1 New", "param 0=5 refresh notify", "param 1=6 refresh notify", "param 2=7 refresh notify"}},
        {"fewer values than parameters",
         {5, 6},
         2,
         {"name 1 New", "param 0=5 refresh notify", "param 1=6 refresh notify"}},
        {"count beyond the values held",
         {5, 6},
         3,
         {"name 1 New", "param 0=5 refresh notify", "param 1=6 refresh notify"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeVst2Plugin plugin(2, 3);
        plugin.Current = 1;
        TPresetRecordList records{MakeProgramRecord(kId, 1, "New", c.values)};
        records[0].Count = c.count;
        EXPECT_TRUE(ApplyPresetRecords(records, plugin));
        Calls expected{kCheckId};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(plugin.Calls, expected);
    }
}

TEST(Vst2PresetApply, BankSwitchesToEachProgramRecordAndBack) {
    TFakeVst2Plugin plugin(3, 2);
    plugin.Current = 1;
    TPresetRecordList records{MakeBankRecord(kId, 1, 3, 2), MakeProgramRecord(kId, 1, "A", {5, 6}),
                              MakeProgramChunkRecord(kId, 1, "skipped", {1}),
                              MakeProgramRecord(kId, 1, "C", {7})};
    EXPECT_TRUE(ApplyPresetRecords(records, plugin));
    EXPECT_EQ(plugin.Calls, (Calls{kCheckId, "switch 0", "name 0 A", "param 0=5 notify", "param 1=6 notify",
                                   "switch 2", "name 2 C", "param 0=7 notify", "switch 1"}));
    EXPECT_EQ(plugin.Values[2], (std::vector<float>{7, 2.1f}));
}

TEST(Vst2PresetApply, ChunkRecords) {
    TFakeVst2Plugin plugin(2, 2);
    plugin.Chunks = true;
    plugin.Current = 1;
    EXPECT_TRUE(ApplyPresetRecords({MakeProgramChunkRecord(kId, 1, "P", {1, 2, 3})}, plugin));
    EXPECT_TRUE(ApplyPresetRecords({MakeBankChunkRecord(kId, 1, 2, {4, 5})}, plugin));
    EXPECT_EQ(plugin.Calls,
              (Calls{kCheckId, "name 1 P", "set program chunk 3", kCheckId, "set bank chunk 2"}));
    EXPECT_EQ(plugin.BankChunk, (std::vector<uint8_t>{4, 5}));
}

TEST(Vst2PresetApply, PresetsForOtherPluginsAreRefused) {
    struct Case {
        const char* name;
        TPresetRecord record;
        bool chunks;
        bool answerForZero;
        Calls expected;
    } cases[] = {
        {"another id",
         MakeProgramRecord(kId + 1, 1, "P", {1}),
         false,
         false,
         {"check id " + std::to_string(kId + 1), kNotForPlugin}},
        {"id 0, the user says no",
         MakeProgramRecord(0, 1, "P", {1}),
         false,
         false,
         {"check id 0", kNotForPlugin}},
        {"id 0, the user says yes",
         MakeProgramRecord(0, 1, "P", {1}),
         false,
         true,
         {"check id 0", "name 0 P", "param 0=1 refresh notify"}},
        {"program chunk for a plug-in without chunks: no question",
         MakeProgramChunkRecord(0, 1, "P", {1}),
         false,
         true,
         {kNotForPlugin}},
        {"bank chunk for a plug-in without chunks",
         MakeBankChunkRecord(kId, 1, 1, {1}),
         false,
         true,
         {kNotForPlugin}},
        {"bank for another plug-in",
         MakeBankRecord(kId + 1, 1, 1, 1),
         false,
         false,
         {"check id " + std::to_string(kId + 1), kNotForPlugin}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeVst2Plugin plugin(1, 1);
        plugin.Chunks = c.chunks;
        plugin.AnswerForIdZero = c.answerForZero;
        EXPECT_TRUE(ApplyPresetRecords({c.record, MakeProgramRecord(kId, 1, "Q", {2})}, plugin));
        EXPECT_EQ(plugin.Calls, c.expected);
    }
}

TEST(Vst2PresetApply, NoRecordsNoEffect) {
    TFakeVst2Plugin plugin(1, 1);
    EXPECT_FALSE(ApplyPresetRecords({}, plugin));
    EXPECT_TRUE(plugin.Calls.empty());
}
