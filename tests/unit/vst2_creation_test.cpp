// TVSTPlugin creation, destruction and the host callback, against the recording plug-in.
#include "tests/unit/vst2_recorder_fixture.h"

#include <cstring>

using namespace sidecar;
using namespace sidecar::vst2;
using namespace sidecar::vst2::test;

namespace {

using Vst2Creation = Vst2RecorderTest;

TEST_F(Vst2Creation, OpensInOrderAndClosesOnDestruction) {
    size_t mark = Mark();
    TVSTPlugin& plugin = Load();
    ASSERT_TRUE(plugin.IsLoaded());
    EXPECT_EQ(RecorderLogSince(mark, "entry"), TLines{"entry VstPluginMain"}); // beats "main"
    // Rate and size before and after effOpen, then resume, name, knob mode, category, version,
    // program 0 (already current: not set), its backup, pins, MIDI capability, vendor.
    EXPECT_EQ(Opcodes(mark, true),
              (TLines{"10:44100", "11:512", "0:0", "10:44100", "11:512", "12:1", "45:0", "61:2", "35:0",
                      "58:0", "3:0", "3:0", "29:-1", "33:0", "33:0", "34:0", "34:0", "51:0", "47:0"}));
    TLines rates = RecorderLogSince(mark, "dispatcher 10 ");
    ASSERT_FALSE(rates.empty());
    EXPECT_EQ(rates[0], "dispatcher 10 0 44100 44100");
    EXPECT_EQ(plugin.GetDisplayName(), "Recorder");
    EXPECT_EQ(plugin.GetVendor(), "Recorder Vendor");
    EXPECT_TRUE(plugin.IsActive());
    EXPECT_FALSE(plugin.Loading);
    EXPECT_EQ(plugin.Effect->resvd1, reinterpret_cast<VstIntPtr>(&plugin));
    EXPECT_EQ(Host.Logs.front(), "TVSTPlug.Create - id=0|1|1");
    EXPECT_NE(std::find(Host.Logs.begin(), Host.Logs.end(), "reached finally|0|0"), Host.Logs.end());
    EXPECT_EQ(Host.Logs.back(), "Finished (Create)|1|-1");

    mark = Mark();
    Plugin.reset();
    EXPECT_EQ(Opcodes(mark, true), (TLines{"12:0", "1:0"}));
}

TEST_F(Vst2Creation, LoadFailuresLeaveTheWrapperUnloaded) {
    struct TCase {
        std::string File;
        std::string LogLine;
    } cases[] = {
        {Folder + "missing.dll", "Failed to load plugin dll (handle=0)|1|0"},
        {"version.dll", "Finished (failed to find import function)|1|-1"},
    };
    for (const TCase& c : cases) {
        Host.Logs.clear();
        TVSTPlugin& plugin = Load(0, 0, c.File);
        EXPECT_FALSE(plugin.IsLoaded()) << c.File;
        EXPECT_EQ(plugin.Effect, nullptr);
        EXPECT_EQ(plugin.ModuleHandle, nullptr);
        EXPECT_NE(std::find(Host.Logs.begin(), Host.Logs.end(), c.LogLine), Host.Logs.end()) << c.File;
        EXPECT_EQ(Host.Logs.back(), "reached finally|0|0") << c.File;
        EXPECT_EQ(CreatingPlugin.load(), nullptr);
    }
}

TEST_F(Vst2Creation, ShellIdIsAnsweredAndForcedOnlyWithTheFlag) {
    Env("SIDECAR_RECORDER_ASK_AT_ENTRY", "1");
    constexpr int32_t kOwnId = 0x52636472;
    struct TCase {
        int32_t Flags;
        int32_t ShellId;
        std::string Answer;
        int32_t UniqueId;
    } cases[] = {
        {kLoadShellSubPlugin, 1234, "answer currentId 1234", 1234},
        {0, 1234, "answer currentId 0", kOwnId},
        {kLoadShellSubPlugin, 0, "answer currentId 0", kOwnId},
    };
    for (const TCase& c : cases) {
        size_t mark = Mark();
        TVSTPlugin& plugin = Load(c.Flags, c.ShellId);
        EXPECT_EQ(RecorderLogSince(mark, "answer currentId"), TLines{c.Answer})
            << c.Flags << " " << c.ShellId;
        EXPECT_EQ(plugin.GetUniqueId(), c.UniqueId);
        EXPECT_EQ(plugin.Effect->uniqueID, c.UniqueId);
        EXPECT_EQ(Call(audioMasterCurrentId), c.Flags ? c.UniqueId : 0);
    }
}

TEST_F(Vst2Creation, EntryPointSeesTheHostBeforeItsRecordIsKnown) {
    Env("SIDECAR_RECORDER_ASK_AT_ENTRY", "1");
    Settings.Tempo = 120.0;
    size_t mark = Mark();
    Load();
    EXPECT_EQ(RecorderLogSince(mark, "answer "),
              (TLines{"answer currentId 0", "answer tempoAt 1200000", "answer canDo sendVstEvents 1",
                      "answer canDo receiveVstEvents -1", "answer canDo noSuchCapability 0",
                      "answer time flags=c0 rate=44100"}));
}

TEST_F(Vst2Creation, CanDoAnswersDoNotNeedAWrapper) {
    const char* yes[] = {"sendVstEvents",   "sendVstMidiEvent",    "sizeWindow",
                         "supportShell",    "sendVstTimeInfo",     "supplyIdle",
                         "acceptIOChanges", "receiveVstMidiEvent", "shellCategory"};
    const char* no[] = {"receiveVstEvents", "receiveVstTimeInfo", "reportConnectionChanges",
                        "asyncProcessing", "offline"};
    const char* unknown[] = {"", "SendVstEvents", "sendVstEvents ", "openFileSelector"};
    auto ask = [](const char* text) {
        return TVSTPlugin::HostCallback(nullptr, audioMasterCanDo, 0, 0, const_cast<char*>(text), 0);
    };
    for (const char* text : yes)
        EXPECT_EQ(ask(text), 1) << text;
    for (const char* text : no)
        EXPECT_EQ(ask(text), -1) << text;
    for (const char* text : unknown)
        EXPECT_EQ(ask(text), 0) << text;
    EXPECT_EQ(TVSTPlugin::HostCallback(nullptr, audioMasterCanDo, 0, 0, nullptr, 0), 0);
}

TEST_F(Vst2Creation, FixedAndPerPluginAnswers) {
    Settings.SampleRate = 48000;
    Settings.BlockSize = 256;
    TVSTPlugin& plugin = Load();
    plugin.SetLatencies(12, 34);
    struct TCase {
        int32_t Opcode;
        VstIntPtr Answer;
    } cases[] = {
        {audioMasterVersion, 2400},
        {audioMasterGetVendorVersion, 9700},
        {audioMasterGetNumAutomatableParameters, 2560},
        {audioMasterGetSampleRate, 48000},
        {audioMasterGetBlockSize, 256},
        {audioMasterGetInputLatency, 12},
        {audioMasterGetOutputLatency, 34},
        {audioMasterWillReplaceOrAccumulate, 1},
        {audioMasterGetCurrentProcessLevel, 0},
        {audioMasterGetAutomationState, 4},
        {audioMasterGetLanguage, 1},
        {audioMasterSizeWindow, 1},
        {5, 0},
        {99, 0},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Call(c.Opcode), c.Answer) << c.Opcode;
    for (int32_t flags : {2, 0x10}) {
        plugin.SetProcessFlags(flags);
        EXPECT_EQ(Call(audioMasterGetCurrentProcessLevel), 4) << flags;
    }

    char text[64] = {};
    EXPECT_EQ(Call(audioMasterGetVendorString, 0, 0, text), 1);
    EXPECT_STREQ(text, "Quillon");
    EXPECT_EQ(Call(audioMasterGetProductString, 0, 0, text), 1);
    EXPECT_STREQ(text, "Corvid Wrapper");
    std::string folder = reinterpret_cast<const char*>(Call(audioMasterGetDirectory));
    EXPECT_EQ(folder, ExeFolder() + "plugins\\");
    // Without an effect, per-plug-in opcodes answer 0.
    EXPECT_EQ(TVSTPlugin::HostCallback(nullptr, audioMasterGetSampleRate, 0, 0, nullptr, 0), 0);
}

TEST_F(Vst2Creation, NameComesFromTheDllWithCorvidWordsCapitalised) {
    struct TCase {
        std::string File;
        std::string EffectName;
        std::string DisplayName;
    } cases[] = {
        {"Corvid delay plus.dll", "-", "Corvid Delay Plus"},
        {"Corvid delay plus.dll", "Own Name", "Own Name"},
        {"corvid delay.dll", "-", "corvid delay"},
        {"Corvidx delay.dll", "-", "Corvidx delay"},
    };
    for (const TCase& c : cases) {
        Env("SIDECAR_RECORDER_NAME", c.EffectName);
        TVSTPlugin& plugin = Load(0, 0, CopyRecorder(c.File));
        EXPECT_EQ(plugin.GetDisplayName(), c.DisplayName) << c.File << " " << c.EffectName;
        Plugin.reset();
    }
    EXPECT_EQ(TVSTPlugin::NameFromFileName("C:\\x.y\\Corvid  two   blanks a.b.dll"),
              "Corvid  Two   Blanks A.b");
}

TEST_F(Vst2Creation, DisplayUpdateDuringOpenIsOnlyRemembered) {
    Env("SIDECAR_RECORDER_OPEN_UPDATE", "1");
    size_t mark = Mark();
    TVSTPlugin& plugin = Load();
    EXPECT_EQ(RecorderLogSince(mark, "answer updateDisplay"), TLines{"answer updateDisplay 0"});
    EXPECT_TRUE(plugin.DisplayUpdatePending);
    EXPECT_TRUE(Host.Calls.empty()) << Host.Calls.front();

    // Once loaded, an update reports a changed latency first, then asks for a refresh of everything.
    plugin.Effect->initialDelay = 64;
    EXPECT_EQ(Call(audioMasterUpdateDisplay), 0);
    EXPECT_EQ(Host.Calls, (TLines{"LatencyChanged", "NotifyChanged 7 1"}));
    EXPECT_EQ(plugin.GetLatency(), 64);
}

TEST_F(Vst2Creation, IoChangeDescribesAgain) {
    TVSTPlugin& plugin = Load();
    ASSERT_EQ(plugin.InputCount(), 1);
    plugin.Effect->numInputs = 4;
    EXPECT_EQ(Call(audioMasterIOChanged), 0);
    EXPECT_EQ(plugin.InputCount(), 2);
    EXPECT_EQ(Host.Calls, TLines{"IOChanged"});
}

TEST_F(Vst2Creation, SameDllPathMeansSamePlugin) {
    TVSTPlugin& plugin = Load();
    struct TCase {
        int32_t Type;
        std::string File;
        bool Same;
    } cases[] = {
        {kTypeVst2, RecorderPath(), true},
        {kTypeVst2Alt, "  " + RecorderPath() + " ", true},
        {kTypeVst3, RecorderPath(), false},
        {kTypeVst2, Folder + "recorder.dll", false},
    };
    for (const TCase& c : cases) {
        PluginLoadId id;
        id.PluginType = c.Type;
        id.FileName = c.File;
        EXPECT_EQ(plugin.IsSamePlugin(id), c.Same) << c.Type << " " << c.File;
    }
}

} // namespace
