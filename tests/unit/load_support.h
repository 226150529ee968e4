// Helpers for the download, run and flash command tests: a started console, command lines split
// into words, and console lines driven by the test (by poll count or by what the board printed).
#pragma once
#include <cstdint>
#include <cstring>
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

// Little-endian word of the flash chip's contents.
inline uint32_t FlashWord(HostBoard& hb, uint32_t addr) {
    uint32_t w;
    std::memcpy(&w, hb.board().flash().data() + addr, 4);
    return w;
}

// The resident monitor copy that backup leaves at 0x1f0000 (its first word a branch, as the
// monitor's reset vector is): an image programmed at 0 may then be redirected to it.
inline void PutResidentCopy(HostBoard& hb, uint32_t first_word = 0xEA000032) {
    std::memcpy(hb.board().flash().data() + 0x1f0000, &first_word, 4);
}

// How many writes the firmware made to the flash chip so far (by the board's access trace).
inline size_t FlashWrites(HostBoard& hb) {
    size_t n = 0;
    for (const sim::Access& a : hb.board().trace())
        if (a.write && a.addr < 0x200000)
            n++;
    return n;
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

// Things that happen on the line while firmware runs, checked on every read of rUTRSTAT0 (every
// console poll and every transmit wait): steps that fire one after another, each once the
// board's output ends with its text (or, for a step without text, once guest time reached its
// moment), and actions run on every read. Keep it alive while the firmware runs.
class ConsoleHooks {
   public:
    explicit ConsoleHooks(sim::Board& board) : board_(board) {
        board_.override_read(rUTRSTAT0, [this] { return Poll(); });
    }
    ConsoleHooks(const ConsoleHooks&) = delete;
    ConsoleHooks& operator=(const ConsoleHooks&) = delete;
    ~ConsoleHooks() { board_.clear_overrides(); }

    void When(std::string suffix, std::function<void()> action) {
        steps_.push_back({std::move(suffix), 0, std::move(action)});
    }
    void At(uint64_t ps, std::function<void()> action) {
        steps_.push_back({"", ps, std::move(action)});
    }
    void EveryPoll(std::function<void()> action) { every_.push_back(std::move(action)); }
    bool done() const { return next_ == steps_.size(); }

   private:
    struct Step {
        std::string suffix;
        uint64_t at_ps;
        std::function<void()> action;
    };

    bool Due(const Step& step) const {
        if (step.suffix.empty())
            return board_.clock().now_ps() >= step.at_ps;
        const std::string& out = board_.uart(0).output();
        return out.size() >= step.suffix.size() &&
               out.compare(out.size() - step.suffix.size(), step.suffix.size(), step.suffix) == 0;
    }

    uint32_t Poll() {
        const uint32_t status = board_.uart(0).read(0x10, 4);
        if (next_ < steps_.size() && Due(steps_[next_]))
            steps_[next_++].action();
        for (auto& action : every_) action();
        return status;
    }

    sim::Board& board_;
    std::vector<Step> steps_;
    size_t next_ = 0;
    std::vector<std::function<void()>> every_;
};

}  // namespace korax_test
