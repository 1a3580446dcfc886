// A bridged VST 2 plug-in's state: saved in one bridge process and loaded into a fresh one, through
// the host library and through sidecar-host; a plug-in that faults in its chunk calls; damaged
// states. After each failure the bridge must go on serving.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "comms/commands.h"
#include "tests/e2e/vst2support.h"
#include "tests/support/hostrun.h"

using namespace sidecar;
using namespace sidecar::e2e;

namespace {

// The options bit that turns program backups off, passed as both arguments of SetOptions.
constexpr int32_t kNoProgramBackups = 1 << 6;

// What a user does to a plug-in before saving its state.
struct TEdits {
    // When set, program backups are switched off before any other edit.
    bool allPrograms = false; // option 6
    // The program to select before editing; -1 keeps the current one.
    int program = -1;
    // Pairs of parameter index and value, applied to the program selected above.
    std::vector<std::pair<int, float>> values;
    // Pairs of program index and new name.
    std::vector<std::pair<int, std::string>> names;
};

// Options come first and the program switch before the values, so the values land in the chosen
// program under the chosen backup setting.
void ApplyEdits(TBridgeHost& host, const TEdits& edits) {
    if (edits.allPrograms) host.SetOptions(kNoProgramBackups, kNoProgramBackups);
    if (edits.program >= 0) host.SetProgram(edits.program);
    for (const auto& value : edits.values)
        host.SetParam(value.first, value.second);
    for (const auto& name : edits.names)
        host.RenameProgram(name.first, name.second);
}

const std::string kReadingMessage = "Error|There was an error reading the settings for the plugin \"%s\".\r\n"
                                    "You can continue working, but the settings are not loaded.";

// Puts name in place of the first "%s"; the format must contain one, otherwise replace throws
// std::out_of_range.
std::string WithName(const std::string& format, const std::string& name) {
    std::string text = format;
    text.replace(text.find("%s"), 2, name);
    return text;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The lines sidecar-host prints from "Parameters" on, up to a "Saved" line of --then-save.
std::string PrintedSettings(const std::string& out) {
    size_t start = out.find("Parameters");
    if (start == std::string::npos) return "(no settings printed) " + out;
    size_t end = out.find("\nSaved ", start);
    return out.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
}

// The bridge still answers and still loads a good state without complaint.
void ExpectServing(TBridgeHost& host, const std::vector<uint8_t>& goodState) {
    // The bridge must still answer a parameter change with the value it set.
    EXPECT_EQ(host.SetParam(2, 0.25f), 0.25f);
    // Only the messages raised by loading the good state are then checked; there must be none.
    host.Services().TakeCalls();
    host.LoadState(goodState);
    EXPECT_TRUE(HostTexts(host.Services(), CmdHostMessage).empty());
    EXPECT_TRUE(host.Connection().Connected());
}

} // namespace

// Each plug-in's state is saved in one bridge process and loaded into another; the settings must
// read the same and a second save must give the same bytes.
TEST(Vst2BridgedState, SavedInOneBridgeLoadsIdenticallyIntoAFreshOne) {
    struct Case {
        const char* name;
        const char* plugin;
        TEdits edits;
        bool everyProgram; // compare the values of every program, not only the current one's
    } cases[] = {
        {"programs, backups on", "sidecar_programs", {false, 1, {{0, 0.3f}, {2, 0.9f}}, {}}, false},
        {"programs, every program",
         "sidecar_programs",
         {true, 1, {{0, 0.6f}}, {{0, "Edited Pad"}, {1, "Edited Lead"}}},
         true},
        {"chunks, 400-byte chunk",
         "sidecar_chunks",
         {true, 3, {{0, 0.1f}, {1, 0.55f}}, {{2, "Renamed C"}}},
         true},
        {"chunks, backups on", "sidecar_chunks", {false, 2, {{2, 0.05f}}, {}}, false},
        {"first interface version", "sidecar_vst1_programs", {false, -1, {{1, 0.05f}}, {}}, false},
        {"no indexed names", "sidecar_unindexed_names", {true, 2, {{0, 0.33f}}, {{1, "Beta Two"}}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> state;
        std::string saved, untouched;
        {
            TLoggedBridge first;
            first->Load(Vst2PluginToLoad(c.plugin));
            untouched = SettingsSummary(first.Host(), c.everyProgram);
            ApplyEdits(first.Host(), c.edits);
            saved = SettingsSummary(first.Host(), c.everyProgram);
            state = first->SaveState();
        }
        // Without a visible difference, a load that changed nothing would still pass the
        // comparison below.
        ASSERT_NE(saved, untouched) << "the edits must show";
        ASSERT_FALSE(state.empty());
        TLoggedBridge second;
        second->Load(Vst2PluginToLoad(c.plugin));
        second->Services().TakeCalls();
        second->LoadState(state);
        EXPECT_TRUE(HostTexts(second->Services(), CmdHostMessage).empty());
        EXPECT_EQ(SettingsSummary(second.Host(), c.everyProgram), saved);
        // Saved again, the state is what the first bridge saved.
        EXPECT_EQ(second->SaveState(), state);
    }
}

TEST(Vst2BridgedState, SidecarHostSavesAndLoadsStateFiles) {
    struct Case {
        const char* plugin;
        std::vector<std::string> edits;
    } cases[] = {
        {"sidecar_programs",
         {"--all-programs", "--program", "1", "--set", "1=0.3", "--rename", "0=Edited Pad"}},
        {"sidecar_chunks", {"--program", "3", "--set", "0=0.125", "--set", "2=0.75"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plugin);
        std::string plugin = Vst2PluginPath(c.plugin);
        std::string file = UniqueTempPath("sidecar.state"), again = UniqueTempPath("sidecar_again.state");
        std::vector<std::string> arguments = {"state", "save", plugin, file};
        arguments.insert(arguments.end(), c.edits.begin(), c.edits.end());
        THostRun save = RunSidecarHost(arguments);
        ASSERT_EQ(save.ExitCode, 0u) << save.Err;
        std::vector<uint8_t> state = ReadBytes(file);
        // sidecar-host must report the byte count of the file it wrote, and the load below must
        // report the same count.
        EXPECT_EQ(save.Out.rfind("Saved " + std::to_string(state.size()) + " bytes of state to ", 0), 0u)
            << save.Out;

        THostRun load = RunSidecarHost({"state", "load", plugin, file, "--then-save", again});
        EXPECT_EQ(load.ExitCode, 0u) << load.Err;
        EXPECT_EQ(load.Out.rfind("Loaded " + std::to_string(state.size()) + " bytes of state from ", 0), 0u)
            << load.Out;
        EXPECT_EQ(PrintedSettings(load.Out), PrintedSettings(save.Out));
        EXPECT_EQ(ReadBytes(again), state);
        DeleteFileA(file.c_str());
        DeleteFileA(again.c_str());
    }
}

// In the chunk fault plug-in, parameter 0 turned on makes the chunk save fault and parameter 1 the
// chunk load; parameter 2 is the value the chunk carries.
TEST(Vst2BridgedState, FaultsInTheChunkCallsAreReportedAndTheBridgeServesOn) {
    TLoggedBridge bridge;
    const std::string name = bridge->Load(Vst2PluginToLoad("sidecar_chunk_fault")).DisplayName;
    bridge->SetParam(2, 0.75f); // the value the chunk holds
    std::vector<uint8_t> good = bridge->SaveState();
    ASSERT_EQ(good.size(), 9u + 4 + 8); // marker, flags, size, program, "SCCF" and the value

    // Fault on save: the save ends after the marker and the flags, with the crash advice.
    bridge->SetParam(0, 1.0f);
    bridge->Services().TakeCalls();
    // A save that faults keeps only the first 5 bytes (marker and flags) and shows one message.
    EXPECT_EQ(bridge->SaveState().size(), 5u);
    std::vector<THostCall> calls = bridge->Services().TakeCalls();
    std::vector<THostCall> messages;
    for (const THostCall& call : calls)
        if (call.Command == CmdHostMessage) messages.push_back(call);
    ASSERT_EQ(messages.size(), 1u);
    const std::string retrieving = "Error|There was an error retrieving the settings from the VST plugin \"" +
                                   name +
                                   "\". Its settings will not be saved.\r\nYou are advised to restart ";
    EXPECT_EQ(messages[0].Text.compare(0, retrieving.size(), retrieving), 0) << messages[0].Text;
    EXPECT_EQ(messages[0].Param1, 48);
    bridge->SetParam(0, 0.0f);
    // With the switch off again, the save must give the same bytes as before the fault.
    EXPECT_EQ(bridge->SaveState(), good);

    // Fault on load: the value stays as it was.
    bridge->SetParam(2, 0.125f);
    // Parameter 2 is moved to 0.125 first, so a load that went through would be visible as a
    // change back to 0.75.
    bridge->SetParam(1, 1.0f);
    bridge->Services().TakeCalls();
    bridge->LoadState(good);
    EXPECT_EQ(HostTexts(bridge->Services(), CmdHostMessage),
              std::vector<std::string>{"Error|There was an error sending the settings to the vst plugin \"" +
                                       name + "\".\r\nThe settings have not been loaded."});
    EXPECT_EQ(bridge->Refresh(kRefreshParameters).Params[2].Value, 0.125f);
    bridge->SetParam(1, 0.0f);
    ExpectServing(bridge.Host(), good);
    // ExpectServing loaded the good state without the fault, which must restore the 0.75 it holds.
    EXPECT_EQ(bridge->Refresh(kRefreshParameters).Params[2].Value, 0.75f);
}

TEST(Vst2BridgedState, DamagedStatesShowTheReadingMessageAndTheBridgeServesOn) {
    // The programs plug-in's state without program backups: -9, flags, 0, program, 6 values
    // (two programs of three), 2 names of 25 bytes.
    constexpr size_t kValueCount = 13, kValues = 17, kNameCount = 41, kNames = 45, kSize = 95;
    struct Case {
        const char* name;
        size_t keep;    // bytes kept of the good state
        size_t patchAt; // where patch is written; kSize: nowhere
        int32_t patch;
    } cases[] = {
        {"half a marker", 2, kSize, 0},
        {"no flags", 4, kSize, 0},
        {"value count cut", kValueCount + 2, kSize, 0},
        {"values cut", kValues + 10, kSize, 0},
        {"second name cut", kNames + 30, kSize, 0},
        {"oldest format with 2^31 - 1 values", kSize, 0, 0x7FFFFFFF},
        {"value count 2^30 (4 GB of values)", kSize, kValueCount, 0x40000000},
        {"one name more than there is", kSize, kNameCount, 3},
        {"name count 2^31 - 1", kSize, kNameCount, 0x7FFFFFFF},
    };
    TLoggedBridge bridge;
    const std::string name = bridge->Load(Vst2PluginToLoad("sidecar_programs")).DisplayName;
    // Backups off gives the 95-byte layout above and stores both programs.
    bridge->SetOptions(kNoProgramBackups, kNoProgramBackups);
    bridge->SetParam(0, 0.375f);
    std::vector<uint8_t> good = bridge->SaveState();
    ASSERT_EQ(good.size(), kSize);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first keep bytes of the good state; keep equal to kSize keeps it all.
        std::vector<uint8_t> damaged(good.begin(), good.begin() + std::ptrdiff_t(c.keep));
        // The 4 patch bytes are copied in the machine's byte order at patchAt; kSize means no
        // patch.
        if (c.patchAt < kSize) std::memcpy(damaged.data() + c.patchAt, &c.patch, 4);
        bridge->Services().TakeCalls();
        bridge->LoadState(damaged);
        std::vector<THostCall> messages;
        for (const THostCall& call : bridge->Services().TakeCalls())
            if (call.Command == CmdHostMessage) messages.push_back(call);
        // Every damage, whether cut short or with a huge count, must end in exactly one reading
        // message, and the same bridge then goes on through ExpectServing.
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].Text, WithName(kReadingMessage, name));
        EXPECT_EQ(messages[0].Param1, 48);
        ExpectServing(bridge.Host(), good);
    }
}

TEST(Vst2BridgedState, DamagedChunkStatesFailCleanly) {
    // The chunk plug-in's state: -9, flags, chunk size, program, the chunk. A size the data does
    // not hold must neither be allocated nor read past the data: each ends in the reading message.
    struct Case {
        const char* name;
        size_t keep;
        int32_t chunkSize; // written at offset 5; 0: as saved
    } cases[] = {
        {"no chunk size", 5, 0},
        {"no program", 11, 0},
        {"chunk cut short", 200, 0},
        {"chunk size near 2^31", 0, 0x7FFFFFFF},
        {"chunk size 2^31 - 9", 0, 0x7FFFFFF7},
    };
    TLoggedBridge bridge;
    const std::string name = bridge->Load(Vst2PluginToLoad("sidecar_chunks")).DisplayName;
    std::vector<uint8_t> good = bridge->SaveState();
    ASSERT_EQ(good.size(), 13u + 1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> damaged = good;
        // keep 0 keeps the whole state; otherwise the state is cut to keep bytes, so 5 leaves no
        // chunk size and 11 only half of the program.
        if (c.keep) damaged.resize(c.keep);
        // A chunk size of 0 leaves the saved size in place; any other value is written over it at
        // offset 5.
        if (c.chunkSize) std::memcpy(damaged.data() + 5, &c.chunkSize, 4);
        bridge->Services().TakeCalls();
        bridge->LoadState(damaged);
        std::vector<std::string> messages = HostTexts(bridge->Services(), CmdHostMessage);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], WithName(kReadingMessage, name));
        ExpectServing(bridge.Host(), good);
    }
}

