// TVSTPlugin's state and preset files through the real wrapper and the recorder: the bytes saved,
// round trips, plug-ins that raise, the question for presets without an id.
#include "tests/unit/vst2_recorder_fixture.h"

#include <thread>

#include "tests/support/fakevst2plugin.h"
#include "tests/support/windowprobe.h"
#include "util/bytestream.h"

using namespace sidecar;
using namespace sidecar::vst2;
using namespace sidecar::vst2::test;
using sidecar::test::Contents;
using sidecar::test::TBytes;

namespace {

const std::string kAdvice = "\r\nYou are advised to restart Loomwork.\r\n"
                            "Don't save your song now, or make sure you have a backup!";

std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 7 + 1);
    return bytes;
}

class Vst2State : public Vst2RecorderTest {
protected:
    std::vector<uint8_t> Save() {
        TByteStream stream;
        Plugin->SaveLoadState(stream, TBaseAudioPlugin::TStateDirection::Save);
        return Contents(stream);
    }
    void LoadState(const std::vector<uint8_t>& bytes) {
        TBytes data;
        data.bytes = bytes;
        TByteStream stream = data.Stream();
        Plugin->SaveLoadState(stream, TBaseAudioPlugin::TStateDirection::Load);
    }
    void LoadPresetFile(const TBytes& file) {
        TByteStream stream = file.Stream();
        Plugin->LoadPreset(stream);
    }
    float StoredValue(int program, int param) {
        AEffect* e = Plugin->Effect;
        VstIntPtr old = e->dispatcher(e, effGetProgram, 0, 0, nullptr, 0);
        e->dispatcher(e, effSetProgram, 0, program, nullptr, 0);
        float value = e->getParameter(e, param);
        e->dispatcher(e, effSetProgram, 0, old, nullptr, 0);
        return value;
    }
    std::string StoredName(int program) {
        char name[TVSTPlugin::kTextRoom] = {};
        Plugin->Effect->dispatcher(Plugin->Effect, effGetProgramNameIndexed, program, -1, name, 0);
        return name;
    }
};

TEST_F(Vst2State, ChunkPluginSavesItsBankChunk) {
    Env("SIDECAR_RECORDER_CHUNK", "1000");
    Env("SIDECAR_RECORDER_PROGRAMS", "4");
    TVSTPlugin& plugin = Load();
    plugin.SetProgram(3);
    std::vector<uint8_t> state = Save();
    EXPECT_EQ(state.size(), 1013u);
    // Flags: the plug-in uses chunks (8), option 9 is set (4).
    EXPECT_EQ(state, TBytes().Int(-9).Byte(0x0C).Int(1000).Int(3).Append(Pattern(1000)).bytes);

    size_t mark = Mark();
    Load();
    LoadState(state);
    EXPECT_EQ(RecorderLogSince(mark, "chunk"), TLines{"chunk bank 1000 first=1 last=82"});
    EXPECT_EQ(Plugin->GetCurrentProgram(), 3);
}

TEST_F(Vst2State, ParameterPluginSavesTheCurrentProgram) {
    Env("SIDECAR_RECORDER_PARAMS", "2");
    Env("SIDECAR_RECORDER_PROGRAM_PARAMS", "1");
    TVSTPlugin& plugin = Load();
    plugin.SetParamValue(0, false, 0.25f, false);
    plugin.SetParamValue(1, false, 0.5f, false);
    Host.Logs.clear();
    EXPECT_EQ(Save(), TBytes()
                          .Int(-9)
                          .Byte(0x04)
                          .Int(0)
                          .Int(0)
                          .Int(2)
                          .Float(0.25f)
                          .Float(0.5f)
                          .Int(1)
                          .Text("Program 0", 25)
                          .bytes);
    EXPECT_EQ(Host.Logs.front(), "TVSTPlugin - SAVE|1|1");
    EXPECT_EQ(Host.Logs.back(), "Finished (SAVE)|1|-1");
}

