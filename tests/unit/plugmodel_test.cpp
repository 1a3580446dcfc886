#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugmodel/baseaudioplugin.h"
#include "plugmodel/baseaudioplugineditor.h"
#include "plugmodel/baseaudiopluginhost.h"
#include "plugmodel/shellpluginlist.h"
#include "util/textformat.h"

using namespace sidecar;

namespace {

using TLog = std::vector<std::string>;

// Writes every call that differs from the neutral host into one log shared with the plug-in.
class TRecordingHost : public TBaseAudioPluginHost {
public:
    explicit TRecordingHost(TLog& log) : log_(log) {}

    void ParamAutomated(int index, float value) override {
        Add(FormatText("ParamAutomated %d %g", index, value));
    }
    void EditorResized(TEditorChange change) override { Add(FormatText("EditorResized %d", int(change))); }
    void StatusText(const std::string& text, TStatusKind kind) override {
        Add(FormatText("StatusText %s %d", text.c_str(), int(kind)));
    }
    void MidiOut(TMidiOrigin origin, const TMidiBytes& m) override {
        Add(FormatText("MidiOut %d %02x %02x %02x", int(origin), m[0], m[1], m[2]));
    }
    void SysExOut(int port, int size, const void*) override { Add(FormatText("SysExOut %d %d", port, size)); }
    void NotifyReset() override { Add("NotifyReset"); }
    int ConvertSongPosition(bool toSamples, int value) override {
        Add(FormatText("ConvertSongPosition %d %d", toSamples, value));
        return value * 2;
    }
    void Log(const std::string& text, TLogLine line, int indent) override {
        Add(FormatText("Log %s %d %d", text.c_str(), int(line), indent));
    }
    void PluginCallBracket(bool entering) override { Add(FormatText("Bracket %d", entering)); }
    bool AutomationAllowed(int index) override {
        Add(FormatText("AutomationAllowed %d", index));
        return AllowAutomation;
    }
    void NotifyChanged(int what, TChangeSource source) override {
        Add(FormatText("NotifyChanged %d %d", what, int(source)));
    }
    bool IsPinConnected(int index, bool isInput) override {
        Add(FormatText("IsPinConnected %d %d", index, isInput));
        return true;
    }
    void LatencyChanged() override { Add("LatencyChanged"); }
    void Idle() override { Add("Idle"); }
    void IOChanged() override { Add("IOChanged"); }
    int MessageBox(const std::string& text, int style) override {
        MessageText = text;
        Add(FormatText("MessageBox %d", style));
        return 1;
    }

    bool AllowAutomation = true;
    std::string MessageText;

private:
    void Add(const std::string& line) { log_.push_back(line); }
    TLog& log_;
};

// Records what the base class's defaults pass on to the operations a wrapper overrides.
class TTestPlugin : public TBaseAudioPlugin {
public:
    TTestPlugin(TAudioPluginHostIf* host, TLog& log, const PluginLoadSettings& settings = {})
        : TBaseAudioPlugin(host, PluginLoadId{}, settings), log_(log) {}

    // What a wrapper does with the marks it owns.
    void PassJumpOn() { PositionJumped = false; }
    void MarkRequestPending() { RequestPending = true; }

    int MidiMessage(int port, int message, int offset) override {
        log_.push_back(FormatText("MidiMessage %d %06x %d", port, message, offset));
        if (ThrowInMidi) throw std::runtime_error("plug-in failed");
        return offset;
    }
    void SetOption(int index, bool value) override {
        log_.push_back(FormatText("SetOption %d %d", index, value));
        TBaseAudioPlugin::SetOption(index, value);
    }

    bool ThrowInMidi = false;

private:
    TLog& log_;
};

class TTestEditor : public TBaseAudioPluginEditor {
public:
    TTestEditor(TBaseAudioPlugin* plugin, TLog& log, std::string name)
        : TBaseAudioPluginEditor(plugin), log_(log) {
        Name = std::move(name);
    }
    ~TTestEditor() override { log_.push_back("~" + Name); }
    void Idle() override { log_.push_back("Idle " + Name); }
    void Close() override {
        log_.push_back("Close " + Name);
        TBaseAudioPluginEditor::Close();
    }

private:
    TLog& log_;
};

class PlugModel : public ::testing::Test {
protected:
    TLog log;
    TRecordingHost host{log};
    TTestPlugin plugin{&host, log};
};

PinInfo Pin(bool defaultActive) {
    PinInfo pin{};
    pin.Channels = 2;
    pin.DefaultActive = defaultActive ? 1 : 0;
    return pin;
}

int OptionBits(TBaseAudioPlugin& plugin) {
    int supported = 0, values = 0;
    plugin.GetOptions(supported, values);
    EXPECT_EQ(supported, -1);
    return values;
}

} // namespace

