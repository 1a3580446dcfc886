#include "tests/relauncher/processrun.h"

#include <windows.h>

#include <stdexcept>
#include <string>

std::uint64_t SystemTimeNow() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (std::uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

StartedProcess::StartedProcess(StartedProcess&& other) noexcept
    : handle(other.handle), startedAt(other.startedAt), startedClock(other.startedClock) {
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
    return process;
}

std::optional<ProcessExit> WaitForExit(StartedProcess& process, std::chrono::milliseconds timeout) {
    if (WaitForSingleObject(process.handle, DWORD(timeout.count())) != WAIT_OBJECT_0) return std::nullopt;
    ProcessExit exit;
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
    return !WaitForProcessEnd(processId, std::chrono::milliseconds(0));
}

bool WaitForProcessEnd(unsigned long processId, std::chrono::milliseconds timeout) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
    if (!process) return true;
    const bool ended = WaitForSingleObject(process, DWORD(timeout.count())) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}
