#pragma once
// The CPU time another process has used, as exactly as the platform tells it. Under Wine the
// kernel's own run-time count of each of the process's threads is read (Linux's
// /proc/PID/task/TID/schedstat, through the Z: drive). GetProcessTimes of another process there
// moves in 10 ms steps, and a process that runs a short while on every timer message is caught
// running far more or far less often than it runs: one idle bridge read 0.02% of a core alone and
// 0.33% beside fifteen others, where the kernel counted 0.15-0.25% both times. Elsewhere
// GetProcessTimes is all there is.
#include <windows.h>

#include <string>

namespace sidecar::bench {

class TProcessCpu {
public:
    // mark: a text that only this process's command line holds (a bridge's channel name), by
    // which its Linux process is found.
    TProcessCpu(HANDLE process, const std::string& mark);
    // Seconds on a CPU since the process started, summed over its threads (from the kernel's
    // counts, over the threads it has now: compare readings between which no thread ends).
    double Seconds() const;
    // Whether the kernel's run-time counts are read (else GetProcessTimes).
    bool Exact() const { return unixPid_ > 0; }

private:
    HANDLE process_;
    int unixPid_ = 0;
};

// Where the figures of TProcessCpu come from, for a benchmark's output.
const char* ProcessCpuSource(bool exact);

} // namespace sidecar::bench