// --- Timing ----------------------------------------------------------------------------------

TEST_F(PlugModel, TimingValuesFollowEverySettingThatFeedsThem) {
    struct Step {
        const char* what;
        void (*apply)(TBaseAudioPlugin&);
        double ticksPerStep, samplesPerTick;
    } steps[] = {
        {"signature", [](TBaseAudioPlugin& p) { p.SetTimeSignature(4, 4, 96); }, 24, 229.6875},
        {"sample rate", [](TBaseAudioPlugin& p) { p.SetSampleRate(48000); }, 24, 250},
        {"tempo", [](TBaseAudioPlugin& p) { p.SetTempo(150); }, 24, 200},
        {"ticks not divisible by steps", [](TBaseAudioPlugin& p) { p.SetTimeSignature(3, 3, 100); }, 33,
         48000.0 * 15 / (33 * 150)},
        // No step length or no tempo: the last usable value stays instead of a division fault or infinity.
        {"no steps per beat", [](TBaseAudioPlugin& p) { p.SetTimeSignature(4, 0, 96); }, 33,
         48000.0 * 15 / (33 * 150)},
        {"tempo 0", [](TBaseAudioPlugin& p) { p.SetTempo(0); }, 33, 48000.0 * 15 / (33 * 150)},
    };
    plugin.SetSampleRate(44100);
    plugin.SetTempo(120);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.apply(plugin);
        EXPECT_EQ(plugin.TicksPerStep(), step.ticksPerStep);
        EXPECT_DOUBLE_EQ(plugin.SamplesPerTick(), step.samplesPerTick);
    }
    // The refused signature left the previous one in place.
    EXPECT_EQ(plugin.GetStepsPerBar(), 3);
    EXPECT_EQ(plugin.GetStepsPerBeat(), 3);
    EXPECT_EQ(plugin.GetTicksPerQuarter(), 100);
}

// --- Options ---------------------------------------------------------------------------------

TEST_F(PlugModel, SetOptionsChangesOnlyTheMaskedOptions) {
    EXPECT_EQ(OptionBits(plugin), 0x306); // options 1, 2, 8, 9
    plugin.SetOptions(0x3FF, 0x3FF);
    plugin.SetOptions(5, 4);
    EXPECT_FALSE(plugin.GetOption(0));
    EXPECT_TRUE(plugin.GetOption(2));
    EXPECT_EQ(OptionBits(plugin), 0x3FE);

    // Bits beyond the ten options name nothing.
    plugin.SetOptions(~0x3FF, 0);
    EXPECT_EQ(OptionBits(plugin), 0x3FE);
    plugin.SetOption(10, false);
    plugin.SetOption(-1, false);
    EXPECT_FALSE(plugin.GetOption(10));
    EXPECT_EQ(OptionBits(plugin), 0x3FE);
}

// Wrappers react to single options (backups for 6, streaming for 0); host changes must reach them.
TEST_F(PlugModel, SetOptionsGoesThroughSetOption) {
    plugin.SetOptions(0x41, 0x40);
    EXPECT_EQ(log, (TLog{"SetOption 0 0", "SetOption 6 1"}));
}

TEST_F(PlugModel, AutomationIsAllowedWhenHostAndOptionOneAgree) {
    struct Case {
        bool hostAllows, option1, expected;
    } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
    for (const Case& c : cases) {
        host.AllowAutomation = c.hostAllows;
        plugin.SetOption(kOptionAutomation, c.option1);
        EXPECT_EQ(plugin.HostAutomationAllowed(3), c.expected) << c.hostAllows << c.option1;
    }
}

// --- Transport -------------------------------------------------------------------------------

TEST_F(PlugModel, PositionJumpStaysLatchedUntilAWrapperClearsIt) {
    plugin.SetSongPosition(1000, true);
    plugin.SetSongPosition(2000, false);
    EXPECT_EQ(plugin.GetSongPosition(), 2000);
    EXPECT_TRUE(plugin.HasPositionJumped());
    plugin.PassJumpOn();
    plugin.SetSongPosition(3000, false);
    EXPECT_FALSE(plugin.HasPositionJumped());
}

