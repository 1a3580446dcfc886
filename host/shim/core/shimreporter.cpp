#include "host/shim/core/shimreporter.h"

#include <cstdio>

#include <windows.h>

namespace sidecar::shim {

TShimReporter::TShimReporter(std::string logPath) : logPath_(std::move(logPath)) {
    thread_ = std::thread([this] { Run(); });
}

TShimReporter::~TShimReporter() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void TShimReporter::Report(const std::string& line) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (queue_.size() < 64) queue_.push_back(line);
    }
    wake_.notify_all();
}

void TShimReporter::Drain() {
    std::unique_lock<std::mutex> guard(lock_);
    drained_.wait(guard, [this] { return (queue_.empty() && !writing_) || stop_; });
}

void TShimReporter::Run() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        wake_.wait(guard, [this] { return stop_ || !queue_.empty(); });
        while (!queue_.empty()) {
            std::string line = "Sidecar: " + queue_.front();
            queue_.pop_front();
            writing_ = true;
            guard.unlock();
            OutputDebugStringA((line + "\n").c_str());
            if (FILE* file = std::fopen(logPath_.c_str(), "a")) {
                SYSTEMTIME now;
                GetLocalTime(&now);
                std::fprintf(file, "%04d-%02d-%02d %02d:%02d:%02d %s\n", now.wYear, now.wMonth, now.wDay,
                             now.wHour, now.wMinute, now.wSecond, line.c_str());
                std::fclose(file);
            }
            guard.lock();
            writing_ = false;
        }
        drained_.notify_all();
        if (stop_) return;
    }
}

} // namespace sidecar::shim
