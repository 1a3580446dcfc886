#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fakevst2plugin.h"
#include "vst2/formats/vst2state.h"

using namespace sidecar;
using namespace sidecar::vst2;
using sidecar::test::Contents;
using sidecar::test::TBytes;
using sidecar::test::TFakeVst2Plugin;
using Calls = std::vector<std::string>;

namespace {

const std::string kReading =
    "message 48 Error|There was an error reading the settings for the plugin \"Fake 100%s\"."
    "\r\nYou can continue working, but the settings are not loaded.";
const std::string kLoading = "crash advice Error|There was an error loading the settings for the plugin "
                             "\"Fake 100%s\".\r\nIts settings are not loaded.";
const std::string kSending = "message 48 Error|There was an error sending the settings to the vst plugin "
                             "\"Fake 100%s\".\r\nThe settings have not been loaded.";

std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 7 + 1);
    return bytes;
}

bool Load(TFakeVst2Plugin& plugin, const std::vector<uint8_t>& bytes) {
    TBytes data;
    data.bytes = bytes;
    TByteStream stream = data.Stream();
    return LoadVst2State(stream, plugin);
}

size_t Count(const Calls& calls, const std::string& call) {
    return size_t(std::count(calls.begin(), calls.end(), call));
}

} // namespace

TEST(Vst2StateSave, ChunkPluginWritesBankChunkAfterProgramRelativeToTheStatesStart) {
    TFakeVst2Plugin plugin(5, 2);
    plugin.Chunks = true;
    plugin.Current = 3;
    plugin.BankChunk = Pattern(1000);
    TByteStream stream;
    stream.WriteBuffer("abc", 3); // the state starts where the stream stands

    ASSERT_TRUE(SaveVst2State(stream, plugin));

    std::vector<uint8_t> state(stream.Data() + 3, stream.Data() + stream.Size());
    EXPECT_EQ(state.size(), 1013u);
    EXPECT_EQ(state, TBytes().Int(-9).Byte(0x0C).Int(1000).Int(3).Append(plugin.BankChunk).bytes);
    EXPECT_EQ(plugin.Calls, (Calls{"log TVSTPlugin - SAVE 1", "begin chunk save", "get bank chunk",
                                   "end chunk save", "log offset=00005 size=1000 0", "log offset=00013 0",
                                   "log offset=01013 size written=1000 0", "log Finished (SAVE) -1"}));
}