// --- Notes -----------------------------------------------------------------------------------

TEST_F(PlugModel, DefaultNotesSendOneMidiMessageInsideTheCallBracket) {
    plugin.NoteOn(1, 7, 60.6f, 100, 2, 480, 1, 5);
    plugin.NoteOff(1, 7, 60.4f, 64, 2, 1, 9);
    EXPECT_EQ(log, (TLog{"Bracket 1", "MidiMessage 1 643d92 5", "Bracket 0", //
                         "Bracket 1", "MidiMessage 1 403c82 9", "Bracket 0"}));
}

TEST_F(PlugModel, NoteMessagesStayInsideMidiRanges) {
    struct Case {
        float note;
        uint8_t velocity, channel;
        const char* message;
    } cases[] = {
        {-3.0f, 1, 0, "MidiMessage 0 010090 0"},    {127.6f, 1, 0, "MidiMessage 0 017f90 0"},
        {200.0f, 1, 0, "MidiMessage 0 017f90 0"},   {std::nanf(""), 1, 0, "MidiMessage 0 010090 0"},
        {64.0f, 200, 0, "MidiMessage 0 7f4090 0"},  // velocity is a 7-bit data byte
        {64.0f, 1, 0x22, "MidiMessage 0 014092 0"}, // 0x90 | 0x22 would be a controller change
    };
    for (const Case& c : cases) {
        log.clear();
        plugin.NoteOn(0, 0, c.note, c.velocity, c.channel, 0, 0, 0);
        ASSERT_EQ(log.size(), 3u);
        EXPECT_EQ(log[1], c.message) << c.note;
    }
}

TEST_F(PlugModel, CallBracketClosesWhenThePluginThrows) {
    plugin.ThrowInMidi = true;
    EXPECT_THROW(plugin.NoteOn(0, 0, 60, 100, 0, 0, 0, 0), std::runtime_error);
    EXPECT_EQ(log.back(), "Bracket 0");
}

// --- Calls to the host -----------------------------------------------------------------------

TEST_F(PlugModel, HostCallsReachTheMatchingHostOperation) {
    plugin.MarkRequestPending();
    plugin.HostEditorResized(TEditorChange::Redrawn);
    plugin.HostParamAutomated(4, 0.5f);
    plugin.HostIdle();
    plugin.HostStatusText("busy", TStatusKind::Progress);
    plugin.HostNotifyChanged(kChangedParams, TChangeSource::Bridge);
    plugin.HostMidiOut(TMidiOrigin::Live, TMidiBytes{0x90, 60, 100, 0});
    plugin.HostSysExOut(2, 6, "\xF0\x01\x02\x03\x04\xF7");
    plugin.HostNotifyReset();
    EXPECT_EQ(plugin.HostConvertSongPosition(true, 21), 42);
    plugin.HostLog("step", TLogLine::Trace, 1);
    plugin.HostIOChanged();
    plugin.HostPluginCallBracket(false);
    plugin.HostLatencyChanged();
    EXPECT_TRUE(plugin.HostIsPinConnected(3, false));
    EXPECT_FALSE(plugin.IsRequestPending());
    EXPECT_EQ(log, (TLog{"EditorResized 1", "ParamAutomated 4 0.5", "Idle", "StatusText busy 1",
                         "NotifyChanged 2 0", "MidiOut 1 90 3c 64", "SysExOut 2 6", "NotifyReset",
                         "ConvertSongPosition 1 21", "Log step 1 1", "IOChanged", "Bracket 0",
                         "LatencyChanged", "IsPinConnected 3 0"}));
}

TEST_F(PlugModel, DefaultsReportToTheHostOnlyWhenAsked) {
    plugin.SetParamValue(3, true, 0.25f, false);
    std::string name = "Lead";
    plugin.RenameProgram(0, name, false);
    EXPECT_TRUE(log.empty());

    plugin.SetParamValue(3, false, 0.25f, true);
    plugin.RenameProgram(0, name, true);
    EXPECT_EQ(log, (TLog{"ParamAutomated 3 0.25", "NotifyChanged 1 1"}));
}

