/*
 * Shows a running count on stderr in one of three styles. Unless quiet, the constructor shows 0%
 * at once and update prints when the percent or tenth has changed; finish, which the destructor
 * calls too, silences later updates.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace koraxctl {

Progress::Style Progress::StyleForStderr(bool quiet) {
    if (quiet)
        return Style::kQuiet;
    return isatty(2) ? Style::kBar : Style::kLines;
}

// A total of 0 becomes 1, since update divides by it.
Progress::Progress(Style style, std::string label, size_t total)
    : style_(style), label_(std::move(label)), total_(total ? total : 1) {
    update(0);
}

Progress::~Progress() {
    finish();
}

void Progress::update(size_t done) {
    if (finished_ || style_ == Style::kQuiet)
        return;
    done_ = done > total_ ? total_ : done;
    const int percent = static_cast<int>(done_ * 100 / total_);
    if (style_ == Style::kBar) {
        if (percent == shown_)
            return;
        shown_ = percent;
        constexpr int kWidth = 30;
        const int filled = percent * kWidth / 100;
        std::fprintf(stderr, "\r%-14s [%s%s] %3d%% %zu/%zu", label_.c_str(),
                     std::string(static_cast<size_t>(filled), '#').c_str(),
                     std::string(static_cast<size_t>(kWidth - filled), '.').c_str(), percent, done_,
                     total_);
        std::fflush(stderr);
        return;
    }
    // 47% gives tenth 4 and prints 40%; a jump from 12% to 57% prints 50% alone, skipping the
    // tenths between.
    const int tenth = percent / 10;
    if (tenth == shown_)
        return;
    shown_ = tenth;
    std::fprintf(stderr, "koraxctl: %s %d%% (%zu of %zu)\n", label_.c_str(), tenth * 10, done_,
                 total_);
}

void Progress::finish() {
    if (finished_)
        return;
    finished_ = true;
    if (style_ == Style::kBar)
        std::fputc('\n', stderr);
}

}  // namespace koraxctl
