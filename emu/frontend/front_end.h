// The front end's run loop around a machine: host input to the board (with the Ctrl-A escapes
// of the stdio console), runs paced to the wall clock or ahead of it (--fast), the debugger
// between runs, and the statistics of a run.
#pragma once
#include <csignal>
#include <chrono>
#include <cstdint>
#include <string>

#include "chardev/console.h"
#include "frontend/board_keys.h"
#include "setup/network.h"
#include "options/options.h"
#include "gdbstub/gdb_server.h"
#include "machine/machine.h"

namespace emu {

// Bytes for a UART's receiver: as typed (each waits until the board read the one before), or at
// the line's rate (`wire`), where what the board does not read in time is lost.
void FeedUart(sim::Uart& uart, const std::string& bytes, bool wire);

class FrontEnd {
   public:
    using Clock = std::chrono::steady_clock;

    // `quit_signal`: set by a signal handler; the loop ends between two runs.
    FrontEnd(emu::Machine& m, emu::Console& console, const emu::Options& o, bool escapes,
             emu::BoardKeys& keys, const volatile sig_atomic_t& quit_signal)
        : m_(m),
          console_(console),
          o_(o),
          escapes_(escapes),
          keys_(keys),
          quit_signal_(quit_signal) {}

    void run();

    void print_stats(double host_s);

    void set_network(Network* net) { net_ = net; }
    // A write cycle on the flash bus: the unlock cycles and 0xa0 start a word's programming.
    void count_flash_cycle(uint16_t value);
    // The last byte the board's console showed: an escape's note starts on a line of its own.
    void set_console_last_byte(char* last) { console_last_ = last; }
    void set_debugger(emu::gdb::GdbServer* gdb) { gdb_ = gdb; }

    // With --fast the machine takes whole runs as one slice (see main): a board that
    // computes runs half a millisecond between host checks, as in a paced run; one that only
    // waits runs ahead in longer steps (its loops skipped, a step costs the host a few
    // microseconds however long it is). Host input brings the steps back to the short one.
    static constexpr uint64_t kFastStepPs = sim::kPsPerMs / 2;
    static constexpr uint64_t kFastWaitMaxPs = 16 * sim::kPsPerMs;

   private:
    // Every run ends where a key is let go and at the time limit, paced or not, with a
    // debugger or without: what the board sees happens at the same instruction either way.
    uint64_t next_run_ps(uint64_t guest_end);
    void grow_run(bool waiting);
    // A frame given to the board, or one on its way, is input as a key is: the board that
    // waited for it has work now.
    void note_frames();
    uint64_t frames_in_ = 0;
    uint64_t run_ps_ = kFastStepPs;
    bool input_seen_ = false;
    bool waiting_ = false;  // the last run was mostly skipped waiting loops, with no input

    // Paced, a waiting board follows the wall clock: it runs up to where the wall clock is
    // (a millisecond at least), as one run.
    uint64_t wall_behind_ps() const;
    int64_t wall_us() const;
    // The wall clock and guest time that pacing starts from.
    Clock::time_point pace_wall_;
    uint64_t pace_guest_ = 0;

    // Guest time keeps to the wall clock. A board that computes stays within 2 ms ahead of it.
    // One that only waits (its loops were skipped) sleeps first, in poll() on the console and
    // the network, until the wall clock is a long step ahead of it or host input comes, and then
    // catches up in one run: a key or a frame wakes it at once and reaches the board at the
    // guest time of its arrival, and an idle board costs the host one run per step.
    // Guest time stands still while the debugger holds the board; the console input waits in
    // the UART, the network is served, and the wall clock the board is paced by moves on.
    bool debugger_lets_run();

    void wait_for_wall_clock();
    static constexpr int64_t kComputingLeadUs = 2000;
    static constexpr int64_t kWaitStepUs = 16000;

    // With --fast, a poll whose budget would run out before the board changes anything it
    // reads (the serial receive loop before its first byte, or between two bytes when the
    // sender pauses) runs at the wall clock's pace from the moment it is seen: the sender
    // has the real board's time to start, however quickly the host could count the budget.
    bool hold_host_waits(bool host_wait);
    bool host_wait_ = false;

    // With --fast, a board that sent a frame and now waits is most likely waiting for the
    // answer (the next block of an upload, say): the host gets a moment to send it, and its
    // arrival wakes the wait at once, before guest time runs ahead in long steps.
    // Once per frame of the board: a board that never gets an answer runs ahead as before.
    void wait_for_answer();
    static constexpr int kAnswerWaitMs = 2;
    uint64_t answer_waited_ = 0;

    // Engine runs from each frame the board received to its next frame (its answer), and in
    // the runs that programmed words into the flash, for --stats.
    void count_engine_runs();
    struct MachineStatsSnapshot {
        uint64_t runs = 0, words = 0, received = 0, sent = 0;
    };
    MachineStatsSnapshot last_;
    uint64_t flash_runs_ = 0, flash_words_ = 0;
    uint64_t frame_runs_ = 0, frames_answered_ = 0, frame_in_runs_ = ~0ull;
    uint64_t programmed_words_ = 0;
    int unlock_ = 0;  // unlock cycles seen in a row
    Network* net_ = nullptr;
    emu::gdb::GdbServer* gdb_ = nullptr;

    // Paced (the default): each byte waits until the board has read the one before, so a line
    // written in one piece arrives whole. rx=wire: the bytes arrive at the line's rate, and what
    // the board does not read in time is lost as on the real line.
    void feed_uart(const std::string& bytes);

    void feed_input();

    void escape(char c, std::string& to_board);

    // Ends the board's unfinished line (a prompt) before a note shares the terminal with it.
    void open_line();
    char* console_last_ = nullptr;
    const Clock::time_point began_ = Clock::now();

    // Ctrl-A k1..k4 presses a key for 200 ms; Ctrl-A K1..K4 holds it down or lets it go.
    void board_key(bool hold, char c);

    emu::Machine& m_;
    emu::Console& console_;
    const emu::Options& o_;
    bool escapes_;
    int escape_state_ = 0;
    bool quit_ = false;
    bool eof_noted_ = false;
    emu::BoardKeys& keys_;
    const volatile sig_atomic_t& quit_signal_;
};

}  // namespace emu
