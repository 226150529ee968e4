#include "fastforward/fast_forward.h"

#include <algorithm>

#include "fastforward/counting_pass.h"

namespace emu {

void FastForward::reset() {
    wait_.reset();
    stop_ = false;
    stop_at_ = ~0ull;
    skip_until_event_ = false;
    event_due_ = 0;
    unwatched_pass_ = false;
    last_block_ = ~0u;
    block_repeats_ = 0;
}

bool FastForward::wants_stop(uint32_t block_addr) {
    if (wait_.verifying() && cpu_.instructions() != stop_at_)
        wait_.on_block_end(cpu_.block());
    if (block_addr != last_block_) {
        last_block_ = block_addr;
        block_repeats_ = 0;
    } else if (++block_repeats_ == 3) {
        wait_.on_repeated_block(block_addr, cpu_.instructions());
    }
    // Not with a debugger's points (a run that starts on a breakpoint would not stop for it),
    // nor when no pass could be skipped.
    if (!wait_.stop_before(block_addr) || cpu_.has_debug_points() || !enabled_ ||
        board_.accesses_observed())
        return false;
    const uint64_t now = cpu_.instructions();
    if (now == stop_at_)
        return false;
    switch (wait_.stop_now(block_addr, now)) {
        case WaitLoop::Arm::No:
            return false;
        case WaitLoop::Arm::Begin:
            begin_unwatched_pass(block_addr, now);
            return false;
        case WaitLoop::Arm::Stop:
            break;
    }
    stop_ = true;
    stop_at_ = now;
    return true;
}

// A remembered loop whose pass stores nothing: its verification begins as the head block starts,
// without a stop and without watching stores (whether the pass stored is told by its code).
void FastForward::begin_unwatched_pass(uint32_t head, uint64_t now) {
    WaitLoop::Registers regs;
    for (int i = 0; i < 15; ++i) regs.r[i] = cpu_.reg(i);
    regs.r[15] = head;
    regs.cpsr = cpu_.cpsr();
    unwatched_pass_ = wait_.at_head(regs, now) == WaitLoop::Verdict::Verify;
}

bool FastForward::pass_may_store() {
    return PassMayStore(
        wait_.pass_blocks(), [this](uint32_t a) { return hooks_.fetch_arm(a); },
        wait_.pass_start_registers().cpsr);
}

void FastForward::at_loop_head(uint64_t deadline) {
    WaitLoop::Registers regs;
    for (int i = 0; i < 16; ++i) regs.r[i] = cpu_.reg(i);
    regs.cpsr = cpu_.cpsr();
    WaitLoop::Verdict verdict = wait_.at_head(regs, cpu_.instructions());
    const bool unwatched = unwatched_pass_;
    unwatched_pass_ = false;
    if (unwatched &&
        (verdict == WaitLoop::Verdict::Confirmed || verdict == WaitLoop::Verdict::Changed) &&
        pass_may_store()) {
        wait_.refuse(cpu_.instructions());  // a store may have changed memory: no proof
        verdict = WaitLoop::Verdict::Failed;
    }
    switch (verdict) {
        case WaitLoop::Verdict::Verify:
            cpu_.watch_stores(true);
            break;
        case WaitLoop::Verdict::Confirmed:
            if (const uint64_t passes = passes_to_skip(deadline)) {
                skip(passes);
                after_skip();
            } else {
                cpu_.watch_stores(false);
                wait_.rest(cpu_.instructions());
            }
            break;
        case WaitLoop::Verdict::Changed:
            skip_counting_passes(deadline, regs);
            break;
        case WaitLoop::Verdict::Failed:
            cpu_.watch_stores(false);
            break;
        case WaitLoop::Verdict::None:
            break;
    }
}

// Passes skipped up to the board's next event: the pass around it runs unwatched, and the loop
// is looked at again after it. Up to the slice's deadline: verification goes on.
void FastForward::after_skip() {
    if (skip_until_event_)
        leave_until_event(!pass_may_store());
    else
        wait_.resume(cpu_.instructions());
}

// The pass around the event runs unwatched; the loop's head is armed again one pass after it.
void FastForward::leave_until_event(bool storeless) {
    cpu_.watch_stores(false);
    wait_.wait_for_event(event_due_ + wait_.pass_length(), storeless);
}

// Whole passes that end by the slice's deadline and whose reads all happen before the board's
// next scheduled event: up to then every read returns what it returned in the confirmed pass.
uint64_t FastForward::passes_to_skip(uint64_t deadline) {
    skip_until_event_ = false;
    // A debugger's breakpoint or watchpoint in the loop must see every pass.
    if (!enabled_ || board_.accesses_observed() || hooks_.debugger_wants_every_pass() ||
        cpu_.has_debug_points())
        return 0;
    const uint64_t now = cpu_.instructions();
    uint64_t limit = deadline;
    // The board's own events, and every change a register the pass reads may show (the steps
    // of a counter it polls, which are no event for a loop that does not read it).
    uint64_t event = board_.next_event_ps();
    for (const WaitLoop::Read& r : wait_.pass_reads())
        event = std::min(event, board_.next_event_ps(r.addr));
    if (event != sim::kNoEvent) {
        const uint64_t now_ps = board_.clock().now_ps();
        if (event <= now_ps)
            return 0;
        const unsigned __int128 cycles = static_cast<unsigned __int128>(event - now_ps) *
                                         board_.clock().hz() / sim::kPsPerSecond;
        if (cycles < 2)
            return 0;
        const uint64_t before_event =
            now + static_cast<uint64_t>((cycles - 1) / cycles_per_instruction_);
        if (before_event < limit) {
            limit = before_event;
            skip_until_event_ = true;
            event_due_ = before_event + 1;
        }
    }
    return limit > now ? (limit - now) / wait_.pass_length() : 0;
}

void FastForward::skip(uint64_t passes) {
    const uint64_t pass = wait_.pass_length();
    for (const WaitLoop::Read& r : wait_.pass_reads()) board_.repeat_reads(r.addr, r.size, passes);
    counters_.mmio_reads += passes * wait_.pass_reads().size();
    counters_.skipped_instructions += passes * pass;
    ++counters_.skips;
    cpu_.add_instructions(passes * pass);
    if (observer_) {
        const uint32_t width = wait_.pass_start_registers().cpsr & kThumbBit ? 2 : 4;
        for (const Block& b : wait_.pass_blocks())
            observer_->on_block(b.addr, b.size, b.size / width, passes);
    }
    stop_at_ = cpu_.instructions();
    hooks_.sync_time();
}

// A pass that stepped counters: skipped as far as the counters' comparisons stay as they were,
// the counters advanced as the passes would have.
void FastForward::skip_counting_passes(uint64_t deadline, const WaitLoop::Registers& end) {
    const CountingPass counting = AnalyseCountingPass(
        wait_.pass_blocks(), [this](uint32_t a) { return hooks_.fetch_arm(a); },
        wait_.pass_start_registers().r, end.r, end.cpsr);
    const uint64_t to_event_or_deadline = passes_to_skip(deadline);
    const uint64_t passes = std::min(counting.same_passes, to_event_or_deadline);
    // Only when the event is what ended the skip is the loop left alone until it: a skip that
    // stopped where the counter would change a compare goes on being verified.
    const bool until_event = skip_until_event_ && to_event_or_deadline <= counting.same_passes;
    if (counting.same_passes == 0) {
        cpu_.watch_stores(false);
        wait_.refuse(cpu_.instructions());
        return;
    }
    if (passes == 0) {
        cpu_.watch_stores(false);
        wait_.rest(cpu_.instructions());
        return;
    }
    WaitLoop::Registers regs = end;
    for (int i = 0; i < 13; ++i) {
        if (counting.step[i]) {
            regs.r[i] = end.r[i] + static_cast<uint32_t>(passes * counting.step[i]);
            cpu_.set_reg(i, regs.r[i]);
        }
    }
    const bool storeless = !pass_may_store();
    if (budget_outlasts_board(counting.same_passes))
        ++counters_.host_waits;
    skip(passes);
    wait_.resume_counting(regs, cpu_.instructions());
    if (until_event)
        leave_until_event(storeless);
}

// `passes` more passes of a counting loop (from now) until its counter changes the outcome of a
// compare: true when the loop reads device registers and neither the units it reads nor the
// interrupt controller have anything scheduled before then. A poll budget that runs out that
// way ends by the clock alone, unless input from outside the board arrives first.
bool FastForward::budget_outlasts_board(uint64_t passes) {
    if (passes == ~0ull || wait_.pass_reads().empty())
        return false;
    const sim::Clock& clock = board_.clock();
    const unsigned __int128 cycles =
        static_cast<unsigned __int128>(passes) * wait_.pass_length() * cycles_per_instruction_;
    const unsigned __int128 end_ps = clock.now_ps() + cycles * sim::kPsPerSecond / clock.hz();
    const auto before_end = [end_ps](uint64_t event) {
        return event != sim::kNoEvent && event <= end_ps;
    };
    if (before_end(board_.next_interrupt_ps()))
        return false;
    for (const WaitLoop::Read& r : wait_.pass_reads())
        if (before_end(board_.next_event_ps(r.addr)))
            return false;
    return true;
}

}  // namespace emu
