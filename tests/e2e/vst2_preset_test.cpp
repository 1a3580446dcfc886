// Preset files (FXP programs, FXB banks) of a bridged VST 2 plug-in: the bytes saved, presets that
// are not for the plug-in, the bridge's question about a preset without an ID, and the same files
// through sidecar-host.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <future>
#include <iterator>

#include "comms/commands.h"
#include "tests/e2e/vst2support.h"
#include "tests/support/hostrun.h"
#include "tests/support/windowprobe.h"

using namespace sidecar;
using namespace sidecar::e2e;

namespace {

// The programs plug-in: 3 parameters, 2 programs, id 'ScPr', version 1.
const int32_t kProgramsId = 0x53635072;

// Records of the preset format, written here independently of the bridge: big-endian integers
// and floats, names NUL-padded to 28 bytes.
struct TPresetBytes {
    // The encoded record, built up by the chained calls below.
    std::vector<uint8_t> Bytes;

    // Writes the 32 bits most significant byte first: Int(1) appends 00 00 00 01.
    TPresetBytes& Int(int32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            Bytes.push_back(uint8_t(uint32_t(value) >> shift));
        return *this;
    }
    // The array reference takes a four-letter string literal, whose fifth char is the NUL; only
    // the four letters are written.
    TPresetBytes& Code(const char (&code)[5]) {
        Bytes.insert(Bytes.end(), code, code + 4);
        return *this;
    }
    // The float's bit pattern is copied into an integer and written big-endian like any other
    // integer.
    TPresetBytes& Float(float value) {
        int32_t bits;
        std::memcpy(&bits, &value, 4);
        return Int(bits);
    }
    // The field is room bytes of zeros with at most room - 1 text bytes copied in, so a text of
    // any length keeps at least one terminating NUL.
    TPresetBytes& Text(const std::string& text, size_t room) {
        std::vector<uint8_t> field(room, 0);
        std::memcpy(field.data(), text.data(), std::min(text.size(), room - 1));
        Bytes.insert(Bytes.end(), field.begin(), field.end());
        return *this;
    }
    TPresetBytes& Append(const std::vector<uint8_t>& more) {
        Bytes.insert(Bytes.end(), more.begin(), more.end());
        return *this;
    }
};

// A program record: magic, byte size, "FxCk", version 1, plug-in id, plug-in version 1, parameter
// count, 28-byte name, then the values. The header is 56 bytes and the size field counts
// everything after its own first 8 bytes, so 3 values give 48 + 12 = 60 and a 68-byte record.
std::vector<uint8_t> ProgramRecord(int32_t id, const std::string& name, const std::vector<float>& values) {
    TPresetBytes record;
    record.Code("CcnK").Int(48 + 4 * int32_t(values.size())).Code("FxCk").Int(1).Int(id).Int(1);
    record.Int(int32_t(values.size())).Text(name, 28);
    for (float value : values)
        record.Float(value);
    return record.Bytes;
}

// A bank header of 156 bytes (28 of fields plus a 128-byte zero-filled reserve) before the program
// records. The size field again leaves out the first 8 bytes: 2 programs of 3 parameters give 148
// + 2 * 68 = 284.
std::vector<uint8_t> BankHeader(int32_t id, int32_t programs, int32_t params) {
    TPresetBytes header;
    header.Code("CcnK").Int(148 + programs * (56 + 4 * params)).Code("FxBk").Int(1).Int(id).Int(1);
    header.Int(programs).Text("", 128);
    return header.Bytes;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    // Reads the whole file as bytes; a missing file gives an empty vector, which fails the
    // comparisons instead of throwing.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The lines sidecar-host prints from "Parameters" on, up to a "Saved" line of --then-save.
std::string PrintedSettings(const std::string& out) {
    // When "Parameters" is missing, the whole output is returned behind a marker, so the
    // comparison fails and shows what was printed.
    size_t start = out.find("Parameters");
    if (start == std::string::npos) return "(no settings printed) " + out;
    size_t end = out.find("\nSaved ", start);
    // The cut keeps the newline before "Saved ", so output from a plain save and from a load with
    // --then-save compares equal.
    return out.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
}

const char* const kInvalidIdQuestion = "This preset has an invalid ID. Do you want to try to load it anyway?";

} // namespace

// The fxp is the current program alone and the fxb is the bank header followed by both program
// records, each compared with bytes built here.
TEST(Vst2BridgedPreset, ProgramAndBankFilesAreSavedByteForByte) {
    // Without program backups, so that selecting each program to compare them keeps every edit.
    const int32_t noProgramBackups = 1 << 6;
    TLoggedBridge bridge;
    bridge->Load(Vst2PluginToLoad("sidecar_programs"));
    bridge->SetOptions(noProgramBackups, noProgramBackups);
    // With backups off, this edit lives in program 0 itself and is what the saved program 0 record
    // must carry.
    bridge->SetParam(0, 0.625f); // program 0 is edited in place
    const std::vector<uint8_t> program0 = ProgramRecord(kProgramsId, "Warm Pad", {0.625f, 0.5f, 0.75f});
    const std::vector<uint8_t> program1 = ProgramRecord(kProgramsId, "Bright Lead", {0.125f, 0.375f, 1.0f});

    std::vector<uint8_t> fxp = bridge->SaveState(kStateProgramPreset);
    ASSERT_EQ(fxp.size(), 68u);
    EXPECT_EQ(fxp, program0);

    std::vector<uint8_t> fxb = bridge->SaveState(kStateBankPreset);
    ASSERT_EQ(fxb.size(), 156u + 2 * 68);
    EXPECT_EQ(fxb,
              TPresetBytes().Append(BankHeader(kProgramsId, 2, 3)).Append(program0).Append(program1).Bytes);
    // Saving the bank walks through every program, and the current program must be back at 0 once
    // the save is done.
    EXPECT_EQ(bridge->Refresh(kRefreshPrograms).CurrentProgram, 0)
        << "the bank is saved from program 0 again";

    // Into a fresh bridge, the bank restores every program.
    const std::string saved = SettingsSummary(bridge.Host(), true);
    TLoggedBridge fresh;
    fresh->Load(Vst2PluginToLoad("sidecar_programs"));
    fresh->SetOptions(noProgramBackups, noProgramBackups);
    // The fresh bridge is set to program 1 first, so the comparison also checks that the bank does
    // not depend on which program is current.
    fresh->SetProgram(1);
    fresh->LoadState(fxb, kStatePresetData);
    fresh->SetProgram(0);
    EXPECT_EQ(SettingsSummary(fresh.Host(), true), saved);
}

TEST(Vst2BridgedPreset, PresetsNotForThisPluginChangeNothing) {
    // Layout: magic, size 52 + 4 chunk bytes, "FPCh", version, id, plug-in version, a count of 1,
    // the name, then a 4-byte chunk length and the chunk.
    TPresetBytes chunkRecord; // a program chunk with the right id, for a plug-in without chunks
    chunkRecord.Code("CcnK").Int(52 + 4).Code("FPCh").Int(1).Int(kProgramsId).Int(1).Int(1).Text("Chunk", 28);
    chunkRecord.Int(4).Int(0x01020304);
    struct Case {
        const char* name;
        std::vector<uint8_t> preset;
    } cases[] = {
        {"program of another plug-in", ProgramRecord(0x4F746872, "Other", {0.9f, 0.9f, 0.9f})},
        {"bank of another plug-in", TPresetBytes()
                                        .Append(BankHeader(0x4F746872, 2, 3))
                                        .Append(ProgramRecord(0x4F746872, "Other A", {0.9f, 0.9f, 0.9f}))
                                        .Append(ProgramRecord(0x4F746872, "Other B", {0.8f, 0.8f, 0.8f}))
                                        .Bytes},
        {"program chunk for a plug-in without chunks", chunkRecord.Bytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TLoggedBridge bridge;
        bridge->Load(Vst2PluginToLoad("sidecar_programs"));
        bridge->SetProgram(1);
        const std::string before = SettingsSummary(bridge.Host());
        // Earlier host calls are discarded so that only the status texts of this one preset load
        // are compared.
        bridge->Services().TakeCalls();
        bridge->LoadState(c.preset, kStatePresetData);
        // A rejected preset is reported through a single status text; the "^e" prefix is part of
        // the expected text.
        EXPECT_EQ(HostTexts(bridge->Services(), CmdHostStatus),
                  std::vector<std::string>{"^eThis preset is not for this plugin"});
        EXPECT_EQ(SettingsSummary(bridge.Host()), before);
        // The program names are checked after switching back to program 0, which would show a
        // rejected bank overwriting names.
        bridge->SetProgram(0);
        EXPECT_EQ(bridge->Refresh(kRefreshPrograms).ProgramNames,
                  (std::vector<std::string>{"Warm Pad", "Bright Lead"}));
    }
}

// A record with id 0 makes the bridge ask the user; the same bytes are loaded once declined and
// once accepted.
TEST(Vst2BridgedPreset, PresetWithoutAnIdLoadsOnlyWhenTheUserSaysYes) {
    const std::vector<uint8_t> preset = ProgramRecord(0, "No Id", {0.0625f, 0.1875f, 0.3125f});
    for (int answer : {IDNO, IDYES}) {
        SCOPED_TRACE(answer == IDYES ? "Yes" : "No");
        TLoggedBridge bridge;
        bridge->Load(Vst2PluginToLoad("sidecar_programs"));
        const std::string before = SettingsSummary(bridge.Host());
        // The bridge asks on its main thread and answers the load only afterwards.
        auto load = std::async(std::launch::async, [&] { bridge->LoadState(preset, kStatePresetData); });
        // The box is looked for among the windows of the bridge process, waiting up to 20000 ms.
        TMessageBoxSeen box = WaitForMessageBox(bridge->Connection().Bridge().Id(), 20000);
        ASSERT_NE(box.Window, nullptr);
        EXPECT_EQ(box.Text, kInvalidIdQuestion);
        AnswerMessageBox(box.Window, answer);
        // A bounded wait keeps a bridge that never answers from hanging the test; get then
        // rethrows anything LoadState threw.
        ASSERT_EQ(load.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        load.get();
        const TPluginDescription& d = bridge->Refresh(kRefreshParameters | kRefreshPrograms);
        if (answer == IDNO) {
            EXPECT_EQ(HostTexts(bridge->Services(), CmdHostStatus),
                      std::vector<std::string>{"^eThis preset is not for this plugin"});
            EXPECT_EQ(SettingsSummary(bridge.Host()), before);
        } else {
            EXPECT_TRUE(HostTexts(bridge->Services(), CmdHostStatus).empty());
            ASSERT_EQ(d.Params.size(), 3u);
            EXPECT_EQ(d.Params[0].Value, 0.0625f);
            EXPECT_EQ(d.Params[2].Value, 0.3125f);
            EXPECT_EQ(d.ProgramNames[0], "No Id");
        }
    }
}

TEST(Vst2BridgedPreset, SidecarHostSavesAndLoadsPresetFiles) {
    const std::string plugin = Vst2PluginPath("sidecar_programs");
    struct Case {
        const char* name;
        std::vector<std::string> kind; // options of both runs
        std::vector<uint8_t> expected;
    } cases[] = {
        {"program", {}, ProgramRecord(kProgramsId, "Bright Lead", {0.125f, 0.25f, 1.0f})},
        // Without program backups: with them, a bank saved from program 1 names program 0 after
        // program 1's backup, since the current program's name is read from its backup.
        {"bank",
         {"--bank", "--all-programs"},
         TPresetBytes()
             .Append(BankHeader(kProgramsId, 2, 3))
             .Append(ProgramRecord(kProgramsId, "Warm Pad", {0.25f, 0.5f, 0.75f}))
             .Append(ProgramRecord(kProgramsId, "Bright Lead", {0.125f, 0.25f, 1.0f}))
             .Bytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two separate temporary paths, so that the re-saved file cannot simply be the first one
        // read back.
        std::string file = UniqueTempPath("sidecar.fxp"), again = UniqueTempPath("sidecar_again.fxp");
        std::vector<std::string> save = {"preset", "save", plugin, file, "--program", "1", "--set", "1=0.25"};
        save.insert(save.end(), c.kind.begin(), c.kind.end());
        THostRun saved = RunSidecarHost(save);
        ASSERT_EQ(saved.ExitCode, 0u) << saved.Err;
        EXPECT_EQ(ReadBytes(file), c.expected);

        // Loaded into a fresh bridge at program 1 and saved again: the same file.
        std::vector<std::string> load = {"preset",    "load", plugin,        file,
                                         "--program", "1",    "--then-save", again};
        load.insert(load.end(), c.kind.begin(), c.kind.end());
        THostRun loaded = RunSidecarHost(load);
        EXPECT_EQ(loaded.ExitCode, 0u) << loaded.Err;
        // The settings printed after the load must match those printed at the save, besides the
        // bytes matching.
        EXPECT_EQ(PrintedSettings(loaded.Out), PrintedSettings(saved.Out));
        EXPECT_EQ(ReadBytes(again), c.expected);
        DeleteFileA(file.c_str());
        DeleteFileA(again.c_str());
    }
}

// The --invalid-id option answers the bridge's question without a box: "yes" loads the record and
// exits 0, "no" reports the rejection and exits 1.
TEST(Vst2BridgedPreset, SidecarHostAnswersTheQuestionAboutAPresetWithoutAnId) {
    const std::string plugin = Vst2PluginPath("sidecar_programs");
    const std::string file = UniqueTempPath("sidecar_no_id.fxp");
    WriteBytes(file, ProgramRecord(0, "No Id", {0.0625f, 0.1875f, 0.3125f}));
    struct Case {
        const char* answer;
        DWORD exitCode;
        const char* printed; // in the settings or on stderr
    } cases[] = {
        {"yes", 0, "    0  No Id\n"},
        {"no", 1, "sidecar-host: This preset is not for this plugin\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        THostRun run = RunSidecarHost({"preset", "load", plugin, file, "--invalid-id", c.answer});
        EXPECT_EQ(run.ExitCode, c.exitCode) << run.Err;
        // The expected text is searched in stdout and stderr together, since accepted settings go
        // to one and the rejection to the other.
        EXPECT_NE((run.Out + run.Err).find(c.printed), std::string::npos) << run.Out << run.Err;
    }
    DeleteFileA(file.c_str());
}