// Option 6 set: every program's values and names are stored, and come back in a fresh plug-in.
TEST_F(Vst2State, AllProgramsRoundTripWithOption6) {
    Env("SIDECAR_RECORDER_PARAMS", "2");
    Env("SIDECAR_RECORDER_PROGRAM_PARAMS", "1");
    TVSTPlugin& plugin = Load();
    plugin.SetOption(6, true);
    for (int p = 0; p < 3; ++p) {
        plugin.SetProgram(p);
        plugin.SetParamValue(0, false, 0.5f + float(p), false);
        std::string name = "Saved " + std::to_string(p);
        plugin.RenameProgram(p, name, false);
    }
    plugin.SetProgram(1);
    std::vector<uint8_t> state = Save();
    ASSERT_EQ(state.size(), 21u + 6 * 4 + 3 * 25);
    EXPECT_EQ(std::vector<uint8_t>(state.begin() + 4, state.begin() + 17),
              TBytes().Byte(0x05).Int(0).Int(1).Int(6).bytes);

    TVSTPlugin& fresh = Load();
    ASSERT_FALSE(fresh.OptionSet(6));
    Host.Calls.clear();
    LoadState(state);
    for (int p = 0; p < 3; ++p) {
        EXPECT_FLOAT_EQ(StoredValue(p, 0), 0.5f + float(p)) << p;
        EXPECT_FLOAT_EQ(StoredValue(p, 1), float(p) + 0.1f) << p;
        EXPECT_EQ(StoredName(p), "Saved " + std::to_string(p)) << p;
    }
    EXPECT_EQ(fresh.GetCurrentProgram(), 1);
    EXPECT_TRUE(fresh.OptionSet(6)) << "taken from the state";
    EXPECT_FALSE(fresh.CurrentBackup.Valid);
    EXPECT_FALSE(fresh.Loading);
    EXPECT_EQ(Host.Calls.back(), "NotifyChanged 1 1");
}

// With backups the loaded values become the backup: leaving the program does not revert them.
TEST_F(Vst2State, LoadedProgramIsTheNewBackup) {
    Env("SIDECAR_RECORDER_PARAMS", "2");
    Env("SIDECAR_RECORDER_PROGRAM_PARAMS", "1");
    TVSTPlugin& plugin = Load();
    LoadState(TBytes().Int(-9).Byte(0).Int(0).Int(0).Int(2).Float(0.75f).Float(0.25f).Int(0).bytes);
    ASSERT_TRUE(plugin.CurrentBackup.Valid);
    plugin.SetProgram(2);
    EXPECT_FLOAT_EQ(StoredValue(0, 0), 0.75f);
    EXPECT_FLOAT_EQ(StoredValue(0, 1), 0.25f);
}

// Display updates the plug-in asks for inside its chunk calls wait for the end of the operation.
TEST_F(Vst2State, DisplayUpdatesInsideChunkCallsAreDeferred) {
    Env("SIDECAR_RECORDER_CHUNK", "8");
    Env("SIDECAR_RECORDER_CHUNK_UPDATE", "1");
    Load();
    Host.Calls.clear();
    std::vector<uint8_t> state = Save();
    EXPECT_EQ(state.size(), 21u);
    EXPECT_EQ(Host.Calls, TLines{"NotifyChanged 7 1"}) << "once, after the chunk was taken";
    EXPECT_FALSE(Plugin->InChunkSave);
    Host.Calls.clear();
    LoadState(state);
    EXPECT_EQ(Host.Calls, (TLines{"NotifyChanged 1 1", "NotifyChanged 7 1"}));
    EXPECT_FALSE(Plugin->Loading);
}

TEST_F(Vst2State, PluginRaisingInItsChunkCallsIsReportedAndTheBridgeGoesOn) {
    const std::string retrieving = "MessageBox 48 Error|There was an error retrieving the settings from the "
                                   "VST plugin \"Recorder\". Its settings will not be saved." +
                                   kAdvice;
    const std::string sending = "MessageBox 48 Error|There was an error sending the settings to the vst "
                                "plugin \"Recorder\".\r\nThe settings have not been loaded.";
    Env("SIDECAR_RECORDER_CHUNK", "16");
    Env("SIDECAR_RECORDER_RAISE", "getchunk");
    TVSTPlugin& plugin = Load();
    ASSERT_TRUE(plugin.IsLoaded()) << "a program chunk that cannot be had is no backup, not a failed load";
    EXPECT_FALSE(plugin.CurrentBackup.Valid);
    Host.Calls.clear();
    Host.Logs.clear();
    EXPECT_EQ(Save(), TBytes().Int(-9).Byte(0x0C).bytes);
    EXPECT_EQ(HostCalls(), TLines{retrieving});
    EXPECT_FALSE(plugin.InChunkSave);
    EXPECT_EQ(Host.Logs.back(), "TVSTPlugin - SAVE|1|1") << "no \"Finished (SAVE)\"";

    Env("SIDECAR_RECORDER_RAISE", "setchunk");
    TVSTPlugin& loading = Load();
    Host.Calls.clear();
    // The values after the chunk are still applied.
    LoadState(TBytes().Int(-2).Int(4).Int(0x01020304).Int(1).Float(0.5f).bytes);
    EXPECT_EQ(HostCalls(), (TLines{sending, "NotifyChanged 1 1"}));
    EXPECT_FALSE(loading.Loading);
    EXPECT_FLOAT_EQ(loading.GetParamValue(0), 0.5f);
    EXPECT_EQ(Save().size(), 13u + 16);
}

