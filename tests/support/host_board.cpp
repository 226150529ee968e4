/*
 * Runs monitor code on the host against a simulated board. The code reaches the board through
 * bal_host, whose attachment, hooks and limits are shared by the whole process, so Run sets them
 * up anew each time. A run ends when the body returns or when bal_host throws Halt, and the board
 * is then synced so that a test sees its units at the current guest time.
 */
#include "host_board.h"

#include <cstdio>

#include "host_power_up.h"

namespace korax_test {

HostBoard::HostBoard(sim::BoardConfig config) : board_(config) {
    // A new board is a board just powered on: the monitor's modules start from their reset
    // state, whatever a board before this one left in them.
    korax_host::PowerUp();
    bal_host::Attach(&board_);
}

HostBoard::~HostBoard() {
    bal_host::Attach(nullptr);
}

bool HostBoard::Run(const std::function<void()>& body, uint64_t idle_polls, uint64_t max_ms) {
    // Another HostBoard may have been attached or destroyed since the constructor ran.
    bal_host::Attach(&board_);
    bal_host::SetCallHook([this](uint32_t addr) {
        // The address is recorded before the action runs, so it is kept even if the action throws.
        // The list grows over successive runs.
        calls_.push_back(addr);
        if (call_action_)
            call_action_(addr);
    });
    bal_host::SetStoreHook(store_action_);
    // Counted from the present guest time, so each run gets its full allowance however long
    // earlier ones took.
    const uint64_t deadline = board_.clock().now_ps() + max_ms * sim::kPsPerMs;
    bal_host::SetLimits({deadline, idle_polls});
    halt_reason_.clear();
    bool returned = true;
    try {
        body();
    } catch (const bal_host::Halt& halt) {
        // The exception unwinds the body from wherever it stood; firmware state stays as it was at
        // that point.
        halt_reason_ = halt.reason;
        returned = false;
    }
    bal_host::SetLimits({});
    board_.sync();
    return returned;
}

std::string HostBoard::TakeOutput() {
    // Brings the UART up to the current guest time before its output is copied and cleared.
    board_.sync();
    std::string out = board_.uart(0).output();
    board_.uart(0).clear_output();
    return out;
}

double HostBoard::now_ms() const {
    return static_cast<double>(const_cast<sim::Board&>(board_).clock().now_ps()) / sim::kPsPerMs;
}

std::string Escape(const std::string& bytes) {
    std::string out;
    // Unsigned, since a negative char would print as ffffff80 rather than 80.
    for (unsigned char c : bytes) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            // A real line break follows the escaped one, so a mismatch report keeps the lines of
            // the text. A backslash in the input becomes \x5c and cannot pass for an escape.
            out += "\\n\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c >= 0x7f || c == '\\') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string HelpListing() {
    // As a terminal receives it: what a user reads, and the words a script may type.
    return "help\t------\tshow help\r\n"
           "?\t------\t= help\r\n"
           "date\t------\tshow or set current date\r\n"
           "time\t------\tshow or set current time\r\n"
           "setweek\t------\tset weekday\r\n"
           "clock\t------\tshow system running clock\r\n"
           "setmclk\t------\tset system running clock\r\n"
           "setbaud\t------\tset baud rate\r\n"
           "ipcfg\t------\tshow or set IP address\r\n"
           "comload\t------\tload file from serial port\r\n"
           "load\t------\tload file to ram\r\n"
           "run\t------\trun from sdram\r\n"
           "comrun\t------\tload codes from serial port and run the codes\r\n"
           "netrun\t------\tload codes from NET port and run the codes\r\n"
           "prog\t------\tprogram flash\r\n"
           "appprog\t------\tload APP file to ram and AutoProgram flash\r\n"
           "copy\t------\tcopy flash from src to dst address\r\n"
           "move\t------\tmove program from flash to sdram\r\n"
           "boot\t------\tboot from flash\r\n"
           "backup\t------\tmove bios to the top of flash\r\n"
           "biosprg\t------\tload BIOS file to ram and AutoProgram flash\r\n"
           "md\t------\tshow memory data\r\n"
           "senv\t------\tsave enviroment value to flash\r\n"
           "lenv\t------\tload enviroment value from flash\r\n";
}

}  // namespace korax_test