// sidecar-host writes the new state to path + ".saving" before it replaces the file; a directory
// of that name makes the first step fail.
TEST(Vst2BridgedState, ASaveThatCannotBeWrittenKeepsTheOldFileAndSaysSo) {
    const std::string path = UniqueTempPath("kept.state");
    const std::string old = "the state saved last week";
    std::ofstream(path, std::ios::binary) << old;
    auto contents = [&] {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    };
    // The new state is written beside the file first; here that cannot be done.
    const std::string beside = path + ".saving";
    ASSERT_TRUE(CreateDirectoryA(beside.c_str(), nullptr));
    THostRun failed = RunSidecarHost({"state", "save", Vst2PluginPath("sidecar_programs"), path});
    EXPECT_EQ(failed.ExitCode, 1u) << failed.Err;
    // The failure must be reported on exactly one stderr line and say that the old file is kept,
    // and the file must still hold the old text.
    EXPECT_EQ(std::count(failed.Err.begin(), failed.Err.end(), '\n'), 1) << failed.Err;
    EXPECT_NE(failed.Err.find("the old file is kept"), std::string::npos) << failed.Err;
    EXPECT_EQ(contents(), old);
    RemoveDirectoryA(beside.c_str());

    // With the directory gone, the same save goes through, replaces the content and leaves nothing
    // behind at the ".saving" path.
    THostRun saved = RunSidecarHost({"state", "save", Vst2PluginPath("sidecar_programs"), path});
    EXPECT_EQ(saved.ExitCode, 0u) << saved.Err;
    EXPECT_NE(contents(), old);
    EXPECT_EQ(GetFileAttributesA(beside.c_str()), INVALID_FILE_ATTRIBUTES);
    DeleteFileA(path.c_str());
}
