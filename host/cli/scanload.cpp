/*
 * Runs one plug-in load in a bridge process of its own and turns the outcome into a status and
 * reason on a TScannedPlugin. LoadForScan points the bridge's log at a per-call temporary file
 * from TempLogPath, loads the plug-in and, on success, copies its description in through Describe.
 * On failure the bridge process's state picks the status. A bridge still running at the time limit
 * is Hung and is named by a visible window found with OpenWindowTitle. A bridge that exited is
 * Crashed with its exit code. Otherwise ClassifyFromLog reads the log for a fault or a refusal.
 */
#include "host/cli/scanload.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "comms/wirerecords.h"
#include "host/bridgehost.h"
#include "host/cli/wholefile.h"
#include "host/pluginfile.h"
#include "util/textformat.h"

namespace sidecar {

namespace {

// EnumWindows fills this through VisitWindow. Dialog gets the first titled window of dialog class
// owned by ProcessId, and Other gets the first titled window of any class.
struct TWindowSearch {
    DWORD ProcessId = 0;
    std::string Dialog;
    std::string Other;
};

BOOL CALLBACK VisitWindow(HWND window, LPARAM context) {
    auto& search = *reinterpret_cast<TWindowSearch*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search.ProcessId || !IsWindowVisible(window)) return TRUE;
    char title[256] = "", className[64] = "";
    GetWindowTextA(window, title, sizeof title);
    GetClassNameA(window, className, sizeof className);
    if (title[0] == 0) return TRUE;
    // "#32770" is the Windows dialog box class, so message boxes and dialogs win over other
    // windows.
    if (std::strcmp(className, "#32770") == 0 && search.Dialog.empty()) search.Dialog = title;
    if (search.Other.empty()) search.Other = title;
    // Returning TRUE keeps the enumeration going over every top-level window.
    return TRUE;
}

std::string TempLogPath() {
    // The process id together with this counter gives each load its own log, even when several
    // loads run at once, as in "sidecar-scan-1234-3.log".
    static std::atomic<int> counter{0};
    char folder[MAX_PATH] = "";
    GetTempPathA(sizeof folder, folder);
    return FormatText("%ssidecar-scan-%lu-%d.log", folder, GetCurrentProcessId(), ++counter);
}

std::string ReadAndDelete(const std::string& path) {
    // The log is deleted once read, whatever it held.
    std::string text = ReadWholeFile(path, nullptr, size_t(1) << 22);
    DeleteFileA(path.c_str());
    return text;
}

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// What the bridge said about a load that failed: a fault inside the plug-in, or its own refusal.
void ClassifyFromLog(const std::string& log, TScannedPlugin& plugin) {
    // fault keeps the first matching line and refusal keeps the last. A fault anywhere in the log
    // wins over any refusal.
    std::string fault, refusal;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(start, end - start);
        start = end + 1;
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        line = line.substr(first);
        // Trailing carriage returns and spaces are trimmed, so CRLF logs match and print like LF
        // logs.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (Contains(line, "exception code 0x") || Contains(line, "crashed")) {
            if (fault.empty()) fault = line;
        } else if (Contains(line, "EXCEPTION") || Contains(line, "ail") || Contains(line, "refus") ||
                   Contains(line, "(no ")) {
            refusal = line;
        }
    }
    if (!fault.empty()) {
        plugin.Status = TScanStatus::Crashed;
        plugin.Reason = "crashed: " + fault;
    } else {
        plugin.Status = TScanStatus::Refused;
        plugin.Reason =
            "refused: " +
            (refusal.empty() ? std::string("the bridge could not load it and gave no reason") : refusal);
    }
}

void Describe(const TPluginDescription& description, TScannedPlugin& plugin) {
    plugin.Name = description.DisplayName;
    plugin.Vendor = description.Vendor;
    plugin.Version = description.VersionText;
    plugin.Category = description.Category;
    plugin.UniqueId = description.UniqueId;
    plugin.InputChannels = description.InputChannels();
    plugin.OutputChannels = description.OutputChannels();
    plugin.Parameters = int32_t(description.Params.size());
    plugin.Programs = int32_t(description.ProgramNames.size());
    plugin.Synth = description.IsSynth;
    plugin.Editor = description.HasEditor;
}

} // namespace

