#include "tests/relauncher/processrun.h"

#include <windows.h>
#include <tlhelp32.h>

#include <stdexcept>
#include <string>

std::uint64_t SystemTimeNow() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (std::uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

StartedProcess::StartedProcess(StartedProcess&& other) noexcept
    : handle(other.handle), processId(other.processId), startedAt(other.startedAt),
      startedClock(other.startedClock) {
    other.handle = nullptr;
}

StartedProcess::~StartedProcess() {
    if (!handle) return;
    TerminateProcess(handle, 1);
    CloseHandle(handle);
}

StartedProcess StartProcess(const std::filesystem::path& program,
                            const std::filesystem::path& workingFolder) {
    std::wstring commandLine = L"\"" + program.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};

    StartedProcess process;
    process.startedAt = SystemTimeNow();
    process.startedClock = std::chrono::steady_clock::now();
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        workingFolder.c_str(), &startup, &info))
        throw std::runtime_error("CreateProcessW failed: error " + std::to_string(GetLastError()));
    CloseHandle(info.hThread);
    process.handle = info.hProcess;
    process.processId = info.dwProcessId;
    return process;
}

std::optional<ProcessExit> WaitForExit(StartedProcess& process, std::chrono::milliseconds timeout) {
    if (WaitForSingleObject(process.handle, DWORD(timeout.count())) != WAIT_OBJECT_0) return std::nullopt;
    ProcessExit exit;
    exit.endedAt = SystemTimeNow();
    exit.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                         process.startedClock);
    DWORD code = 0;
    GetExitCodeProcess(process.handle, &code);
    exit.exitCode = code;
    CloseHandle(process.handle);
    process.handle = nullptr;
    return exit;
}

bool IsProcessRunning(unsigned long processId) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
    if (!process) return false;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

std::vector<unsigned long> ChildProcessesOf(unsigned long parentId) {
    std::vector<unsigned long> children;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return children;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (entry.th32ParentProcessID == parentId) children.push_back(entry.th32ProcessID);
    CloseHandle(snapshot);
    return children;
}

void EndProcess(unsigned long processId) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId);
    if (!process) return;
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 10000);
    CloseHandle(process);
}
