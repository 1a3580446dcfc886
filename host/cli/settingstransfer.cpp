#include "host/cli/settingstransfer.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include <io.h>
#include <windows.h>

#include "comms/commands.h"
#include "host/cli/descriptionformat.h"
#include "util/numberformat.h"
#include "util/textformat.h"

namespace sidecar {

const std::vector<TOptionInfo> kSettingsChangeOptions = {
    {"all-programs", false}, {"program", true}, {"set", true}, {"rename", true}};

const char* const kSettingsChangeHelp =
    "Changes made right after the plug-in loads, in this order:\n"
    "  --all-programs   turn program backups off (option 6): edits stay with their program and\n"
    "                   a saved state holds every program\n"
    "  --program N      select program N\n"
    "  --set I=V        set parameter I to V (0 to 1); may be repeated\n"
    "  --rename N=NAME  rename program N; may be repeated (with backups on, the plug-in keeps\n"
    "                   the name a program had when it was selected)\n";

namespace {

// "INDEX=REST" with a whole number from 0 before the equals sign.
bool SplitIndexed(const std::string& text, int& index, std::string& rest) {
    size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) return false;
    double number = 0;
    if (!ParseNumber(text.substr(0, equals), number) || number < 0 || number > 1e6 ||
        number != std::floor(number))
        return false;
    index = int(number);
    rest = text.substr(equals + 1);
    return true;
}

} // namespace

TSettingsChanges ParseSettingsChanges(const TCommandLine& commandLine) {
    TSettingsChanges changes;
    changes.AllPrograms = commandLine.Has("all-programs");
    changes.Program = commandLine.Integer("program", -1, 0, 1000000);
    for (const std::string& text : commandLine.Values("set")) {
        int index = 0;
        std::string valueText;
        double value = 0;
        if (!SplitIndexed(text, index, valueText) || !ParseNumber(valueText, value) ||
            !(value >= 0 && value <= 1))
            throw TUsageError("--set needs INDEX=VALUE with a value from 0 to 1, not \"" + text + "\"");
        changes.Values.emplace_back(index, float(value));
    }
    for (const std::string& text : commandLine.Values("rename")) {
        int index = 0;
        std::string name;
        if (!SplitIndexed(text, index, name))
            throw TUsageError("--rename needs PROGRAM=NAME, not \"" + text + "\"");
        changes.Names.emplace_back(index, name);
    }
    return changes;
}

void ApplySettingsChanges(TBridgeHost& host, const TSettingsChanges& changes) {
    const TPluginDescription& d = host.Description();
    size_t params = d.Params.size(), programs = d.ProgramNames.size();
    auto checkProgram = [&](int index, const char* option) {
        if (size_t(index) >= programs)
            throw TUsageError(FormatText("%s %d: the plug-in has %u program%s", option, index,
                                         unsigned(programs), programs == 1 ? "" : "s"));
    };
    if (changes.Program >= 0) checkProgram(changes.Program, "--program");
    for (const auto& name : changes.Names)
        checkProgram(name.first, "--rename");
    for (const auto& value : changes.Values)
        if (size_t(value.first) >= params)
            throw TUsageError(FormatText("--set %d: the plug-in has %u parameter%s", value.first,
                                         unsigned(params), params == 1 ? "" : "s"));

    if (changes.AllPrograms) host.SetOptions(1 << 6, 1 << 6);
    if (changes.Program >= 0) host.SetProgram(changes.Program);
    for (const auto& value : changes.Values)
        host.SetParam(value.first, value.second);
    for (const auto& name : changes.Names) {
        std::string now = host.RenameProgram(name.first, name.second);
        if (now != name.second)
            std::fprintf(stderr, "Program %d keeps the name \"%s\"\n", name.first, now.c_str());
    }
}

std::string CurrentSettingsText(TBridgeHost& host) {
    return SettingsText(host.Refresh(kRefreshParameters | kRefreshPrograms));
}

void ForgetBridgeReports(THostServices& services) {
    services.TakeCalls();
}

void ThrowOnBridgeError(THostServices& services) {
    for (const THostCall& call : services.TakeCalls()) {
        std::string text;
        if (call.Command == CmdHostMessage && call.Text.compare(0, 6, "Error|") == 0)
            text = call.Text.substr(6);
        else if (call.Command == CmdHostStatus && call.Text.compare(0, 2, "^e") == 0)
            text = call.Text.substr(2);
        else
            continue;
        // One line: the bridge's texts break lines with CR LF.
        std::string line;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
            line += text[i] == '\n' || text[i] == '\r' ? ' ' : text[i];
        }
        throw TBridgeError(line);
    }
}

namespace {

struct TQuestionSearch {
    DWORD ProcessId;
    HWND Found;
};

BOOL CALLBACK FindQuestionText(HWND child, LPARAM parameter) {
    char className[16] = {}, text[256] = {};
    GetClassNameA(child, className, sizeof className);
    GetWindowTextA(child, text, sizeof text);
    if (std::string(className) == "Static" && std::string(text).find("invalid ID") != std::string::npos) {
        *reinterpret_cast<bool*>(parameter) = true;
        return FALSE;
    }
    return TRUE;
}

// A dialog box (class "#32770") of the bridge that asks about an invalid ID.
BOOL CALLBACK FindQuestion(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<TQuestionSearch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char className[16] = {};
    GetClassNameA(window, className, sizeof className);
    if (owner != search->ProcessId || std::string(className) != "#32770") return TRUE;
    bool asks = false;
    EnumChildWindows(window, FindQuestionText, reinterpret_cast<LPARAM>(&asks));
    if (!asks) return TRUE;
    search->Found = window;
    return FALSE;
}

} // namespace

TInvalidIdAnswer::TInvalidIdAnswer(DWORD bridgeProcessId, int answer) {
    if (answer == 0) return;
    watcher_ = std::thread([this, bridgeProcessId, answer] {
        while (!stop_) {
            TQuestionSearch search{bridgeProcessId, nullptr};
            EnumWindows(FindQuestion, reinterpret_cast<LPARAM>(&search));
            if (search.Found) {
                PostMessageA(search.Found, WM_COMMAND, WPARAM(answer), 0);
                Sleep(500); // the box takes a moment to go; do not answer it twice
            }
            Sleep(100);
        }
    });
}

TInvalidIdAnswer::~TInvalidIdAnswer() {
    stop_ = true;
    if (watcher_.joinable()) watcher_.join();
}

std::vector<uint8_t> ReadSettingsFile(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) throw std::runtime_error("Cannot open " + path);
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (int64_t(bytes.size()) > TBridgeHost::kMaxStateSize)
            throw std::runtime_error(path + " is larger than the bridge accepts (256 MB)");
    }
    if (std::ferror(file.get())) throw std::runtime_error("Cannot read " + path);
    return bytes;
}

// Written beside the file and renamed over it: a write that fails part-way leaves the user's old
// file as it was, never a truncated one.
void WriteSettingsFile(const std::string& path, const std::vector<uint8_t>& data) {
    const std::string temporary = path + ".saving";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) throw std::runtime_error("Cannot create " + temporary + "; the old file is kept");
    const bool written = std::fwrite(data.data(), 1, data.size(), file) == data.size() &&
                         std::fflush(file) == 0 && FlushFileBuffers(HANDLE(_get_osfhandle(_fileno(file))));
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        DeleteFileA(temporary.c_str());
        throw std::runtime_error("Cannot write " + path + "; the old file is kept");
    }
    if (!MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileA(temporary.c_str());
        throw std::runtime_error("Cannot replace " + path + "; the old file is kept");
    }
}

} // namespace sidecar
