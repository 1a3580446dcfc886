#pragma once
// Says why the shim cannot do what the host asked: one line per report, written by a thread of
// its own (so that the host's audio thread only queues it) to the debugger output and to
// "<shim name>.log" beside the shim, where a user of any host can find it.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace sidecar::shim {

class TShimReporter {
public:
    explicit TShimReporter(std::string logPath);
    ~TShimReporter();
    TShimReporter(const TShimReporter&) = delete;
    TShimReporter& operator=(const TShimReporter&) = delete;

    void Report(const std::string& line);
    // Waits until every report so far is written (the shim's end, tests).
    void Drain();

private:
    void Run();

    std::string logPath_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::deque<std::string> queue_;
    bool writing_ = false;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace sidecar::shim
