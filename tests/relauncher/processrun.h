// Starting a program of ours and waiting for it, with the times a test compares.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

// Owns the process handle; a process still running when this goes is ended, so that a failed test
// leaves nothing behind.
struct StartedProcess {
    void* handle = nullptr;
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
};

// Starts the program with no arguments in the given working folder; throws when it cannot.
StartedProcess StartProcess(const std::filesystem::path& program, const std::filesystem::path& workingFolder);

// Waits for the program to end and closes its handle; nothing when it is still running at the timeout.
std::optional<ProcessExit> WaitForExit(StartedProcess& process, std::chrono::milliseconds timeout);

bool IsProcessRunning(unsigned long processId);

// True once the process has ended (or was already gone) within the timeout.
bool WaitForProcessEnd(unsigned long processId, std::chrono::milliseconds timeout);

std::uint64_t SystemTimeNow();