TEST_F(PlugModel, CrashAdviceGoesToTheHostAsAWarning) {
    plugin.ShowCrashAdvice("Error|It failed.");
    EXPECT_EQ(log, (TLog{"MessageBox 48"}));
    EXPECT_EQ(host.MessageText, "Error|It failed.\r\nYou are advised to restart Loomwork.\r\n"
                                "Don't save your song now, or make sure you have a backup!");
}

TEST(PlugModelHost, PluginWithoutHostTalksToANeutralOne) {
    PluginLoadId id;
    id.DisplayName = std::string(300, 'n');
    id.FileName = std::string(300, 'f');
    TBaseAudioPlugin plugin(nullptr, id, PluginLoadSettings{});
    ASSERT_NE(plugin.Host, nullptr);
    EXPECT_TRUE(plugin.HostAutomationAllowed(0));
    EXPECT_EQ(plugin.HostConvertSongPosition(true, 960), 0);
    EXPECT_FALSE(plugin.HostIsPinConnected(0, true));
    EXPECT_EQ(plugin.GetDisplayName().size(), 260u);
    EXPECT_EQ(plugin.LoadId().FileName.size(), 260u);

    HostTimeInfo info;
    std::memset(&info, 0x5A, sizeof info);
    plugin.Host->GetTimeInfo(kTimeInfoPosition | kTimeInfoClock | kTimeInfoCycle, info);
    EXPECT_EQ(info.PositionQuarters, 0.0);
    EXPECT_EQ(info.ClockInterval, 0);
    EXPECT_EQ(info.CycleEnd, 0.0);
    EXPECT_EQ(info.Unused1[0], 0);
}

// --- Pins ------------------------------------------------------------------------------------

TEST_F(PlugModel, PinStatesStartFromEachPinsDefault) {
    std::vector<PinInfo> inputPins{Pin(true), Pin(false), Pin(true)}, outputPins{Pin(false), Pin(true)};
    ASSERT_TRUE(plugin.ReplacePins(plugin.NextDescribeTicket(), inputPins, outputPins));
    plugin.SetPinConnected(true, 1, true);
    plugin.SetPinConnected(false, 0, true);
    plugin.SetPinConnected(false, 2, true); // no such pin
    plugin.SetPinConnected(true, -1, true);

    // A bus change re-initialises only the pins from the given ones on, and sizes the entries.
    inputPins = {Pin(true), Pin(false), Pin(true), Pin(true)};
    outputPins = {Pin(false), Pin(true)};
    ASSERT_TRUE(plugin.ReplacePins(plugin.NextDescribeTicket(), inputPins, outputPins));
    plugin.InitPinStates(2, 1);
    ASSERT_EQ(plugin.PinStates(true).size(), 4u);
    ASSERT_EQ(plugin.PinStates(false).size(), 2u);
    std::vector<bool> inputs, outputs;
    for (const TPinBuffer& entry : plugin.PinStates(true))
        inputs.push_back(entry.Connected);
    for (const TPinBuffer& entry : plugin.PinStates(false))
        outputs.push_back(entry.Connected);
    EXPECT_EQ(inputs, (std::vector<bool>{true, true, true, true}));
    EXPECT_EQ(outputs, (std::vector<bool>{true, true}));
}

// --- Editors ---------------------------------------------------------------------------------

TEST_F(PlugModel, RedrawIdlesSelfRefreshingEditorsOrAllWhenForced) {
    auto* a = new TTestEditor(&plugin, log, "a");
    auto* b = new TTestEditor(&plugin, log, "b");
    auto* c = new TTestEditor(&plugin, log, "c");
    b->ForcedRefreshOnly = false;
    for (TBaseAudioPluginEditor* e : {a, b, c})
        plugin.AddEditor(e);
    plugin.RedrawEditors(false);
    EXPECT_EQ(log, (TLog{"Idle b"}));
    log.clear();
    plugin.RedrawEditors(true);
    EXPECT_EQ(log, (TLog{"Idle a", "Idle b", "Idle c"}));
}

