// A conversation with the monitor's shell over a Link: getting to a clean prompt, typing a
// command and checking its echo, waiting for texts, answering the y/n questions.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "link.h"

namespace koraxctl {

class Session {
   public:
    // timeout_ms: how long the board may stay silent while an answer is due.
    Session(Link& link, int timeout_ms) : link_(link), timeout_ms_(timeout_ms) {}

    Link& link() { return link_; }
    int timeout_ms() const { return timeout_ms_; }

    // Brings the shell to an empty line at its prompt and returns what the board printed on the
    // way (a banner when it was just reset). Throws Failure(kExitNoAnswer) when no prompt comes.
    std::string sync();
    // What the board printed during the last sync that failed.
    const std::string& seen_on_sync() const { return seen_on_sync_; }

    // Types `line` and Enter at the prompt and waits until the shell has echoed both.
    void type_line(std::string_view line);
    // type_line, then everything up to the next prompt (the prompt itself dropped).
    std::string command(std::string_view line);

    // Reads until `marker` has arrived and returns everything up to and including it. `what`
    // names the awaited answer in the time-out message. Gives up when the board stays silent for
    // idle_ms (default: the session's time-out).
    std::string expect(std::string_view marker, std::string_view what, int idle_ms = -1);
    // Like expect, for whichever of `markers` comes first; `which` is its index.
    std::string expect_first(const std::vector<std::string_view>& markers, std::string_view what,
                             size_t& which);
    // Up to the next prompt, without it. `on_data` sees the text so far whenever more arrived.
    std::string until_prompt(std::string_view what, int idle_ms = -1,
                             const std::function<void(std::string_view)>& on_data = {});

    // Answers a y/n question that has just been printed.
    void answer(char key);

    // Raw bytes to the line (a serial download), without echo.
    void send_raw(std::string_view bytes) { link_.write(bytes); }
    // Unread received bytes are dropped.
    void discard() { pending_.clear(); }
    // For a binary conversation on the line: what has arrived (held bytes first), waiting at
    // most timeout_ms; empty on a time-out. unread() gives bytes back for the next reader.
    std::string take_input(int timeout_ms);
    void unread(std::string bytes) { pending_.insert(0, bytes); }

   private:
    bool read_more(int timeout_ms);
    std::string quiet_read(int quiet_ms, int total_ms);
    [[noreturn]] void no_answer(std::string_view what, int idle_ms);

    Link& link_;
    int timeout_ms_;
    std::string pending_;
    std::string seen_on_sync_;
};

}  // namespace koraxctl
