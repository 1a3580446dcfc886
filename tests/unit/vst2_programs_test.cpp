// TVSTPlugin's programs: backups of the selected program, names and renaming, programs the plug-in
// switches by itself, and the snapshots of VST 1.x plug-ins.
#include "tests/unit/vst2_recorder_fixture.h"

#include <algorithm>

using namespace sidecar;
using namespace sidecar::vst2;
using namespace sidecar::vst2::test;

namespace {

class Vst2Programs : public Vst2RecorderTest {
protected:
    // Straight into the plug-in, as its own editor would: the wrapper does not see these.
    VstIntPtr Direct(int32_t opcode, int32_t index = 0, VstIntPtr value = 0, void* ptr = nullptr) {
        AEffect* effect = Plugin->Effect;
        return effect->dispatcher(effect, opcode, index, value, ptr, 0);
    }
    float StoredValue(int program, int param) {
        VstIntPtr old = Direct(effGetProgram);
        Direct(effSetProgram, 0, program);
        float value = Plugin->Effect->getParameter(Plugin->Effect, param);
        Direct(effSetProgram, 0, old);
        return value;
    }
    std::string StoredName(int program) {
        char name[kTextRoomForTests] = {};
        Direct(effGetProgramNameIndexed, program, -1, name);
        return name;
    }
    void RenameDirect(const std::string& name) {
        Direct(effSetProgramName, 0, 0, const_cast<char*>(name.c_str()));
    }
    static constexpr size_t kTextRoomForTests = TVSTPlugin::kTextRoom;
};

// Programs keep their own values (program p, parameter i: p + i / 10) and are edited in place.
TEST_F(Vst2Programs, LeavingAProgramRevertsItsEditsUnlessOption6) {
    Env("SIDECAR_RECORDER_PROGRAM_PARAMS", "1");
    Env("SIDECAR_RECORDER_PROGRAMS", "4");
    for (bool noBackups : {false, true}) {
        TVSTPlugin& plugin = Load();
        plugin.SetOption(6, noBackups);
        plugin.SetProgram(2);
        plugin.SetParamValue(1, false, 0.9f, false);
        RenameDirect("Edited"); // the plug-in's own editor renames it
        EXPECT_EQ(plugin.GetProgramName(2), noBackups ? "Edited" : "Program 2") << noBackups;

        size_t mark = Mark();
        Host.Calls.clear();
        plugin.SetProgram(3);
        TLines restored = RecorderLogSince(mark, "setParameter");
        if (noBackups) {
            EXPECT_EQ(restored, TLines{}) << "no backup, nothing restored";
            EXPECT_FALSE(plugin.CurrentBackup.Valid);
            EXPECT_EQ(Opcodes(mark, true), (TLines{"3:0", "2:3"}));
        } else {
            // The values of the selection, then the name, before the switch; then the new backup.
            EXPECT_EQ(restored, (TLines{"setParameter 0 2", "setParameter 1 2.1", "setParameter 2 2.2",
                                        "setParameter 3 2.3"}));
            EXPECT_EQ(Opcodes(mark, true),
                      (TLines{"3:0", "3:0", "3:0", "4:0", "5:0", "3:0", "2:3", "3:0", "29:-1"}));
            EXPECT_EQ(HostCalls(), TLines{"NotifyChanged 1 1"});
            EXPECT_TRUE(plugin.CurrentBackup.Valid);
            EXPECT_EQ(plugin.CurrentBackup.Program, 3);
            EXPECT_EQ(plugin.CurrentBackup.Name, "Program 3");
        }
        plugin.SetProgram(2);
        EXPECT_FLOAT_EQ(plugin.GetParamValue(1), noBackups ? 0.9f : 2.1f) << noBackups;
        EXPECT_EQ(StoredName(2), noBackups ? "Edited" : "Program 2") << noBackups;
    }
}

TEST_F(Vst2Programs, Option6StartsAndEndsBackups) {
    Env("SIDECAR_RECORDER_PROGRAM_PARAMS", "1");
    TVSTPlugin& plugin = Load();
    ASSERT_TRUE(plugin.CurrentBackup.Valid) << "taken at load";
    plugin.SetParamValue(0, false, 0.5f, false);
    // Repeating "clear" keeps the backup of the selection: the edit is still reverted.
    plugin.SetOption(6, false);
    plugin.SetProgram(1);
    EXPECT_FLOAT_EQ(StoredValue(0, 0), 0.0f);

    plugin.SetOption(6, true);
    EXPECT_FALSE(plugin.CurrentBackup.Valid);
    plugin.SetParamValue(0, false, 0.5f, false);
    plugin.SetOption(6, false); // backups start from what the program holds now
    EXPECT_TRUE(plugin.CurrentBackup.Valid);
    EXPECT_EQ(plugin.CurrentBackup.Program, 1);
    plugin.SetParamValue(0, false, 0.75f, false);
    plugin.SetProgram(0);
    EXPECT_FLOAT_EQ(StoredValue(1, 0), 0.5f);
}

TEST_F(Vst2Programs, RenameRules) {
    struct TCase {
        bool NoBackups;
        int Index;
        std::string Given, Returned, StoredName;
        TLines Opcodes, Calls;
    } cases[] = {
        // The backup would bring the old name back: nothing is sent, the caller learns the name.
        {false, 0, "New", "Program 0", "Program 0", {"3:0"}, {}},
        {false, 1, "New", "Program 1", "Program 1", {"3:0", "29:-1"}, {}},
        {true, 0, "New", "New", "New", {"3:0", "4:0", "5:0"}, {"NotifyChanged 1 1"}},
        {true,
         1,
         "New",
         "New",
         "New",
         {"3:0", "3:0", "2:1", "4:0", "5:0", "3:0", "2:0"},
         {"NotifyChanged 1 1"}},
        {true,
         0,
         std::string(70, 'n'),
         std::string(70, 'n'),
         std::string(63, 'n'),
         {"3:0", "4:0", "5:0"},
         {"NotifyChanged 1 1"}},
    };
    for (const TCase& c : cases) {
        TVSTPlugin& plugin = Load();
        plugin.SetOption(6, c.NoBackups);
        size_t mark = Mark();
        Host.Calls.clear();
        std::string name = c.Given;
        plugin.RenameProgram(c.Index, name, true);
        EXPECT_EQ(name, c.Returned) << c.NoBackups << " " << c.Index;
        EXPECT_EQ(Opcodes(mark, true), c.Opcodes) << c.NoBackups << " " << c.Index;
        EXPECT_EQ(HostCalls(), c.Calls) << c.NoBackups << " " << c.Index;
        EXPECT_EQ(StoredName(c.Index), c.StoredName) << c.NoBackups << " " << c.Index;
    }
}

// The plug-in's own editor selects program 2 and asks for a display update.
TEST_F(Vst2Programs, ProgramSwitchedByThePluginIsTakenOverOnDisplayUpdate) {
    Env("SIDECAR_RECORDER_PROGRAM_PARAMS", "1");
    for (bool check : {true, false}) {
        TVSTPlugin& plugin = Load();
        plugin.SetOption(9, check);
        plugin.SetParamValue(0, false, 0.5f, false);
        Direct(effSetProgram, 0, 2);
        Host.Calls.clear();
        Call(audioMasterUpdateDisplay);
        EXPECT_EQ(StoredValue(0, 0), check ? 0.0f : 0.5f) << "the program left " << check;
        EXPECT_EQ(plugin.CurrentBackup.Program, check ? 2 : 0) << check;
        EXPECT_EQ(plugin.GetCurrentProgram(), 2) << check;
        EXPECT_FALSE(plugin.InProgramCheck);
        EXPECT_EQ(Host.Calls.back(), "NotifyChanged 7 1") << check;
        // The new program is backed up: its edits are reverted when it is left.
        plugin.SetParamValue(1, false, 0.25f, false);
        plugin.SetProgram(0);
        EXPECT_FLOAT_EQ(StoredValue(2, 1), check ? 2.1f : 0.25f) << check;
    }
}

TEST_F(Vst2Programs, NonCurrentNameWithoutIndexedNamesIsReadInsideABracket) {
    Env("SIDECAR_RECORDER_INDEXED", "0");
    TVSTPlugin& plugin = Load();
    size_t mark = Mark();
    EXPECT_EQ(plugin.GetProgramName(2), "Program 2");
    EXPECT_EQ(Opcodes(mark, true),
              (TLines{"3:0", "29:-1", "3:0", "67:0", "3:0", "2:2", "5:0", "3:0", "2:0", "68:0"}));
    mark = Mark();
    EXPECT_EQ(plugin.GetProgramName(0), "Program 0"); // from the backup
    EXPECT_EQ(Opcodes(mark, true), TLines{"3:0"});
    EXPECT_EQ(plugin.GetProgramName(3), ""); // only 3 programs
}

TEST_F(Vst2Programs, NameReadThatRaisesLeavesTheBracketClosed) {
    Env("SIDECAR_RECORDER_INDEXED", "0");
    Env("SIDECAR_RECORDER_RAISE", "getprogramname");
    TVSTPlugin& plugin = Load();
    ASSERT_TRUE(plugin.IsLoaded());
    EXPECT_TRUE(plugin.CurrentBackup.Valid) << "the values are backed up without a name";
    EXPECT_EQ(plugin.CurrentBackup.Name, "");
    size_t mark = Mark();
    EXPECT_EQ(plugin.GetProgramName(1), "");
    EXPECT_EQ(Opcodes(mark, true),
              (TLines{"3:0", "29:-1", "3:0", "67:0", "3:0", "2:1", "5:0", "3:0", "2:0", "68:0"}));
    EXPECT_EQ(plugin.GetCurrentProgram(), 0);
}

TEST_F(Vst2Programs, Vst1NamesAreReadOnceAtLoad) {
    Env("SIDECAR_RECORDER_VERSION", "1");
    TVSTPlugin& plugin = Load();
    ASSERT_TRUE(plugin.IsVst1);
    ASSERT_TRUE(plugin.ProgramNames.has_value());
    EXPECT_EQ(*plugin.ProgramNames, (TLines{"Program 0", "Program 1", "Program 2"}));
    plugin.SetOption(6, true);
    RenameDirect("Renamed");
    Direct(effSetProgram, 0, 2);
    RenameDirect("Renamed");
    size_t mark = Mark();
    EXPECT_EQ(plugin.GetProgramName(2), "Program 2"); // from the list
    EXPECT_EQ(Opcodes(mark), TLines{});
    mark = Mark();
    EXPECT_EQ(plugin.GetProgramName(0), "Renamed"); // program 0 is always asked
    EXPECT_EQ(Opcodes(mark), TLines{"29"});
}

TEST_F(Vst2Programs, Vst1PluginsAreSnapshottedAtLoad) {
    Env("SIDECAR_RECORDER_VERSION", "1");
    Env("SIDECAR_RECORDER_PROGRAMS", "4");
    Env("SIDECAR_RECORDER_PROGRAM_PARAMS", "1");
    size_t mark = Mark();
    TVSTPlugin& plugin = Load();
    ASSERT_TRUE(plugin.IsVst1);
    TLines switches;
    for (const std::string& op : Opcodes(mark, true))
        if (op.rfind("2:", 0) == 0) switches.push_back(op);
    EXPECT_EQ(switches, (TLines{"2:0", "2:1", "2:2", "2:3", "2:0"}));
    ASSERT_TRUE(plugin.ProgramSnapshots.has_value());
    ASSERT_EQ(plugin.ProgramSnapshots->size(), 4u);
    EXPECT_EQ((*plugin.ProgramSnapshots)[3].Program, 3);
    EXPECT_EQ((*plugin.ProgramSnapshots)[3].Name, "Program 3");

    // The current program is set again: such plug-ins hold no program data of their own.
    for (bool noBackups : {false, true}) {
        plugin.SetOption(6, noBackups);
        mark = Mark();
        plugin.SetProgram(plugin.GetCurrentProgram());
        TLines ops = Opcodes(mark);
        EXPECT_EQ(std::count(ops.begin(), ops.end(), "2"), 1) << noBackups;
    }

    // Option 6 set: the target's snapshot goes in before the switch, its name to its own program.
    size_t before = Mark();
    plugin.SetProgram(2);
    EXPECT_EQ(RecorderLogSince(before, "setParameter").front(), "setParameter 0 2");
    EXPECT_EQ(plugin.GetCurrentProgram(), 2);
    EXPECT_EQ(StoredName(0), "Program 0");
    EXPECT_EQ(StoredName(2), "Program 2");
}

TEST_F(Vst2Programs, SnapshotAndRestore) {
    Env("SIDECAR_RECORDER_PROGRAM_PARAMS", "1");
    TVSTPlugin& plugin = Load();
    plugin.SetParamValue(3, false, 0.125f, false);
    plugin.SnapshotState();
    EXPECT_TRUE(plugin.OptionSet(5));
    EXPECT_TRUE(plugin.SpareBackup.Valid);
    plugin.SetParamValue(3, false, 0.875f, false);
    plugin.RestoreSnapshot();
    EXPECT_FLOAT_EQ(plugin.GetParamValue(3), 0.125f);
}

// Chunk plug-ins back up their program chunk (the recorder's: the current program's values).
TEST_F(Vst2Programs, ChunkPluginsBackUpTheProgramChunk) {
    Env("SIDECAR_RECORDER_PROGRAM_PARAMS", "1");
    Env("SIDECAR_RECORDER_CHUNK", "100");
    TVSTPlugin& plugin = Load();
    ASSERT_TRUE(plugin.CurrentBackup.Valid);
    EXPECT_EQ(plugin.CurrentBackup.DataSize, 16);
    plugin.SetParamValue(2, false, 0.5f, false);
    size_t mark = Mark();
    plugin.SetProgram(1);
    EXPECT_EQ(RecorderLogSince(mark, "chunk"), TLines{"chunk program 16 first=0 last=62"});
    EXPECT_FLOAT_EQ(StoredValue(0, 2), 0.2f);
}

} // namespace
