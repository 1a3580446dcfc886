#include "host/childprocess.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include "util/textformat.h"

namespace sidecar {

TChildProcess::~TChildProcess() {
    if (!process_) return;
    if (owned_ && Running()) Kill();
    CloseHandle(process_);
}

bool TChildProcess::Attach(DWORD processId) {
    if (process_) CloseHandle(process_);
    process_ =
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, processId);
    id_ = process_ ? processId : 0;
    owned_ = false;
    return process_ != nullptr;
}

namespace {

// Our environment block with the given variables set (names compare without letter case).
std::vector<char> EnvironmentWith(const std::vector<std::pair<std::string, std::string>>& changes) {
    std::vector<char> block;
    char* own = GetEnvironmentStringsA();
    for (const char* entry = own; entry && *entry; entry += std::strlen(entry) + 1) {
        bool replaced = false;
        for (const auto& change : changes)
            replaced = replaced || (_strnicmp(entry, change.first.c_str(), change.first.size()) == 0 &&
                                    entry[change.first.size()] == '=');
        if (!replaced) block.insert(block.end(), entry, entry + std::strlen(entry) + 1);
    }
    if (own) FreeEnvironmentStringsA(own);
    for (const auto& [name, value] : changes) {
        std::string entry = name + "=" + value;
        block.insert(block.end(), entry.c_str(), entry.c_str() + entry.size() + 1);
    }
    block.push_back('\0');
    return block;
}

} // namespace

void TChildProcess::Start(const std::string& program, const std::string& arguments,
                          const std::vector<std::pair<std::string, std::string>>& environment) {
    if (GetFileAttributesA(program.c_str()) == INVALID_FILE_ATTRIBUTES)
        throw std::runtime_error("Program not found: " + program);
    std::string commandLine = QuoteArgument(program) + " " + arguments;
    std::vector<char> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::vector<char> environmentBlock;
    if (!environment.empty()) environmentBlock = EnvironmentWith(environment);
    if (!CreateProcessA(program.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0,
                        environment.empty() ? nullptr : environmentBlock.data(), nullptr, &startup, &info))
        throw std::runtime_error(FormatText("Cannot start %s (error %lu)", program.c_str(), GetLastError()));
    CloseHandle(info.hThread);
    if (process_) CloseHandle(process_); // a group's bridge watched before: it stays as it is
    process_ = info.hProcess;
    owned_ = true;
    id_ = info.dwProcessId;
}

bool TChildProcess::Running() const {
    return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

bool TChildProcess::WaitForExit(DWORD timeoutMs) const {
    return !process_ || WaitForSingleObject(process_, timeoutMs) == WAIT_OBJECT_0;
}

DWORD TChildProcess::ExitCode() const {
    DWORD code = 0;
    if (process_) GetExitCodeProcess(process_, &code);
    return code;
}

void TChildProcess::Kill() {
    if (!process_) return;
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, 5000);
}

std::string BridgeArguments(const std::string& channelName, HWND hostWindow) {
    return "-name " + QuoteArgument(channelName) + " -handle " +
           std::to_string(static_cast<long long>(reinterpret_cast<intptr_t>(hostWindow)));
}

std::string QuoteArgument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"')
            quoted.append(backslashes * 2 + 1, '\\');
        else
            quoted.append(backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

} // namespace sidecar
