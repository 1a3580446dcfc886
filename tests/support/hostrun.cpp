#include "tests/support/hostrun.h"

#include <stdexcept>

#include "host/childprocess.h"
#include "host/programlocator.h"

namespace sidecar {

namespace {

// Text-mode output ends lines with CR LF; tests compare with plain LF.
std::string ReadAll(const std::string& path) {
    const std::string text = ReadFileText(path);
    std::string lines;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lines += text[i];
    return lines;
}

HANDLE InheritableFile(const std::string& path) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       CREATE_ALWAYS, 0, nullptr);
}

} // namespace

std::string ReadFileText(const std::string& path) {
    std::string text;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    CloseHandle(file);
    return text;
}

std::string UniqueTempPath(const std::string& name) {
    static int counter = 0;
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return std::string(folder) + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++counter) +
           "_" + std::to_string(now.QuadPart) + "_" + name;
}

THostRun RunSidecarHost(const std::vector<std::string>& arguments) {
    return RunProgram(OwnFolder() + "sidecar-host.exe", arguments);
}

THostRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                    const std::vector<std::pair<std::string, std::string>>& environment) {
    std::string commandLine = QuoteArgument(program);
    for (const std::string& argument : arguments)
        commandLine += " " + QuoteArgument(argument);
    std::string outPath = UniqueTempPath("sidecar_cli_out.txt"),
                errPath = UniqueTempPath("sidecar_cli_err.txt");
    HANDLE out = InheritableFile(outPath), err = InheritableFile(errPath);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION info{};
    std::vector<char> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back('\0');
    // The child takes a copy of our environment when it starts: set, start, restore.
    std::vector<std::pair<std::string, std::string>> saved;
    for (const auto& [name, value] : environment) {
        char old[4096];
        DWORD length = GetEnvironmentVariableA(name.c_str(), old, sizeof old);
        saved.emplace_back(name, length > 0 && length < sizeof old ? std::string(old, length)
                                                                   : std::string("\x01"));
        SetEnvironmentVariableA(name.c_str(), value.c_str());
    }
    // Under load Wine now and then fails a process start that succeeds a moment later; a test is
    // about what the program does once it runs, so a start gets a few tries.
    bool started = false;
    DWORD startError = 0;
    for (int attempt = 0; attempt < 4 && !started; ++attempt) {
        if (attempt > 0) Sleep(250 * attempt);
        started = CreateProcessA(program.c_str(), buffer.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                 &startup, &info);
        if (!started) startError = GetLastError();
    }
    for (const auto& [name, value] : saved)
        SetEnvironmentVariableA(name.c_str(), value == "\x01" ? nullptr : value.c_str());
    CloseHandle(out);
    CloseHandle(err);
    if (!started)
        throw std::runtime_error("cannot start " + program + " (error " + std::to_string(startError) + ")");
    THostRun run;
    if (WaitForSingleObject(info.hProcess, 240000) == WAIT_TIMEOUT)
        TerminateProcess(info.hProcess, STILL_ACTIVE);
    GetExitCodeProcess(info.hProcess, &run.ExitCode);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    run.Out = ReadAll(outPath);
    run.Err = ReadAll(errPath);
    DeleteFileA(outPath.c_str());
    DeleteFileA(errPath.c_str());
    return run;
}

} // namespace sidecar
