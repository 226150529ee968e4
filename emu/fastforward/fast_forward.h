// The skip driver: the machine's side of waiting loops (see wait_loop.h). Before each block it
// notes what the loop detector needs and, at a remembered loop's head, asks the machine to stop
// the CPU; at that stop it verifies a pass and counts the passes that can be skipped up to the
// board's next event or the slice's deadline instead of running them. Instruction counts, guest
// time and everything the guest sees stay those of running every pass.
#pragma once
#include <cstdint>
#include <functional>

#include "engine/cpu.h"
#include "fastforward/wait_loop.h"
#include "sim/board.h"

namespace emu {

// The machine's counters a skip adds to.
struct SkipCounters {
    uint64_t& mmio_reads;
    uint64_t& skipped_instructions;
    uint64_t& skips;
    uint64_t& host_waits;
};

// What the driver asks of the machine that owns it.
struct SkipHooks {
    std::function<void()> sync_time;                  // board time up to the CPU's count
    std::function<uint32_t(uint32_t)> fetch_arm;      // the ARM instruction word at an address
    std::function<bool()> debugger_wants_every_pass;  // a run to an address is under way
};

class FastForward {
   public:
    FastForward(Cpu& cpu, sim::Board& board, bool enabled, uint32_t cycles_per_instruction,
                SkipCounters counters, SkipHooks hooks)
        : cpu_(cpu),
          board_(board),
          enabled_(enabled),
          cycles_per_instruction_(cycles_per_instruction),
          counters_(counters),
          hooks_(std::move(hooks)) {}

    // Before the block at `block_addr` (not while a debugger steps): true stops the CPU before
    // a waiting loop's head.
    bool wants_stop(uint32_t block_addr);
    // After a Requested stop: true when it was this driver's, which the machine hands to
    // at_loop_head() with the board's time synced, then runs on to the same deadline.
    bool take_stop() {
        const bool mine = stop_;
        stop_ = false;
        return mine;
    }
    void at_loop_head(uint64_t deadline);
    // The run ended (end of a slice): a verification in progress is dropped.
    void end_of_run() {
        if (wait_.interrupt())
            cpu_.watch_stores(false);
    }

    // A read the bus answered, for the detector's list of what a pass reads.
    void on_read(uint32_t block_addr, uint32_t addr, unsigned size, uint32_t value) {
        wait_.on_read(block_addr, addr, size, value, cpu_.instructions());
    }
    // Something a pass must not do happened (a store, an exception): no proof from this pass.
    void disturb() { wait_.on_disturbance(); }
    // Memory changed from outside, or the CPU was reset: every loop forgotten.
    void forget() { wait_.reset(); }
    // Skipped passes go to `observer` as the blocks of the pass, each with the number of passes.
    void set_observer(insight::RunObserver* observer) { observer_ = observer; }
    // As a fresh machine has it.
    void reset();

   private:
    void begin_unwatched_pass(uint32_t head, uint64_t now);
    bool pass_may_store();
    uint64_t passes_to_skip(uint64_t deadline);
    void after_skip();
    void leave_until_event(bool storeless);
    void skip(uint64_t passes);
    void skip_counting_passes(uint64_t deadline, const WaitLoop::Registers& end);
    bool budget_outlasts_board(uint64_t passes);

    Cpu& cpu_;
    sim::Board& board_;
    const bool enabled_;
    const uint32_t cycles_per_instruction_;
    SkipCounters counters_;
    SkipHooks hooks_;
    insight::RunObserver* observer_ = nullptr;

    WaitLoop wait_;
    bool stop_ = false;              // the CPU stopped before a waiting loop's head
    uint64_t stop_at_ = ~0ull;       // instruction count of that stop
    bool skip_until_event_ = false;  // passes_to_skip stopped short of the board's next event
    uint64_t event_due_ = 0;         // ... due at this instruction count
    bool unwatched_pass_ = false;    // the pass being verified began without a stop
    uint32_t last_block_ = ~0u;      // the block before, and how often it ran in a row
    uint32_t block_repeats_ = 0;
};

}  // namespace emu