TEST(PlugModelEditors, PluginOwnsEachEditorOnce) {
    TLog log;
    {
        TBaseAudioPlugin plugin(nullptr, PluginLoadId{}, PluginLoadSettings{});
        auto* a = new TTestEditor(&plugin, log, "a");
        auto* b = new TTestEditor(&plugin, log, "b");
        auto* c = new TTestEditor(&plugin, log, "c");
        plugin.AddEditor(a);
        plugin.AddEditor(b);
        plugin.AddEditor(a);
        plugin.AddEditor(c);
        plugin.AddEditor(nullptr);
        ASSERT_EQ(plugin.EditorCount(), 3);
        EXPECT_EQ(plugin.Editor(0), a);
        EXPECT_EQ(plugin.Editor(-1), nullptr);
        EXPECT_EQ(plugin.Editor(3), nullptr);

        delete b; // a wrapper freeing its editor itself leaves no stale entry behind
        EXPECT_EQ(plugin.EditorCount(), 2);
        EXPECT_EQ(plugin.Editor(1), c);
    }
    EXPECT_EQ(log, (TLog{"~b", "~a", "~c"}));
}

TEST(PlugModelEditors, OpeningAnOpenEditorClosesItFirst) {
    TLog log;
    TBaseAudioPlugin plugin(nullptr, PluginLoadId{}, PluginLoadSettings{});
    TTestEditor editor(&plugin, log, "e");
    HWND first = reinterpret_cast<HWND>(0x100), second = reinterpret_cast<HWND>(0x200);
    editor.Open(0, first, 0, 0);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(editor.ParentWindow, first);
    editor.IsOpen = true; // the wrapper's window is up
    editor.Open(0, second, 0, 0);
    EXPECT_EQ(log, (TLog{"Close e"}));
    EXPECT_EQ(editor.ParentWindow, second);
    EXPECT_FALSE(editor.IsOpen);
}

// --- Shell list ------------------------------------------------------------------------------

namespace {
std::vector<std::string> Names(const TShellPluginInfoList& list) {
    std::vector<std::string> names;
    for (int i = 0; i < list.Count(); ++i)
        names.push_back(list.Items(i)->Name);
    return names;
}
const TClassId kClassA{1, 2, 3};
const TClassId kClassB{9, 8, 7};
} // namespace

TEST(PlugModelShellList, EntriesAreOrderedByUpperCaseNameKeepingTheirSpelling) {
    TShellPluginInfoList list;
    list.Add("Zeta", 0, kClassA, 1);
    list.Add("alpha", 0, kClassA, 2);
    list.Add("Beta", 0, kClassA, 3);
    list.Add("_under", 0, kClassA, 4); // '_' sorts after upper-case letters, before lower-case ones
    EXPECT_EQ(Names(list), (std::vector<std::string>{"alpha", "Beta", "Zeta", "_under"}));
    EXPECT_EQ(list.IndexOfName("BETA"), 1);
    EXPECT_EQ(list.IndexOfName("gamma"), -1);
}

TEST(PlugModelShellList, ANameInAnotherCaseUpdatesTheFirstEntry) {
    TShellPluginInfoList list;
    TShellPluginInfo* first = list.Add("Synth", 0, kClassA, 5);
    TShellPluginInfo* again = list.Add("SYNTH", 4, kClassB, 6);
    EXPECT_EQ(again, first);
    ASSERT_EQ(list.Count(), 1);
    const TShellPluginInfo& item = *list.Items(0);
    EXPECT_EQ(item.Name, "Synth");
    EXPECT_EQ(item.PluginType, 4);
    EXPECT_EQ(item.UniqueId, 6);
    EXPECT_EQ(item.ClassId, kClassB);
}

TEST(PlugModelShellList, LookupsOutsideTheListFindNothing) {
    TShellPluginInfoList list;
    list.Add("One", 0, kClassA, 1);
    EXPECT_EQ(list.Items(-1), nullptr);
    EXPECT_EQ(list.Items(list.Count()), nullptr);
    EXPECT_EQ(list.Add("", 0, kClassA, 2), nullptr); // an empty name cannot be a key
    EXPECT_EQ(list.Count(), 1);
}

TEST(PlugModelShellList, AssignReplacesTheContents) {
    TShellPluginInfoList source, target;
    source.Add("Pad", 4, kClassA, 10);
    source.Add("Bass", 4, kClassB, 11);
    target.Add("Old", 0, kClassA, 1);
    target.Assign(source);
    target.Assign(target);
    EXPECT_EQ(Names(target), (std::vector<std::string>{"Bass", "Pad"}));
    EXPECT_EQ(target.Items(1)->UniqueId, 10);
    EXPECT_EQ(target.Items(0)->ClassId, kClassB);
    EXPECT_EQ(target.Items(0)->PluginType, 4);
    target.Clear();
    EXPECT_EQ(target.Count(), 0);
    EXPECT_EQ(source.Count(), 2);
}