TEST(Vst2StateSave, ParameterSections) {
    struct Case {
        const char* name;
        void (*setUp)(TFakeVst2Plugin&);
        std::vector<uint8_t> expected;
    } cases[] = {
        {"one program named Init, backups on",
         [](TFakeVst2Plugin& p) {
             p.Names[0] = "Init";
             p.Values[0] = {0.25f, 0.75f};
         },
         TBytes()
             .Int(-9)
             .Byte(0x04)
             .Int(0)
             .Int(0)
             .Int(2)
             .Float(0.25f)
             .Float(0.75f)
             .Int(1)
             .Text("Init", 25)
             .bytes},
        {"options 2 clear, 6 set, 9 clear; long name cut to 24 characters",
         [](TFakeVst2Plugin& p) {
             p.Options[2] = false, p.Options[6] = true, p.Options[9] = false;
             p.Names[0] = "abcdefghijklmnopqrstuvwxyz";
         },
         TBytes()
             .Int(-9)
             .Byte(0x03)
             .Int(0)
             .Int(0)
             .Int(2)
             .Float(0)
             .Float(0.1f)
             .Int(1)
             .Text("abcdefghijklmnopqrstuvwx", 25)
             .bytes},
        {"VST 1.x, backups off: program field 0, only the current program, its name read directly",
         [](TFakeVst2Plugin& p) {
             p.Vst1 = true, p.Options[6] = true, p.Current = 0;
             p.Values.resize(4, p.Values[0]);
             p.Names.resize(4, "other");
             p.Current = 2;
             p.Names[2] = "Two";
         },
         TBytes().Int(-9).Byte(0x05).Int(0).Int(0).Int(2).Float(0).Float(0.1f).Int(1).Text("Two", 25).bytes},
        {"chunk plug-in without chunk data, backups on: parameters of the current program",
         [](TFakeVst2Plugin& p) {
             p.Chunks = true, p.ChunkIsNull = true;
             p.BankChunk = Pattern(10);
         },
         TBytes()
             .Int(-9)
             .Byte(0x0C)
             .Int(0)
             .Int(0)
             .Int(2)
             .Float(0)
             .Float(0.1f)
             .Int(1)
             .Text("Program 0", 25)
             .bytes},
        {"chunk plug-in with an empty chunk, backups off: no values, no names",
         [](TFakeVst2Plugin& p) { p.Chunks = true, p.Options[6] = true; },
         TBytes().Int(-9).Byte(0x0D).Int(0).Int(0).Int(0).Int(0).bytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeVst2Plugin plugin(1, 2);
        c.setUp(plugin);
        TByteStream stream;
        ASSERT_TRUE(SaveVst2State(stream, plugin));
        EXPECT_EQ(Contents(stream), c.expected);
        EXPECT_TRUE(plugin.CallsStarting("switch").empty());
    }
}

TEST(Vst2StateSave, AllProgramsRoundTripRestoresValuesNamesAndTheSelectedProgram) {
    TFakeVst2Plugin source(3, 2);
    source.Options[6] = true;
    source.Current = 1;
    source.Names[2] = "A name longer than twenty-four";
    TByteStream stream;
    ASSERT_TRUE(SaveVst2State(stream, source));

    TBytes expected;
    expected.Int(-9).Byte(0x05).Int(0).Int(1).Int(6);
    for (float v : {0.0f, 0.1f, 1.0f, 1.1f, 2.0f, 2.1f})
        expected.Float(v);
    expected.Int(3).Text("Program 0", 25).Text("Program 1", 25).Text("A name longer than twent", 25);
    EXPECT_EQ(Contents(stream), expected.bytes);
    EXPECT_EQ(source.CallsStarting("switch"), (Calls{"switch 0", "switch 1", "switch 2", "switch 1"}));

    TFakeVst2Plugin target(3, 2);
    for (auto& program : target.Values)
        program = {9, 9};
    target.Current = 2;
    stream.SetPosition(0);
    ASSERT_TRUE(LoadVst2State(stream, target));

    EXPECT_EQ(target.Values, source.Values);
    EXPECT_EQ(target.Names, (std::vector<std::string>{"Program 0", "Program 1", "A name longer than twent"}));
    EXPECT_EQ(target.Current, 1);
    EXPECT_TRUE(target.Options[6]);
    EXPECT_EQ(target.Calls, (Calls{"begin loading",
                                   "switch 0",
                                   "option 6=1",
                                   "option 2=1",
                                   "option 9=1",
                                   "begin set program",
                                   "switch 1",
                                   "switch 0",
                                   "param 0=0",
                                   "param 1=0.1",
                                   "switch 1",
                                   "param 0=1",
                                   "param 1=1.1",
                                   "switch 2",
                                   "param 0=2",
                                   "param 1=2.1",
                                   "name 0 Program 0",
                                   "name 1 Program 1",
                                   "name 2 A name longer than twent",
                                   "end set program",
                                   "switch 1",
                                   "option 6=1",
                                   "programs changed",
                                   "end loading"}));
}

TEST(Vst2StateSave, ChunkThatCannotBeHadLeavesMarkerAndFlagsAndReportsIt) {
    TFakeVst2Plugin plugin(1, 2);
    plugin.Chunks = true;
    plugin.GetChunkRaises = true;
    TByteStream stream;
    EXPECT_FALSE(SaveVst2State(stream, plugin));
    EXPECT_EQ(Contents(stream), TBytes().Int(-9).Byte(0x0C).bytes);
    EXPECT_EQ(plugin.Calls,
              (Calls{"log TVSTPlugin - SAVE 1", "begin chunk save", "get bank chunk", "end chunk save",
                     "crash advice Error|There was an error retrieving the settings from the VST plugin "
                     "\"Fake 100%s\". Its settings will not be saved."}));

    // Such a state has no size field: loading it must fail, not read a size of 2^31 - 1.
    TFakeVst2Plugin other(1, 2);
    other.Chunks = true;
    EXPECT_FALSE(Load(other, Contents(stream)));
    EXPECT_EQ(other.CallsStarting("message"), Calls{kReading});
    EXPECT_TRUE(other.CallsStarting("set").empty());
}

TEST(Vst2StateSave, ChunkThatDoesNotFitTheStreamLeavesAStateThatLoadsNothing) {
    TFakeVst2Plugin plugin(1, 2);
    plugin.Chunks = true;
    plugin.BankChunk = Pattern(1000);
    TByteStream stream(100);
    EXPECT_FALSE(SaveVst2State(stream, plugin));
    EXPECT_EQ(
        plugin.CallsStarting("message"),
        Calls{"message 48 Error|There was an error writing the settings for the vst plugin \"Fake 100%s\"."
              "\r\nThe settings may not have been saved."});
    EXPECT_EQ(plugin.Calls.back(), "log Finished (SAVE) -1");

    TFakeVst2Plugin other(1, 2);
    other.Chunks = true;
    EXPECT_TRUE(Load(other, Contents(stream)));
    EXPECT_TRUE(other.CallsStarting("set").empty());
    EXPECT_TRUE(other.CallsStarting("message").empty());
}

TEST(Vst2StateLoad, OldestFormatIsAValueCountWithOptionalNames) {
    TFakeVst2Plugin plugin(2, 5);
    ASSERT_TRUE(Load(
        plugin, TBytes().Int(5).Float(1).Float(2).Float(3).Float(4).Float(5).Int(1).Text("Old", 25).bytes));
    EXPECT_EQ(plugin.Values[0], (std::vector<float>{1, 2, 3, 4, 5}));
    EXPECT_EQ(plugin.Names[0], "Old");
    EXPECT_EQ(plugin.Values[1], (std::vector<float>{1, 1.1f, 1.2f, 1.3f, 1.4f}));
}

TEST(Vst2StateLoad, StateEndingAfterTheValuesLoadsWithoutMessage) {
    TFakeVst2Plugin plugin(1, 2);
    for (size_t extra : {0, 1, 3}) { // a name count cut short counts as none
        SCOPED_TRACE(extra);
        plugin.Calls.clear();
        TBytes state;
        state.Int(-9).Byte(0x04).Int(0).Int(0).Int(2).Float(0.5f).Float(0.75f).Fill(extra, 0xFF);
        EXPECT_TRUE(Load(plugin, state.bytes));
        EXPECT_EQ(plugin.Values[0], (std::vector<float>{0.5f, 0.75f}));
        EXPECT_TRUE(plugin.CallsStarting("message").empty());
        EXPECT_TRUE(plugin.CallsStarting("name").empty());
    }
}

TEST(Vst2StateLoad, EmptyAndUnknownMarkersReadNothingMoreButKeepProgramZeroAndBackupsOff) {
    for (int32_t marker : {kEmptyStateMarker, -10, -11, INT32_MIN}) {
        SCOPED_TRACE(marker);
        TFakeVst2Plugin plugin(3, 2);
        plugin.Current = 2;
        TByteStream stream = TBytes().Int(marker).Int(0).Int(2).Float(5).Float(5).Stream();
        EXPECT_TRUE(LoadVst2State(stream, plugin));
        EXPECT_EQ(stream.Position(), 4);
        EXPECT_EQ(plugin.Calls, (Calls{"begin loading", "switch 0", "option 6=1", "end loading"}));
        EXPECT_FALSE(plugin.Loading);
        EXPECT_EQ(plugin.Current, 0);
        EXPECT_TRUE(plugin.Options[6]);
    }
}

namespace {

// One state of each accepted layout, loaded into 2 programs × 2 parameters with program 1 current
// (so that every load first switches to program 0).
struct LayoutCase {
    const char* name;
    bool chunks;
    bool noBackups;
    std::vector<uint8_t> bytes;
    Calls expected;       // between "switch 0", "option 6=1" and "programs changed", "end loading"
    size_t valuesEnd = 0; // where the values end (0: no parameter section)
    size_t namesEnd = 0;  // -5: where the optional program field starts
    size_t chunkEnd = 0;  // where a chunk followed by values ends
};

std::vector<LayoutCase> LayoutCases() {
    const std::vector<uint8_t> chunk = {0xAB, 0xCD, 0xEF};
    std::vector<LayoutCase> cases;
    cases.push_back({"-9 bank chunk",
                     true,
                     false,
                     TBytes().Int(-9).Byte(0x0C).Int(3).Int(1).Append(chunk).bytes,
                     {"option 2=1", "option 9=1", "set bank chunk 3", "switch 1", "option 6=0"}});
    cases.push_back({"-8 values, one name for the saved program",
                     false,
                     false,
                     TBytes()
                         .Int(-8)
                         .Byte(0x02)
                         .Int(0)
                         .Int(1)
                         .Int(2)
                         .Float(0.5f)
                         .Float(0.25f)
                         .Int(1)
                         .Text("Lead", 25)
                         .bytes,
                     {"option 2=0", "option 9=1", "begin set program", "switch 1", "param 0=0.5",
                      "param 1=0.25", "name 1 Lead", "end set program", "option 6=0"},
                     25});
    cases.push_back(
        {"-7 chunk plug-in without chunk: one more integer",
         true,
         false,
         TBytes().Int(-7).Byte(0x09).Int(0).Int(99).Int(1).Int(2).Float(0.5f).Float(0.25f).Int(0).bytes,
         {"option 2=1", "option 9=1", "begin set program", "switch 1", "param 0=0.5", "param 1=0.25",
          "end set program", "option 6=1"},
         29});
    cases.push_back({"-7 plug-in without chunks",
                     false,
                     false,
                     TBytes().Int(-7).Byte(0x00).Int(0).Int(1).Int(2).Float(0.5f).Float(0.25f).bytes,
                     {"option 2=1", "option 9=1", "begin set program", "switch 1", "param 0=0.5",
                      "param 1=0.25", "end set program", "option 6=0"},
                     25});
    cases.push_back({"-6 with backups: program chunk for the stored program",
                     true,
                     false,
                     TBytes().Int(-6).Byte(0x08).Int(3).Int(1).Append(chunk).bytes,
                     {"option 2=1", "option 9=1", "switch 1", "set program chunk 3", "option 6=0"}});
    cases.push_back({"-6 without backups: bank chunk",
                     true,
                     false,
                     TBytes().Int(-6).Byte(0x09).Int(3).Int(1).Append(chunk).bytes,
                     {"option 2=1", "option 9=1", "set bank chunk 3", "switch 1", "option 6=1"}});
    cases.push_back({"-5 chunk after the program",
                     true,
                     false,
                     TBytes().Int(-5).Int(3).Int(1).Append(chunk).bytes,
                     {"set bank chunk 3", "switch 1", "option 6=0"}});
    cases.push_back(
        {"-5 values, names, then the program",
         false,
         false,
         TBytes().Int(-5).Int(0).Int(2).Float(0.5f).Float(0.25f).Int(1).Text("Lead", 25).Int(1).bytes,
         {"begin set program", "param 0=0.5", "param 1=0.25", "name 0 Lead", "end set program", "switch 1",
          "option 6=0"},
         20,
         49});
    cases.push_back({"-4 program, then the chunk",
                     true,
                     false,
                     TBytes().Int(-4).Int(1).Int(3).Append(chunk).bytes,
                     {"set bank chunk 3", "switch 1", "option 6=0"}});
    cases.push_back({"-3 chunk",
                     true,
                     false,
                     TBytes().Int(-3).Int(3).Append(chunk).bytes,
                     {"set bank chunk 3", "switch 1", "option 6=0"}});
    cases.push_back({"-2 chunk, then values",
                     true,
                     false,
                     TBytes().Int(-2).Int(3).Append(chunk).Int(2).Float(0.5f).Float(0.25f).bytes,
                     {"set bank chunk 3", "begin set program", "param 0=0.5", "param 1=0.25",
                      "end set program", "switch 1", "option 6=0"},
                     23,
                     0,
                     11});
    cases.push_back(
        {"-2 without chunk",
         false,
         false,
         TBytes().Int(-2).Int(0).Int(2).Float(0.5f).Float(0.25f).bytes,
         {"begin set program", "param 0=0.5", "param 1=0.25", "end set program", "switch 1", "option 6=0"},
         20});
    cases.push_back({"-1 chunk",
                     true,
                     false,
                     TBytes().Int(-1).Int(3).Append(chunk).bytes,
                     {"set bank chunk 3", "switch 1", "option 6=0"}});
    cases.push_back(
        {"4: all values of both programs",
         false,
         true,
         TBytes().Int(4).Float(5).Float(6).Float(7).Float(8).Int(2).Text("A", 25).Text("B", 25).bytes,
         {"begin set program", "param 0=5", "param 1=6", "switch 1", "param 0=7", "param 1=8", "name 0 A",
          "name 1 B", "end set program", "option 6=1"},
         20});
    return cases;
}

Calls Framed(const Calls& middle) {
    Calls calls{"begin loading", "switch 0", "option 6=1"};
    calls.insert(calls.end(), middle.begin(), middle.end());
    calls.insert(calls.end(), {"programs changed", "end loading"});
    return calls;
}

TFakeVst2Plugin PluginFor(const LayoutCase& c) {
    TFakeVst2Plugin plugin(2, 2);
    plugin.Current = 1;
    plugin.Chunks = c.chunks;
    plugin.Options[6] = c.noBackups;
    return plugin;
}

} // namespace

TEST(Vst2StateLoad, EveryAcceptedLayout) {
    for (const LayoutCase& c : LayoutCases()) {
        SCOPED_TRACE(c.name);
        TFakeVst2Plugin plugin = PluginFor(c);
        TBytes data;
        data.bytes = c.bytes;
        TByteStream stream = data.Stream();
        EXPECT_TRUE(LoadVst2State(stream, plugin));
        EXPECT_EQ(plugin.Calls, Framed(c.expected));
        EXPECT_EQ(stream.Position(), stream.Size());
        if (!plugin.CallsStarting("set").empty()) {
            EXPECT_EQ(plugin.BankChunk.empty() ? plugin.ProgramChunk : plugin.BankChunk,
                      (std::vector<uint8_t>{0xAB, 0xCD, 0xEF}));
        }
    }
}

// A state cut anywhere fails with the reading message, unless what is missing is optional (the
// name count, -5's trailing program); nothing read from the missing part is applied.
TEST(Vst2StateLoad, EveryTruncationPointOfEveryLayout) {
    for (const LayoutCase& c : LayoutCases()) {
        for (size_t length = 0; length < c.bytes.size(); ++length) {
            SCOPED_TRACE(std::string(c.name) + ", cut at " + std::to_string(length));
            TFakeVst2Plugin plugin = PluginFor(c);
            bool optionalPart = (c.valuesEnd > 0 && length >= c.valuesEnd && length < c.valuesEnd + 4) ||
                                (c.namesEnd > 0 && length >= c.namesEnd);
            bool loaded = Load(plugin, std::vector<uint8_t>(c.bytes.begin(), c.bytes.begin() + long(length)));
            EXPECT_EQ(loaded, optionalPart);
            EXPECT_EQ(plugin.CallsStarting("message"), optionalPart ? Calls{} : Calls{kReading});
            EXPECT_TRUE(plugin.CallsStarting("crash advice").empty());
            EXPECT_EQ(plugin.Calls.back(), "end loading");
            EXPECT_EQ(Count(plugin.Calls, "begin set program"), Count(plugin.Calls, "end set program"));
            if (!optionalPart) {
                if (length < c.chunkEnd || c.chunkEnd == 0) {
                    EXPECT_TRUE(plugin.CallsStarting("set").empty());
                }
                EXPECT_TRUE(plugin.CallsStarting("name").empty());
                EXPECT_TRUE(plugin.CallsStarting("programs changed").empty());
                if (length < c.valuesEnd) {
                    EXPECT_TRUE(plugin.CallsStarting("param").empty());
                }
            }
        }
    }
}

TEST(Vst2StateLoad, DamagedSizesAndCountsFailBeforeAnythingIsAllocatedOrApplied) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"chunk size 2^31 - 1", TBytes().Int(-9).Byte(0x0C).Int(INT32_MAX).Int(0).Fill(3, 1).bytes},
        {"chunk size 2^31 - 16", TBytes().Int(-9).Byte(0x0C).Int(INT32_MAX - 15).Int(0).Fill(3, 1).bytes},
        {"old chunk size 2^31 - 1", TBytes().Int(-3).Int(INT32_MAX).Fill(3, 1).bytes},
        {"chunk one byte longer than the data", TBytes().Int(-9).Byte(0x0C).Int(4).Int(0).Fill(3, 1).bytes},
        {"value count 2^31 - 1", TBytes().Int(-9).Byte(0).Int(0).Int(0).Int(INT32_MAX).Float(1).bytes},
        {"value count 2^30 (bytes overflow 32 bits)",
         TBytes().Int(-9).Byte(0).Int(0).Int(0).Int(1 << 30).Float(1).bytes},
        {"value count 2^31 - 1 as marker", TBytes().Int(kEmptyStateMarker - 1).Float(1).bytes},
        {"three values announced, two there",
         TBytes().Int(-9).Byte(0).Int(0).Int(0).Int(3).Float(1).Float(1).bytes},
        {"name count 2^31 - 1", TBytes().Int(2).Float(1).Float(1).Int(INT32_MAX).Text("x", 25).bytes},
        {"two names announced, one there", TBytes().Int(2).Float(1).Float(1).Int(2).Text("x", 25).bytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeVst2Plugin plugin(2, 2);
        plugin.Chunks = true;
        EXPECT_FALSE(Load(plugin, c.bytes));
        EXPECT_EQ(plugin.CallsStarting("message"), Calls{kReading}); // a failed allocation would be "loading"
        EXPECT_TRUE(plugin.CallsStarting("crash").empty());
        EXPECT_TRUE(plugin.CallsStarting("set").empty());
        EXPECT_TRUE(plugin.CallsStarting("name").empty());
        EXPECT_TRUE(plugin.CallsStarting("programs changed").empty());
        EXPECT_EQ(Count(plugin.Calls, "begin set program"), Count(plugin.Calls, "end set program"));
        EXPECT_TRUE(plugin.Options[6]); // stays forced on after a failed load
    }
}

