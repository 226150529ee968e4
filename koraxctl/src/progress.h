// Progress of a long operation on stderr: a bar redrawn in place on a terminal, a plain line
// every tenth otherwise (logs of scripts and CI), nothing when quiet.
#pragma once
#include <cstddef>
#include <string>

namespace koraxctl {

class Progress {
   public:
    enum class Style { kBar, kLines, kQuiet };
    // The style for stderr as it is: a bar on a terminal, lines elsewhere.
    static Style StyleForStderr(bool quiet);

    Progress(Style style, std::string label, size_t total);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void update(size_t done);
    // Ends the bar's line (also when the operation stopped early).
    void finish();

   private:
    Style style_;
    std::string label_;
    size_t total_;
    size_t done_ = 0;
    int shown_ = -1;  // percent (bar) or tenth (lines) last shown
    bool finished_ = false;
};

}  // namespace koraxctl
