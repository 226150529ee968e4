#include "console.h"

#include <iconv.h>
#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "error.h"
#include "hostlib/keymap.h"
#include "hostlib/raw_terminal.h"

namespace koraxctl {
namespace {

// The board's GB2312 bytes as UTF-8; a character split across reads waits for its second byte.
class Display {
   public:
    Display() {
        // Without this call nl_langinfo would describe the "C" locale instead of the user's.
        std::setlocale(LC_CTYPE, "");
        // iconv_open reports failure with the same -1 that cd_ starts with, so show then passes
        // the bytes through unchanged.
        if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0)
            cd_ = iconv_open("UTF-8", "GB2312");
    }
    ~Display() {
        if (cd_ != reinterpret_cast<iconv_t>(-1))
            iconv_close(cd_);
    }
    std::string show(const std::string& bytes) {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            return bytes;
        // If one read ends in 0xb0 and the next begins with 0xa1, the two bytes meet here and
        // convert as one character.
        std::string in = held_ + bytes, out;
        held_.clear();
        char* src = in.data();
        size_t left = in.size();
        while (left > 0) {
            char buf[1024];
            char* dst = buf;
            size_t room = sizeof buf;
            const size_t rc = iconv(cd_, &src, &left, &dst, &room);
            out.append(buf, static_cast<size_t>(dst - buf));
            // A full buffer is no error: iconv has moved src and left forward, and the next pass
            // continues with an empty buffer.
            if (rc != static_cast<size_t>(-1) || errno == E2BIG)
                continue;
            if (errno == EINVAL) {  // incomplete: the rest comes with the next read
                held_.assign(src, left);
                break;
            }
            // Stepping over one byte guarantees progress, since iconv would stop at the same place
            // again.
            out += *src++;  // not GB2312: shown as it came
            --left;
        }
        return out;
    }

   private:
    iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
    std::string held_;
};

// write may take only part of the data, hence the loop; on an error the rest is dropped.
void WriteOut(const std::string& s) {
    size_t at = 0;
    while (at < s.size()) {
        const ssize_t n = write(1, s.data() + at, s.size() - at);
        if (n <= 0)
            return;
        at += static_cast<size_t>(n);
    }
}

// Keys go to the board one at a time, as a person types: the shell's receive register holds
// one byte while it echoes or runs a command, so a paste sent at the line's rate would lose
// keys. A key waits for the echo of the one before (or a moment, for keys the board does not
// echo); after Enter, for the prompt, or until the board has been quiet for a while.
class PacedKeys {
   public:
    void add(const std::string& bytes) { queue_ += bytes; }
    bool waiting() const { return wait_ != Wait::kNone; }
    void board_output(std::string_view out) {
        if (out.empty())
            return;
        if (wait_ == Wait::kEcho && out.find(key_) != std::string_view::npos)
            wait_ = Wait::kNone;
        if (wait_ != Wait::kCommand)
            return;
        tail_ = (tail_ + std::string(out))
                    .substr(tail_.size() + out.size() >= 2 ? tail_.size() + out.size() - 2 : 0);
        if (tail_ == "\\>")
            wait_ = Wait::kNone;
        else
            deadline_ = Clock::now() + kQuiet;
    }
    // Sends the next key when it is due; returns the poll time-out until it is (-1: nothing
    // waits).
    int pump(Link& link) {
        const auto now = Clock::now();
        if (waiting() && now >= deadline_)
            wait_ = Wait::kNone;
        if (!waiting() && !queue_.empty()) {
            key_ = queue_[0];
            link.write(queue_.substr(0, 1));
            queue_.erase(0, 1);
            wait_ = key_ == '\r' ? Wait::kCommand : Wait::kEcho;
            deadline_ = now + (key_ == '\r' ? kQuiet : kNoEcho);
            tail_.clear();
        }
        if (!waiting())
            return -1;
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now).count() + 1);
    }

   private:
    using Clock = std::chrono::steady_clock;
    enum class Wait { kNone, kEcho, kCommand };
    static constexpr std::chrono::milliseconds kNoEcho{30};
    static constexpr std::chrono::milliseconds kQuiet{150};
    std::string queue_, tail_;
    Wait wait_ = Wait::kNone;
    char key_ = 0;
    Clock::time_point deadline_;
};

}  // namespace

int RunConsole(Link& link) {
    // Standard input raw while the console runs; the board's LF still ends a line on screen.
    const hostlib::RawTerminal terminal(0, hostlib::RawTerminal::Output::NewlineToCrLf);
    Display display;
    hostlib::KeyMap keys;
    PacedKeys paced;
    bool escape = false;
    bool input_ended = false;  // the keys still queued go out before the console ends
    std::fprintf(stderr, "koraxctl: console on %s; Ctrl-A x leaves\r\n", link.name().c_str());
    for (;;) {
        const int pace = paced.pump(link);
        if (input_ended && pace < 0)
            return kExitOk;
        const int hold = keys.holding() ? 50 : input_ended ? 30 : -1;
        pollfd p[2] = {{input_ended ? -1 : 0, POLLIN, 0}, {link.fd(), POLLIN, 0}};
        const int ready = poll(p, 2, pace < 0 ? hold : hold < 0 ? pace : std::min(pace, hold));
        if (ready == 0) {
            if (keys.holding())
                paced.add(keys.flush());  // a lone ESC
            continue;
        }
        if (ready < 0)
            continue;
        if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            try {
                const std::string got = link.read(0);
                paced.board_output(got);
                WriteOut(display.show(got));
            } catch (const Failure& f) {
                std::fprintf(stderr, "\r\nkoraxctl: %s\r\n", f.what());
                return kExitNoAnswer;
            }
        }
        if (!(p[0].revents & (POLLIN | POLLHUP)))
            continue;
        char buf[256];
        const ssize_t n = read(0, buf, sizeof buf);
        if (n <= 0) {
            paced.add(keys.flush());
            input_ended = true;
            continue;
        }
        std::string to_board;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buf[i];
            if (escape) {
                escape = false;
                if (c == 'x' || c == 'X')
                    return kExitOk;
                if (c == 0x01)
                    to_board += keys.feed(std::string_view(&c, 1));
                else
                    std::fprintf(stderr,
                                 "\r\nkoraxctl: Ctrl-A x leaves, Ctrl-A Ctrl-A sends Ctrl-A\r\n");
            } else if (c == 0x01) {
                escape = true;
            } else {
                to_board += keys.feed(std::string_view(&c, 1));
            }
        }
        paced.add(to_board);
    }
}

}  // namespace koraxctl
