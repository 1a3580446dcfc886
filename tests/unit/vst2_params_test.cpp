// TVSTPlugin's parameters, information texts, categories and shell scan.
#include "tests/unit/vst2_recorder_fixture.h"

#include <algorithm>

using namespace sidecar;
using namespace sidecar::vst2;
using namespace sidecar::vst2::test;

namespace {

using Vst2Params = Vst2RecorderTest;

TEST_F(Vst2Params, ParamTextsStayInsideTheParameters) {
    TVSTPlugin& plugin = Load();
    ASSERT_EQ(plugin.GetParamCount(), 4);
    struct TCase {
        int Index;
        std::string Name, Display, Label;
        bool Asked;
    } cases[] = {
        {0, "Param 0", "0", "dB", true},
        {3, "Param 3", "3", "dB", true},
        {4, "", "", "", false},
        {-1, "", "", "", false},
    };
    for (const TCase& c : cases) {
        size_t mark = Mark();
        Host.Calls.clear();
        EXPECT_EQ(plugin.GetParamName(c.Index), c.Name) << c.Index;
        EXPECT_EQ(plugin.GetParamDisplay(c.Index), c.Display) << c.Index;
        EXPECT_EQ(plugin.GetParamLabel(c.Index), c.Label) << c.Index;
        EXPECT_EQ(Opcodes(mark), c.Asked ? (TLines{"8", "7", "6"}) : TLines{}) << c.Index;
        // Only the name is bracketed for a plug-in without an editor.
        EXPECT_EQ(Host.Calls, c.Asked ? (TLines{"Bracket 1", "Bracket 0"}) : TLines{}) << c.Index;
    }
}

TEST_F(Vst2Params, GarbledDisplayIsFixed) {
    std::string garbled = std::string(5, '-') + std::string(14, char(127));
    struct TCase {
        std::string Text, Fixed;
    } cases[] = {
        {garbled, "'''''" + std::string(14, 'l')},
        {std::string(19, '-'), std::string(19, '\'')},
        {garbled.substr(1), garbled.substr(1)},
        {garbled + "-", garbled + "-"},
        {"-----" + std::string(13, char(127)) + "x", "-----" + std::string(13, char(127)) + "x"},
        {"-12.5", "-12.5"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TVSTPlugin::FixParamDisplay(c.Text), c.Fixed) << c.Text;

    Env("SIDECAR_RECORDER_DISPLAY", "garbled");
    EXPECT_EQ(Load().GetParamDisplay(1), "'''''" + std::string(14, 'l'));
}

// Names written without a terminator and past the 512 bytes the plug-in was told of.
TEST_F(Vst2Params, OverlongTextsAreCutAt512) {
    Env("SIDECAR_RECORDER_LONGTEXT", "1");
    TVSTPlugin& plugin = Load();
    ASSERT_TRUE(plugin.IsLoaded());
    EXPECT_EQ(plugin.GetDisplayName(), std::string(512, 'x'));
    EXPECT_EQ(plugin.GetVendor(), std::string(512, 'x'));
    EXPECT_EQ(plugin.GetParamName(0), std::string(512, 'x'));
    EXPECT_EQ(plugin.GetProgramName(1), std::string(512, 'x'));
}

TEST_F(Vst2Params, ValuesGoThroughTheBracketAndStayInRange) {
    TVSTPlugin& plugin = Load();
    size_t mark = Mark();
    plugin.SetParamValue(2, false, 0.75f, true);
    EXPECT_EQ(Host.Calls, (TLines{"Bracket 1", "Bracket 0"}));
    EXPECT_EQ(plugin.GetParamValue(2), 0.75f);
    EXPECT_EQ(RecorderLogSince(mark, "setParameter"), TLines{"setParameter 2 0.75"});
    // Indexes the plug-in does not have are not passed on.
    plugin.SetParamValue(4, false, 0.5f, false);
    plugin.SetParamValue(-1, false, 0.5f, false);
    EXPECT_EQ(plugin.GetParamValue(4), 0.0f);
    EXPECT_EQ(plugin.GetParamValue(-7), 0.0f);
    EXPECT_EQ(RecorderLogSince(mark, "setParameter").size(), 1u);
    EXPECT_EQ(RecorderLogSince(mark, "getParameter"), TLines{"getParameter 2"});
}

TEST_F(Vst2Params, VersionText) {
    struct TCase {
        int32_t Version;
        std::string Text;
    } cases[] = {{-1, "1.0"},   {0, "1.0"},      {1, "1.0"},        {2, "2.0"},        {1000, "1.0"},
                 {2400, "2.4"}, {2410, "2.4.1"}, {2401, "2.4.0.1"}, {2411, "2.4.1.1"}, {12345, "12.3.4.5"}};
    for (const TCase& c : cases)
        EXPECT_EQ(TVSTPlugin::VersionTextOf(c.Version), c.Text) << c.Version;
    Env("SIDECAR_RECORDER_VERSION", "2410");
    EXPECT_EQ(Load().GetVersionText(), "2.4.1");
}

TEST_F(Vst2Params, CategoryNames) {
    struct TCase {
        int32_t Category;
        uint32_t Flags;
        std::string Name;
    } cases[] = {
        {1, 0, "effect"},      {2, 0, "synth"},      {3, 0, "analysis"},    {4, 0, "mastering"},
        {5, 0, "spacializer"}, {6, 0, "room fx"},    {7, 0, "surround fx"}, {8, 0, "restoration"},
        {9, 0, "offline"},     {11, 0, "generator"}, {0, 0x100, "synth"},   {0, 0, "effect"},
        {12, 0, "effect"},     {12, 0x100, "synth"}, {-1, 0x100, "synth"},
    };
    for (const TCase& c : cases) {
        Env("SIDECAR_RECORDER_CATEGORY", std::to_string(c.Category));
        Env("SIDECAR_RECORDER_FLAGS", std::to_string(c.Flags));
        EXPECT_EQ(Load().GetCategory(), c.Name) << c.Category << " " << c.Flags;
    }
}

TEST_F(Vst2Params, ShellScanListsSubPluginsOnce) {
    Env("SIDECAR_RECORDER_CATEGORY", "10");
    struct TCase {
        std::string Answers;
        TLines Entries; // "name:id"
        TLines Status;
    } cases[] = {
        {"101=A;102=B",
         {"A:101", "B:102"},
         {"StatusText Scanning shell plugins 1", "StatusText Scanning shell plugins (A) 1",
          "StatusText Scanning shell plugins (B) 1"}},
        {"5=Pad;6=PAD",
         {"Pad:6"},
         {"StatusText Scanning shell plugins 1", "StatusText Scanning shell plugins (Pad) 1",
          "StatusText Scanning shell plugins (PAD) 1"}},
        {"7=X;0=Y;8=Z",
         {"X:7"},
         {"StatusText Scanning shell plugins 1", "StatusText Scanning shell plugins (X) 1"}},
        {"", {}, {"StatusText Scanning shell plugins 1"}},
    };
    for (const TCase& c : cases) {
        Env("SIDECAR_RECORDER_SHELL", c.Answers);
        Host.Calls.clear();
        TVSTPlugin& plugin = Load();
        ASSERT_TRUE(plugin.IsShellPlugin());
        EXPECT_FALSE(plugin.IsVst1);
        auto entries = [&] {
            TLines list;
            for (int i = 0; i < plugin.GetShellPlugins().Count(); ++i) {
                TShellPluginInfo* item = plugin.GetShellPlugins().Items(i);
                EXPECT_EQ(item->PluginType, kTypeVst2);
                list.push_back(FormatText("%s:%d", item->Name.c_str(), item->UniqueId));
            }
            return list;
        };
        EXPECT_EQ(entries(), c.Entries) << c.Answers;
        EXPECT_EQ(Host.Calls, c.Status) << c.Answers;
        // The loader asks once more right after creation: the shell is not enumerated again.
        size_t mark = Mark();
        plugin.ScanShellPlugins();
        EXPECT_EQ(entries(), c.Entries) << c.Answers;
        EXPECT_EQ(Opcodes(mark), TLines{});
    }
}

TEST_F(Vst2Params, ShellListFromTheHostIsTakenAsIs) {
    Env("SIDECAR_RECORDER_CATEGORY", "10");
    Env("SIDECAR_RECORDER_SHELL", "101=A");
    TShellPluginInfoList given;
    given.Add("Known", kTypeVst2Alt, TClassId{}, 77);
    size_t mark = Mark();
    TVSTPlugin& plugin = Load(kLoadShellEntriesGiven, 0, RecorderPath(), &given);
    ASSERT_EQ(plugin.GetShellPlugins().Count(), 1);
    EXPECT_EQ(plugin.GetShellPlugins().Items(0)->Name, "Known");
    EXPECT_EQ(plugin.GetShellPlugins().Items(0)->UniqueId, 77);
    TLines opcodes = Opcodes(mark);
    EXPECT_EQ(std::count(opcodes.begin(), opcodes.end(), "70"), 0);
    EXPECT_EQ(plugin.LoadId().ShellList, nullptr);
    EXPECT_EQ(plugin.LoadId().LoadFlags & kLoadShellEntriesGiven, 0);
}

TEST_F(Vst2Params, MidiKeyNames) {
    TVSTPlugin& plugin = Load();
    size_t mark = Mark();
    EXPECT_EQ(plugin.GetMidiKeyName(60), "Key 60");
    EXPECT_EQ(Opcodes(mark), (TLines{"3", "66"}));
}

} // namespace