TEST_F(Vst2State, DamagedStatesShowTheReadingMessage) {
    TVSTPlugin& plugin = Load();
    Host.Calls.clear();
    LoadState(TBytes().Int(-9).Byte(0).Int(0).Int(0).Int(3).Float(1).bytes);
    ASSERT_EQ(HostCalls().size(), 1u);
    EXPECT_EQ(HostCalls()[0].rfind("MessageBox 48 Error|There was an error reading the settings", 0), 0u);
    EXPECT_FALSE(plugin.Loading);
    EXPECT_TRUE(plugin.OptionSet(6)) << "stays set until the next good load";
}

// A program file of the recorder's 4 parameters: 'CcnK', 48 + 16, 'FxCk', 1, id, version, 4.
TBytes ProgramFile(int32_t id, const std::string& name, float first) {
    TBytes file(true);
    file.Code("CcnK").Int(64).Code("FxCk").Int(1).Int(id).Int(1).Int(4).Text(name, 28);
    file.Float(first).Float(0.5f).Float(0.5f).Float(0.5f);
    return file;
}

TEST_F(Vst2State, ProgramFileRoundTripAndBackup) {
    Env("SIDECAR_RECORDER_PROGRAM_PARAMS", "1");
    TVSTPlugin& plugin = Load();
    plugin.SetParamValue(0, false, 0.125f, false);
    TByteStream saved;
    plugin.SavePreset(saved, TBaseAudioPlugin::TPresetScope::Program);
    EXPECT_EQ(Contents(saved), TBytes(true)
                                   .Code("CcnK")
                                   .Int(64)
                                   .Code("FxCk")
                                   .Int(1)
                                   .Int(0x52636472)
                                   .Int(1)
                                   .Int(4)
                                   .Text("Program 0", 28)
                                   .Float(0.125f)
                                   .Float(0.1f)
                                   .Float(0.2f)
                                   .Float(0.3f)
                                   .bytes);

    Host.Calls.clear();
    LoadPresetFile(ProgramFile(0x52636472, "From file", 0.875f));
    EXPECT_EQ(HostCalls().back(), "NotifyChanged 1 0");
    EXPECT_EQ(plugin.GetProgramName(0), "From file") << "the backup was retaken";
    // An edit after the load reverts to the loaded program, not to the one before it.
    plugin.SetParamValue(0, false, 0.25f, false);
    plugin.SetProgram(1);
    EXPECT_FLOAT_EQ(StoredValue(0, 0), 0.875f);
}

TEST_F(Vst2State, PresetForAnotherPluginIsRefused) {
    TVSTPlugin& plugin = Load();
    Host.Calls.clear();
    LoadPresetFile(ProgramFile(1234, "Other", 0.875f));
    EXPECT_EQ(HostCalls(),
              (TLines{"StatusText ^eThis preset is not for this plugin 0", "NotifyChanged 1 0"}));
    EXPECT_EQ(plugin.GetParamValue(0), 0.0f);
}

// The bridge asks itself; the answer comes from outside the call, as a user's would.
TEST_F(Vst2State, PresetWithoutIdAsksTheUser) {
    for (bool yes : {false, true}) {
        TVSTPlugin& plugin = Load();
        Host.Calls.clear();
        TMessageBoxSeen seen;
        std::thread user([&] {
            seen = WaitForMessageBox(GetCurrentProcessId(), 20000);
            if (seen.Window) PostMessageA(seen.Window, WM_COMMAND, yes ? IDYES : IDNO, 0);
        });
        LoadPresetFile(ProgramFile(0, "No id", 0.875f));
        user.join();
        EXPECT_EQ(seen.Text, "This preset has an invalid ID. Do you want to try to load it anyway?");
        EXPECT_EQ(plugin.GetParamValue(0), yes ? 0.875f : 0.0f) << yes;
        EXPECT_EQ(HostCalls().front() == "StatusText ^eThis preset is not for this plugin 0", !yes) << yes;
    }
}

TEST_F(Vst2State, BankOfAChunkPluginIsItsBankChunk) {
    Env("SIDECAR_RECORDER_CHUNK", "10");
    TVSTPlugin& plugin = Load();
    TByteStream saved;
    plugin.SavePreset(saved, TBaseAudioPlugin::TPresetScope::Bank);
    TBytes expected(true);
    expected.Code("CcnK").Int(162).Code("FBCh").Int(1).Int(0x52636472).Int(1).Int(3).Fill(128, 0).Int(10);
    expected.Append(Pattern(10));
    EXPECT_EQ(Contents(saved), expected.bytes);
    size_t mark = Mark();
    saved.SetPosition(0);
    plugin.LoadPreset(saved);
    EXPECT_EQ(RecorderLogSince(mark, "chunk"), TLines{"chunk bank 10 first=1 last=64"});
}

} // namespace
