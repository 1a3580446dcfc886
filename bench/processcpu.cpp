#include "bench/processcpu.h"

#include <cstdlib>
#include <vector>

namespace sidecar::bench {

namespace {

constexpr const char* kProcFolder = "Z:\\proc\\";

// A file of /proc read whole (its size reads 0, so it is read until the end).
std::string ReadProcFile(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::string();
    std::string text;
    char buffer[4096];
    DWORD read = 0;
    while (text.size() < (1u << 20) && ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
        text.append(buffer, read);
    CloseHandle(file);
    return text;
}

// The names in a folder of /proc that are numbers (processes, or a process's threads).
std::vector<std::string> NumberedEntries(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::string name = found.cFileName;
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) names.push_back(name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

// The Linux process whose command line holds mark; of several (a loader that starts the program
// may hold the same line), the one with the most threads.
int UnixPidByCommandLine(const std::string& mark) {
    int best = 0;
    size_t bestThreads = 0;
    for (const std::string& pid : NumberedEntries(kProcFolder)) {
        if (ReadProcFile(kProcFolder + pid + "\\cmdline").find(mark) == std::string::npos) continue;
        const size_t threads = NumberedEntries(kProcFolder + pid + "\\task\\").size();
        if (threads > bestThreads) {
            best = std::atoi(pid.c_str());
            bestThreads = threads;
        }
    }
    return best;
}

} // namespace

TProcessCpu::TProcessCpu(HANDLE process, const std::string& mark) : process_(process) {
    if (!mark.empty()) unixPid_ = UnixPidByCommandLine(mark);
}

double TProcessCpu::Seconds() const {
    if (unixPid_ > 0) {
        // The first number of a thread's schedstat: nanoseconds it ran.
        const std::string tasks = kProcFolder + std::to_string(unixPid_) + "\\task\\";
        double nanoseconds = 0;
        for (const std::string& tid : NumberedEntries(tasks))
            nanoseconds += std::strtod(ReadProcFile(tasks + tid + "\\schedstat").c_str(), nullptr);
        return nanoseconds / 1e9;
    }
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process_, &created, &exited, &kernel, &user)) return 0;
    auto seconds = [](FILETIME t) {
        return double(uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}

const char* ProcessCpuSource(bool exact) {
    return exact ? "the kernel's run-time counts of each thread" : "GetProcessTimes";
}

} // namespace sidecar::bench
