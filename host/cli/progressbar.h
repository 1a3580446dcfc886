#pragma once
// A one-line progress bar on stderr, redrawn only when the shown percentage changes.
#include <cstdint>

namespace sidecar {

class TProgressBar {
public:
    // Shown only when enabled; a finished bar ends its line.
    TProgressBar(const char* title, uint64_t total, bool enabled);
    ~TProgressBar();
    void Update(uint64_t done);
    void Finish();

private:
    const char* title_;
    uint64_t total_;
    bool enabled_;
    int shown_ = -1;
    bool finished_ = false;
};

} // namespace sidecar
