#include "session.h"

#include <chrono>
#include <thread>

#include "error.h"
#include "parse.h"

namespace koraxctl {
namespace {

using Clock = std::chrono::steady_clock;

bool EndsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::string Seconds(int ms) {
    // Tenths are cut, not rounded: 2000 gives "2 s", 2500 "2.5 s" and 1250 "1.2 s".
    if (ms % 1000 == 0)
        return std::to_string(ms / 1000) + " s";
    return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) + " s";
}

// Empties a half-typed line whatever state the shell is in: "n" answers a pending y/n question
// (at the prompt it is a character like any other), ESC ends a network download wait, ESC [ K
// puts the cursor at the end of the line, the backspaces clear it, Enter prints a fresh prompt.
std::string ClearLine() {
    return std::string("n\x1b[K") + std::string(64, '\b') + "\r";
}

}  // namespace

// An empty read means silence for timeout_ms, so the idle limits of the callers restart whenever
// something arrives.
bool Session::read_more(int timeout_ms) {
    const std::string got = link_.read(timeout_ms);
    pending_ += got;
    return !got.empty();
}

// Reads until the line has been quiet for quiet_ms, at most total_ms.
std::string Session::quiet_read(int quiet_ms, int total_ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(total_ms);
    while (Clock::now() < end) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (!read_more(static_cast<int>(std::min<int64_t>(quiet_ms, left))))
            break;
    }
    return pending_;
}

std::string Session::sync() {
    const auto start = Clock::now();
    std::string seen = quiet_read(300, timeout_ms_);
    pending_.clear();
    const std::string kick = EndsWith(seen, kPrompt) ? "\r" : ClearLine();
    if (link_.one_key_per_echo()) {
        for (char c : kick) {
            link_.write(std::string_view(&c, 1));
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    } else {
        link_.write(kick);
    }
    const int spent = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    const auto end = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms_ - spent, 500));
    while (Clock::now() < end) {
        read_more(50);
        if (EndsWith(pending_, kPrompt)) {
            seen += pending_;
            pending_.clear();
            if (quiet_read(150, 1000).empty())
                return seen;
            seen += pending_;  // more came after a prompt: still starting, wait on
            if (EndsWith(seen, kPrompt)) {
                pending_.clear();
                return seen;
            }
        }
    }
    seen += pending_;
    pending_.clear();
    seen_on_sync_ = seen;
    const std::string within = " within " + Seconds(timeout_ms_);
    if (seen.empty())
        throw Failure(kExitNoAnswer,
                      "no prompt on " + link_.name() + within + ": wrong port or baud rate?");
    throw Failure(kExitNoAnswer, "no prompt on " + link_.name() + within + ", only " +
                                     std::to_string(seen.size()) + " bytes of something else (\"" +
                                     Escape(seen, 40) + "\"): wrong baud rate?");
}

void Session::type_line(std::string_view line) {
    const std::string echo = std::string(line) + "\r\n";
    if (link_.one_key_per_echo()) {
        for (size_t i = 0; i <= line.size(); ++i) {
            const char key = i < line.size() ? line[i] : '\r';
            link_.write(std::string_view(&key, 1));
            // Counting needs pending_ empty at the start. For "ip" the echo is due at 1 byte after
            // i, 2 after p and 4 after Enter, which comes back as CR LF.
            const size_t want = i < line.size() ? i + 1 : echo.size();
            while (pending_.size() < want)
                if (!read_more(timeout_ms_))
                    no_answer("the echo of \"" + Escape(line) + "\"", timeout_ms_);
        }
    } else {
        link_.write(std::string(line) + "\r");
        while (pending_.size() < echo.size())
            if (!read_more(timeout_ms_))
                no_answer("the echo of \"" + Escape(line) + "\"", timeout_ms_);
    }
    if (pending_.compare(0, echo.size(), echo) != 0)
        throw Failure(kExitNoAnswer, "the monitor on " + link_.name() + " echoed \"" +
                                         Escape(pending_.substr(0, echo.size())) + "\" for \"" +
                                         Escape(line) + "\"");
    // Output that arrived together with the echo stays for the next wait.
    pending_.erase(0, echo.size());
}

std::string Session::command(std::string_view line) {
    type_line(line);
    return until_prompt("the prompt after \"" + std::string(line) + "\"");
}

std::string Session::expect(std::string_view marker, std::string_view what, int idle_ms) {
    if (idle_ms < 0)
        idle_ms = timeout_ms_;
    size_t at;
    // The search covers bytes left by earlier calls, so a marker that is already there returns
    // without reading.
    while ((at = pending_.find(marker)) == std::string::npos)
        if (!read_more(idle_ms))
            no_answer(what, idle_ms);
    std::string got = pending_.substr(0, at + marker.size());
    pending_.erase(0, at + marker.size());
    return got;
}

std::string Session::expect_first(const std::vector<std::string_view>& markers,
                                  std::string_view what, size_t& which) {
    for (;;) {
        size_t best = std::string::npos;
        for (size_t i = 0; i < markers.size(); ++i) {
            const size_t at = pending_.find(markers[i]);
            // The lowest position wins, whatever the order of markers; at equal positions the
            // smaller index stays, as the comparison is strict.
            if (at != std::string::npos && (best == std::string::npos || at < best)) {
                best = at;
                which = i;
            }
        }
        if (best != std::string::npos) {
            const size_t end = best + markers[which].size();
            std::string got = pending_.substr(0, end);
            pending_.erase(0, end);
            return got;
        }
        if (!read_more(timeout_ms_))
            no_answer(what, timeout_ms_);
    }
}

std::string Session::until_prompt(std::string_view what, int idle_ms,
                                  const std::function<void(std::string_view)>& on_data) {
    if (idle_ms < 0)
        idle_ms = timeout_ms_;
    // A prompt counts only at the very end of the text, so the same characters inside a listing
    // don't stop the wait unless a read happens to end on them.
    while (!EndsWith(pending_, kPrompt)) {
        if (!read_more(idle_ms))
            no_answer(what, idle_ms);
        if (on_data)
            on_data(pending_);
    }
    // The 2 is the length of kPrompt and must follow it.
    std::string got = pending_.substr(0, pending_.size() - 2);
    pending_.clear();
    return got;
}

std::string Session::take_input(int timeout_ms) {
    if (pending_.empty())
        return link_.read(timeout_ms);
    std::string got;
    got.swap(pending_);
    return got;
}

void Session::answer(char key) {
    link_.write(std::string_view(&key, 1));
    // Waiting for the key plus a line end steps over question text that is still pending; all of
    // it is dropped.
    expect(std::string(1, key) + "\r\n", std::string("the echo of the answer ") + key);
}

void Session::no_answer(std::string_view what, int idle_ms) {
    std::string message = "no answer on " + link_.name() + ": waited " + Seconds(idle_ms) +
                          " for " + std::string(what);
    if (!pending_.empty())
        message += ", got \"" + Escape(pending_, 60) + "\"";
    throw Failure(kExitNoAnswer, message);
}

}  // namespace koraxctl
