// Helpers for the download, run and flash command tests: a started console, command lines split
// into words, and console lines driven by the test (by poll count or by what the board printed).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "44b.h"
#include "44blib.h"
#include "host_board.h"
#include "option.h"
#include "shell.h"

namespace korax_test {

// PLL and console as the boot sequence leaves them.
inline void StartConsole() {
    ChangePllValue(PLL_M, PLL_P, PLL_S);
    Uart_Init(0, 115200);
    Delay(0);
}

// A command line split at blanks, handed to a handler as the shell would.
inline int RunCommand(cmdproc handler, const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    std::vector<std::vector<char>> storage;
    std::vector<char*> argv;
    for (const std::string& w : words)
        storage.emplace_back(w.begin(), w.end()), storage.back().push_back(0);
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    return handler(static_cast<int>(words.size()), argv.data());
}

// A console line that the test drives by poll count instead of time: byte i becomes readable
// on the `gap(i)`-th read of rUTRSTAT0 after byte i-1 was taken from rURXH0 (for the first byte,
// after the start), and stays readable until it is taken. Transmission is always ready.
class PolledLine {
   public:
    PolledLine(size_t count, std::function<uint32_t(size_t)> gap,
               std::function<uint8_t(size_t)> byte)
        : count_(count), gap_(std::move(gap)), byte_(std::move(byte)) {}

    void Attach(sim::Board& board) {
        board.override_read(rUTRSTAT0, [this] { return Status(); });
        board.override_read(rURXH0, [this] { return Data(); });
    }
    size_t taken() const { return next_; }
    uint64_t status_reads() const { return status_reads_; }

   private:
    uint32_t Status() {
        ++status_reads_;
        if (!ready_ && next_ < count_ && ++reads_since_ >= gap_(next_))
            ready_ = true;
        return 0x6 | (ready_ ? 1u : 0u);
    }
    uint32_t Data() {
        if (!ready_)
            return 0;
        ready_ = false;
        reads_since_ = 0;
        return byte_(next_++);
    }

    size_t count_;
    std::function<uint32_t(size_t)> gap_;
    std::function<uint8_t(size_t)> byte_;
    size_t next_ = 0;
    uint64_t reads_since_ = 0;
    uint64_t status_reads_ = 0;
    bool ready_ = false;
};

// Runs `action` once, on the first console status read after the board's output ends with
// `suffix` (or, with an empty suffix, once guest time has reached `at_ps`).
inline void OnConsole(HostBoard& hb, std::string suffix, uint64_t at_ps,
                      std::function<void()> action) {
    auto fired = std::make_shared<bool>(false);
    sim::Board& board = hb.board();
    board.override_read(rUTRSTAT0, [&board, suffix, at_ps, action, fired] {
        const uint32_t status = board.uart(0).read(0x10, 4);
        if (!*fired) {
            const std::string& out = board.uart(0).output();
            const bool due = suffix.empty() ? board.clock().now_ps() >= at_ps
                                            : out.size() >= suffix.size() &&
                                                  out.compare(out.size() - suffix.size(),
                                                              suffix.size(), suffix) == 0;
            if (due) {
                *fired = true;
                action();
            }
        }
        return status;
    });
}

}  // namespace korax_test
