// Console input to the board, and the Ctrl-A escapes of the stdio console.
#include <cstdio>

#include "frontend/front_end.h"
#include "chardev/notes.h"

namespace emu {

void FeedUart(sim::Uart& uart, const std::string& bytes, bool wire) {
    if (wire)
        uart.send(bytes);
    else
        uart.type(bytes);
}

// Paced (the default): each byte waits until the board has read the one before, so a line
// written in one piece arrives whole. rx=wire: the bytes arrive at the line's rate, and what
// the board does not read in time is lost as on the real line.
void FrontEnd::feed_uart(const std::string& bytes) {
    FeedUart(m_.board().uart(0), bytes, o_.serial_rx_wire);
}

void FrontEnd::feed_input() {
    const std::string in = console_.read_input();
    if (console_.closed() && !eof_noted_) {
        eof_noted_ = true;
        if (o_.time_limit_ms == 0)
            quit_ = true;
    }
    std::string to_board;
    for (char c : in) {
        if (!escapes_) {
            to_board += c;
            continue;
        }
        if (escape_state_ == 0) {
            if (c == 0x01)
                escape_state_ = 1;
            else
                to_board += c;
        } else if (escape_state_ == 2 || escape_state_ == 3) {
            board_key(escape_state_ == 3, c);
        } else {
            escape_state_ = 0;
            escape(c, to_board);
        }
    }
    if (!in.empty())
        input_seen_ = true;
    if (!to_board.empty())
        feed_uart(to_board);
}

void FrontEnd::escape(char c, std::string& to_board) {
    switch (c) {
        case 'x':
            quit_ = true;
            break;
        case 'r':
            open_line();
            Note("reset");
            m_.warm_reset();
            break;
        case 'p':
            open_line();
            Note("power cycle");
            m_.power_on();
            break;
        case 'k':
            escape_state_ = 2;
            break;
        case 'K':
            escape_state_ = 3;
            break;
        case 's':
            open_line();
            print_stats(std::chrono::duration<double>(Clock::now() - began_).count());
            break;
        case 0x01:
            to_board += c;
            break;
        default:
            open_line();
            Note(
                "Ctrl-A x quit, r reset, p power cycle, k1..k4 press board key, K1..K4 hold "
                "or let go, s statistics");
            break;
    }
}

// Ends the board's unfinished line (a prompt) before a note shares the terminal with it.
void FrontEnd::open_line() {
    if (console_last_ && *console_last_ != '\n') {
        std::fputs(LineEnd(), stderr);
        *console_last_ = '\n';
    }
}

// Ctrl-A k1..k4 presses a key for 200 ms; Ctrl-A K1..K4 holds it down or lets it go.
void FrontEnd::board_key(bool hold, char c) {
    escape_state_ = 0;
    const int key = c - '0';
    if (!emu::BoardKeys::Valid(key))
        return;
    if (!hold) {
        keys_.press(key, m_.now_ps(), 200 * sim::kPsPerMs);
        return;
    }
    open_line();
    Note("board key " + std::to_string(key) + (keys_.toggle(key) ? " held" : " released"));
}

}  // namespace emu