TEST(Vst2StateLoad, ValuesAndNamesThatDoNotMatchThePlugin) {
    struct Case {
        const char* name;
        bool vst1;
        std::vector<uint8_t> bytes;
        Calls applied; // param, name and switch calls after the initial switch to program 0
    } cases[] = {
        {"more values than parameters: the rest is skipped",
         false,
         TBytes().Int(3).Float(1).Float(2).Float(3).bytes,
         {"param 0=1", "param 1=2", "switch 1"}},
        {"fewer values than parameters", false, TBytes().Int(1).Float(1).bytes, {"param 0=1", "switch 1"}},
        {"VST 1.x: values beyond its parameters are read, not applied",
         true,
         TBytes().Int(3).Float(1).Float(2).Float(3).Int(1).Text("N", 25).bytes,
         {"param 0=1", "param 1=2", "name 0 N"}},
        {"names for programs the plug-in lacks are skipped",
         false,
         TBytes().Int(0).Int(3).Text("A", 25).Text("B", 25).Text("C", 25).bytes,
         {"name 0 A", "name 1 B", "switch 1"}},
        {"negative name count: no names", false, TBytes().Int(0).Int(-1).Text("A", 25).bytes, {"switch 1"}},
        {"negative value count in -2: no parameter section",
         false,
         TBytes().Int(-2).Int(0).Int(-1).bytes,
         {"switch 1"}},
        {"stored program out of range",
         false,
         TBytes().Int(-9).Byte(0x04).Int(0).Int(7).Int(0).Int(1).Text("A", 25).bytes,
         {"name 0 A"}},
        {"negative stored program",
         false,
         TBytes().Int(-9).Byte(0x04).Int(0).Int(-3).Int(0).Int(1).Text("A", 25).bytes,
         {"name 0 A"}},
        {"-5 trailing program out of range", false, TBytes().Int(-5).Int(0).Int(0).Int(0).Int(9).bytes, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeVst2Plugin plugin(2, 2);
        plugin.Current = 1;
        plugin.Vst1 = c.vst1;
        EXPECT_TRUE(Load(plugin, c.bytes));
        Calls applied;
        for (size_t i = 2; i < plugin.Calls.size(); ++i) {
            const std::string& call = plugin.Calls[i];
            if (call.rfind("param", 0) == 0 || call.rfind("name", 0) == 0 || call.rfind("switch", 0) == 0)
                applied.push_back(call);
        }
        EXPECT_EQ(applied, c.applied);
        EXPECT_TRUE(plugin.CallsStarting("message").empty());
    }
}

TEST(Vst2StateLoad, PluginFaults) {
    // effSetChunk raising: logged, the "sending" message, and what follows the chunk is still loaded.
    TFakeVst2Plugin plugin(1, 2);
    plugin.Chunks = true;
    plugin.SetChunkRaises = true;
    EXPECT_TRUE(Load(plugin, TBytes().Int(-2).Int(3).Fill(3, 1).Int(1).Float(0.5f).bytes));
    EXPECT_EQ(plugin.CallsStarting("log EXCEPTION while sending the chunk: ").size(), 1u);
    EXPECT_EQ(plugin.CallsStarting("message"), Calls{kSending});
    EXPECT_EQ(plugin.Values[0][0], 0.5f);
    EXPECT_EQ(plugin.Calls.back(), "end loading");

    // Anything else: logged, the "loading" message with crash advice; the bracket and loading
    // still end.
    TFakeVst2Plugin other(1, 2);
    other.SetParamRaisesOther = true;
    EXPECT_FALSE(Load(other, TBytes().Int(1).Float(0.5f).bytes));
    EXPECT_EQ(other.CallsStarting("crash advice"), Calls{kLoading});
    EXPECT_EQ(other.Calls, (Calls{"begin loading", "option 6=1", "begin set program", "end set program",
                                  "log EXCEPTION while loading the state 0", kLoading, "end loading"}));
}