std::string OpenWindowTitle(DWORD processId) {
    TWindowSearch search;
    search.ProcessId = processId;
    EnumWindows(VisitWindow, reinterpret_cast<LPARAM>(&search));
    return search.Dialog.empty() ? search.Other : search.Dialog;
}

TScanLoad LoadForScan(const TPluginToLoad& toLoad, const TScanLimits& limits) {
    TScanLoad result;
    TScannedPlugin& plugin = result.Plugin;
    plugin.PluginType = toLoad.PluginType;
    plugin.HasShellId = toLoad.CreateShellSubPlugin;
    plugin.ShellId = toLoad.ShellPluginId;
    plugin.Name = toLoad.DisplayName;

    const std::string logPath = TempLogPath();
    TBridgeOptions options;
    options.BridgePath = limits.BridgePath;
    // The connect time is at least 30 s and grows with the load limit; a 45000 ms limit also gives
    // 45000 ms to connect.
    options.ConnectTimeoutMs = std::max<DWORD>(30000, limits.LoadTimeoutMs);
    options.LoadTimeoutMs = limits.LoadTimeoutMs;
    options.Environment = {{"SIDECAR_BRIDGE_LOG", logPath}};
    TBridgeHost host(options);
    DWORD loadStarted = 0;
    try {
        host.Start();
        // loadStarted stays 0 when Start throws, and the handler reads that as a bridge that never
        // started.
        loadStarted = GetTickCount();
        const TPluginDescription& description = host.Load(toLoad);
        Describe(description, plugin);
        // A DirectX plug-in that reports itself as a synth is recorded under the alternate DirectX
        // type.
        if (toLoad.PluginType == kTypeDirectX && description.IsSynth) plugin.PluginType = kTypeDirectXAlt;
        result.SubPlugins = description.ShellEntries;
        plugin.Status = TScanStatus::Ok;
        // Closing waits 10 s at most, or the load limit when that is shorter.
        host.Close(std::min<DWORD>(limits.LoadTimeoutMs, 10000));
        ReadAndDelete(logPath);
        return result;
    } catch (const std::exception& e) {
        TChildProcess& bridge = host.Connection().Bridge();
        // DWORD subtraction is unsigned, so the elapsed time stays right across the GetTickCount
        // wrap.
        DWORD waited = loadStarted ? GetTickCount() - loadStarted : 0;
        // The 100 ms slack counts a failure just short of the limit as a hang; with 20000 ms, a
        // still-running bridge failing after 19950 ms is Hung.
        if (loadStarted && bridge.Running() && waited + 100 >= limits.LoadTimeoutMs) {
            // Past its limit: whatever it waits for, nobody will answer it in a scan.
            std::string title = OpenWindowTitle(bridge.Id());
            // The title is read before Kill, since the process's windows go away with it.
            bridge.Kill();
            plugin.Status = TScanStatus::Hung;
            plugin.Reason = title.empty() ? FormatText("hung (no answer within %.0f s; its bridge was ended)",
                                                       limits.LoadTimeoutMs / 1000.0)
                                          : "hung (a window was open: " + title + ")";
        } else if (loadStarted && bridge.Handle() && !bridge.Running()) {
            DWORD code = bridge.ExitCode();
            TScannedPlugin logged;
            // The log is classified into a separate record so that only a caught fault is added to
            // the reason; a refusal line is ignored here.
            ClassifyFromLog(ReadAndDelete(logPath), logged);
            plugin.Status = TScanStatus::Crashed;
            // substr(9) below strips the nine-character "crashed: " prefix from ClassifyFromLog's
            // reason, so the word appears only once.
            plugin.Reason = FormatText("crashed: its bridge ended (exit code 0x%08lX)", code);
            // The fault the bridge caught before it ended, when it caught one.
            if (logged.Status == TScanStatus::Crashed) plugin.Reason += "; " + logged.Reason.substr(9);
        } else if (loadStarted) {
            // The bridge is alive and within its limit, so it is closed before its log is read.
            host.Close(std::min<DWORD>(limits.LoadTimeoutMs, 10000));
            ClassifyFromLog(ReadAndDelete(logPath), plugin);
        } else {
            plugin.Status = TScanStatus::Crashed;
            plugin.Reason = std::string("the bridge did not start: ") + e.what();
        }
    }
    // Every failure branch reaches here, so the host is closed within 2 s and the log file
    // deleted.
    host.Close(2000);
    ReadAndDelete(logPath);
    return result;
}

} // namespace sidecar
