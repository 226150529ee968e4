/*
 * Joins the user's terminal to the board's line until Ctrl-A x, the end of standard input or a
 * failed read from the link. One poll loop serves both directions: board bytes go through Display
 * to standard output, and typed bytes go through KeyMap to the link. RawTerminal lives as long as
 * RunConsole, so its destructor restores the terminal settings on each return.
 */
#include "console.h"

#include <iconv.h>
#include <langinfo.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "error.h"
#include "keymap.h"

namespace koraxctl {
namespace {

// Standard input in raw mode while the console runs.
class RawTerminal {
   public:
    RawTerminal() {
        // Piped input has no terminal settings and is left as it is.
        if (isatty(0) && tcgetattr(0, &saved_) == 0) {
            termios raw = saved_;
            cfmakeraw(&raw);
            // cfmakeraw turns output processing off; without this, a bare newline would move down
            // without returning to the left margin.
            raw.c_oflag |= OPOST | ONLCR;
            tcsetattr(0, TCSANOW, &raw);
            raw_ = true;
        }
    }
    ~RawTerminal() {
        // saved_ holds real settings only when raw_ is set.
        if (raw_)
            tcsetattr(0, TCSANOW, &saved_);
    }

   private:
    termios saved_{};
    bool raw_ = false;
};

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

}  // namespace

int RunConsole(Link& link) {
    RawTerminal terminal;
    Display display;
    KeyMap keys;
    // Kept outside the loop because Ctrl-A and the key after it may arrive in separate reads.
    bool escape = false;
    std::fprintf(stderr, "koraxctl: console on %s; Ctrl-A x leaves\r\n", link.name().c_str());
    for (;;) {
        pollfd p[2] = {{0, POLLIN, 0}, {link.fd(), POLLIN, 0}};
        // The 50 ms limit applies only while KeyMap holds back the start of a key sequence, so a
        // result of 0 means the rest never came.
        const int ready = poll(p, 2, keys.holding() ? 50 : -1);
        if (ready == 0) {
            link.write(keys.flush());  // a lone ESC
            continue;
        }
        // A hang-up or error can be reported without POLLIN; ignoring it would make poll return at
        // once, over and over.
        if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            try {
                WriteOut(display.show(link.read(0)));
            } catch (const Failure& f) {
                std::fprintf(stderr, "\r\nkoraxctl: %s\r\n", f.what());
                return kExitNoAnswer;
            }
        }
        if (!(p[0].revents & (POLLIN | POLLHUP)))
            continue;
        char buf[256];
        const ssize_t n = read(0, buf, sizeof buf);
        // The end of piped input closes the console normally.
        if (n <= 0)
            return kExitOk;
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
        if (!to_board.empty())
            link.write(to_board);
    }
}

}  // namespace koraxctl
