#include "host/cli/progressbar.h"

#include <cstdio>
#include <string>

namespace sidecar {

TProgressBar::TProgressBar(const char* title, uint64_t total, bool enabled)
    : title_(title), total_(total), enabled_(enabled && total > 0) {}

TProgressBar::~TProgressBar() {
    Finish();
}

void TProgressBar::Update(uint64_t done) {
    if (!enabled_ || finished_) return;
    int percent = int(done >= total_ ? 100 : done * 100 / total_);
    if (percent == shown_) return;
    shown_ = percent;
    constexpr int kWidth = 40;
    int filled = percent * kWidth / 100;
    std::string bar(size_t(filled), '#');
    bar.append(size_t(kWidth - filled), '.');
    std::fprintf(stderr, "\r%s [%s] %3d%%", title_, bar.c_str(), percent);
    std::fflush(stderr);
}

void TProgressBar::Finish() {
    if (!enabled_ || finished_) return;
    Update(total_);
    finished_ = true;
    std::fprintf(stderr, "\n");
}

} // namespace sidecar
