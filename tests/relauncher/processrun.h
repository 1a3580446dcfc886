// Starting a program of ours and waiting for it, with the times a test compares.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

// Owns the process handle; a process still running when this goes is ended, so that a failed test
// leaves nothing behind.
struct StartedProcess {
    void* handle = nullptr;
    unsigned long processId = 0;
    std::uint64_t startedAt = 0; // system time just before the start, 100 ns units
    std::chrono::steady_clock::time_point startedClock;

    StartedProcess() = default;
    StartedProcess(StartedProcess&& other) noexcept;
    StartedProcess& operator=(StartedProcess&&) = delete;
    ~StartedProcess();
};

struct ProcessExit {
    unsigned long exitCode = 0;
    std::chrono::milliseconds elapsed{0}; // from just before the start to the observed exit
    std::uint64_t endedAt = 0;            // system time when the exit was observed, 100 ns units
};

// Starts the program with no arguments in the given working folder; throws when it cannot.
StartedProcess StartProcess(const std::filesystem::path& program, const std::filesystem::path& workingFolder);

// Waits for the program to end and closes its handle; nothing when it is still running at the timeout.
std::optional<ProcessExit> WaitForExit(StartedProcess& process, std::chrono::milliseconds timeout);

bool IsProcessRunning(unsigned long processId);

// The processes that the given one started, whether or not it is still running.
std::vector<unsigned long> ChildProcessesOf(unsigned long parentId);

// Ends the process and waits briefly until it is gone.
void EndProcess(unsigned long processId);

std::uint64_t SystemTimeNow();
