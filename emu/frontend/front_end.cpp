// The run loop: runs of the machine between host checks, paced to the wall clock or, with
// --fast, as long as the board only waits.
#include "frontend/front_end.h"

#include <poll.h>

#include <algorithm>

#include "chardev/notes.h"

namespace emu {

void FrontEnd::run() {
    pace_wall_ = Clock::now();
    pace_guest_ = m_.now_ps();
    const uint64_t guest_start = m_.now_ps();
    const uint64_t guest_end =
        o_.time_limit_ms ? guest_start + o_.time_limit_ms * sim::kPsPerMs : 0;
    uint32_t baud = 0;
    while (!quit_signal_ && !quit_ && !m_.halted()) {
        feed_input();
        keys_.update(m_.now_ps());
        if (gdb_ && !debugger_lets_run())
            continue;
        const uint64_t ran_before = m_.instructions();
        const uint64_t skipped_before = m_.stats().skipped_instructions;
        const uint64_t host_waits_before = m_.stats().host_waits;
        m_.run_for(next_run_ps(guest_end));
        if (gdb_)
            gdb_->board_ran();
        const uint64_t ran = m_.instructions() - ran_before;
        const bool waiting =
            (m_.stats().skipped_instructions - skipped_before) * 8 >= ran * 7 && ran > 0;
        note_frames();
        grow_run(waiting);
        count_engine_runs();
        const uint32_t now_baud = m_.board().uart(0).baud();
        if (now_baud != baud)
            console_.set_baud(baud = now_baud);
        if (guest_end && m_.now_ps() >= guest_end)
            break;
        if (o_.realtime)
            wait_for_wall_clock();
        else if (!hold_host_waits(m_.stats().host_waits != host_waits_before))
            wait_for_answer();
    }
    if (m_.halted())
        Note(m_.halt_message());
}

// Every run ends where a key is let go and at the time limit, paced or not, with a
// debugger or without: what the board sees happens at the same instruction either way.
uint64_t FrontEnd::next_run_ps(uint64_t guest_end) {
    uint64_t step = run_ps_;
    if (o_.realtime || host_wait_)
        step = waiting_ ? wall_behind_ps() : sim::kPsPerMs;
    const uint64_t now = m_.now_ps();
    const uint64_t key_up = keys_.next_release_ps();
    if (key_up > now)
        step = std::min(step, key_up - now);
    const uint64_t frame_in = net_ ? net_->next_arrival_ps() : sim::kNoEvent;
    if (frame_in != sim::kNoEvent)
        step = std::min(step, frame_in > now ? frame_in - now : sim::kPsPerUs);
    if (guest_end > now)
        step = std::min(step, guest_end - now);
    return step;
}

void FrontEnd::grow_run(bool waiting) {
    run_ps_ = waiting && !input_seen_ ? std::min(run_ps_ * 2, kFastWaitMaxPs) : kFastStepPs;
    waiting_ = waiting && !input_seen_;
    input_seen_ = false;
}

// A frame given to the board, or one on its way, is input as a key is: the board that
// waited for it has work now.
void FrontEnd::note_frames() {
    if (!net_)
        return;
    const uint64_t in = net_->frames_to_board();
    if (in != frames_in_ || net_->next_arrival_ps() != sim::kNoEvent)
        input_seen_ = true;
    frames_in_ = in;
}

// Paced, a waiting board follows the wall clock: it runs up to where the wall clock is
// (a millisecond at least), as one run.
uint64_t FrontEnd::wall_behind_ps() const {
    const uint64_t guest_us = (m_.now_ps() - pace_guest_) / sim::kPsPerUs;
    const int64_t behind_us = wall_us() - static_cast<int64_t>(guest_us);
    const uint64_t behind = behind_us > 0 ? static_cast<uint64_t>(behind_us) * sim::kPsPerUs : 0;
    return std::clamp(behind, sim::kPsPerMs, kFastWaitMaxPs);
}

int64_t FrontEnd::wall_us() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - pace_wall_).count();
}

// Guest time keeps to the wall clock. A board that computes stays within 2 ms ahead of it.
// One that only waits (its loops were skipped) sleeps first, in poll() on the console and
// the network, until the wall clock is a long step ahead of it or host input comes, and then
// catches up in one run: a key or a frame wakes it at once and reaches the board at the
// guest time of its arrival, and an idle board costs the host one run per step.
// Guest time stands still while the debugger holds the board; the console input waits in
// the UART, the network is served, and the wall clock the board is paced by moves on.
bool FrontEnd::debugger_lets_run() {
    gdb_->serve(0);
    if (gdb_->quit())
        quit_ = true;
    if (quit_ || gdb_->board_may_run())
        return !quit_;
    const auto held = Clock::now();
    gdb_->serve(10);
    if (net_)
        net_->wait(0, -1);
    pace_wall_ += Clock::now() - held;
    return false;
}

void FrontEnd::wait_for_wall_clock() {
    const int64_t guest_us = static_cast<int64_t>((m_.now_ps() - pace_guest_) / sim::kPsPerUs);
    int64_t sleep_us = guest_us + (waiting_ ? kWaitStepUs : 0) - wall_us();
    if (sleep_us <= (waiting_ ? 0 : kComputingLeadUs))
        return;
    if (gdb_)  // the debugger's Ctrl-C is read between runs
        sleep_us = std::min<int64_t>(sleep_us, 10000);
    const int ms = static_cast<int>((sleep_us + 999) / 1000);
    if (net_) {
        net_->wait(ms, console_.input_fd());
        return;
    }
    pollfd p{console_.input_fd(), POLLIN, 0};
    poll(&p, p.fd >= 0 ? 1 : 0, ms);
}

// With --fast, a poll whose budget would run out before the board changes anything it
// reads (the serial receive loop before its first byte, or between two bytes when the
// sender pauses) runs at the wall clock's pace from the moment it is seen: the sender
// has the real board's time to start, however quickly the host could count the budget.
bool FrontEnd::hold_host_waits(bool host_wait) {
    if (host_wait && !host_wait_) {
        pace_wall_ = Clock::now();
        pace_guest_ = m_.now_ps();
    }
    host_wait_ = host_wait;
    if (host_wait_)
        wait_for_wall_clock();
    return host_wait_;
}

// With --fast, a board that sent a frame and now waits is most likely waiting for the
// answer (the next block of an upload, say): the host gets a moment to send it, and its
// arrival wakes the wait at once, before guest time runs ahead in long steps.
// Once per frame of the board: a board that never gets an answer runs ahead as before.
void FrontEnd::wait_for_answer() {
    if (!net_ || !waiting_ || !net_->answer_due() || net_->board_frames() == answer_waited_)
        return;
    answer_waited_ = net_->board_frames();
    net_->wait(kAnswerWaitMs, console_.input_fd());
}

}  // namespace emu
