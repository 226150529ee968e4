/*
 * Runs a three-state machine that turns device reads and block starts into proven waiting passes.
 * on_read() and on_repeated_block() propose a head through arm(), stop_now() arms a remembered
 * one, and at_head() moves Armed to Verifying, then judges each pass by what was gathered since
 * resume(). After Confirmed or Changed the state stays Verifying, so the caller must go on with
 * resume(), resume_counting(), rest(), refuse() or wait_for_event(). What a pass gathered lasts
 * only until the next resume().
 */
#include "fastforward/wait_loop.h"

#include <algorithm>

namespace emu {

void WaitLoop::reset() {
    state_ = State::Watching;
    head_ = 0xffffffff;
    seen_count_ = 0;
    seen_next_ = 0;
    confirmed_ = false;
    backoffs_.fill(Backoff{});
    known_.fill(Known{});
}

WaitLoop::Arm WaitLoop::stop_now(uint32_t block, uint64_t count) {
    if (state_ != State::Watching)
        return block == head_ ? Arm::Stop : Arm::No;
    for (const Known& k : known_) {
        if (k.head != block)
            continue;
        // With fewer reads in the history than one pass makes, there is nothing to compare the
        // next pass with. A loop without reads passes this test at once and gets an empty
        // expected_.
        if (count < k.quiet_until || seen_count_ < k.reads || resting(block, count))
            return Arm::No;
        // The reads of the pass that just ended are what the next pass must read.
        expected_.clear();
        // Oldest first, the order in which a pass reads. With k.reads 2 and seen_next_ 5, the
        // entries taken are 3 and then 4.
        for (size_t i = k.reads; i-- > 0;)
            expected_.push_back(seen_[(seen_next_ + kHistory - 1 - i) % kHistory].read);
        arm(block, count);
        // Set after arm(), which clears it; fail() then spares this head the backoff.
        from_memory_ = true;
        return k.storeless ? Arm::Begin : Arm::Stop;
    }
    return Arm::No;
}

void WaitLoop::arm(uint32_t head, uint64_t count) {
    state_ = State::Armed;
    head_ = head;
    armed_until_ = count + kArmedFor;
    confirmed_ = false;
    from_memory_ = false;
}

// Files the loop under head_ with the read count of expected_, so both must be current when this
// is called. A fifth head takes over the slot filled longest ago.
void WaitLoop::remember(uint64_t quiet_until, bool storeless) {
    Known* slot = nullptr;
    for (Known& k : known_)
        if (k.head == head_)
            slot = &k;
    if (!slot) {
        slot = &known_[known_next_];
        known_next_ = (known_next_ + 1) % known_.size();
    }
    *slot = Known{head_, static_cast<uint32_t>(expected_.size()), quiet_until, storeless};
}

// remember() has to come before head_ is cleared. The emptied history makes stop_now() wait until
// a full pass of reads has been seen again.
void WaitLoop::wait_for_event(uint64_t due, bool storeless) {
    remember(due, storeless);
    state_ = State::Watching;
    head_ = 0xffffffff;
    seen_count_ = 0;
}

void WaitLoop::on_read(uint32_t block, uint32_t addr, unsigned size, uint32_t value,
                       uint64_t count) {
    const Read read{addr, value, static_cast<uint8_t>(size)};
    if (state_ == State::Verifying) {
        // A seventeenth read could not be compared, so the pass is given up instead of being
        // judged on a partial list.
        if (pass_reads_.size() < kMaxPassReads)
            pass_reads_.push_back(read);
        else
            disturbed_ = true;
        return;
    }
    if (state_ == State::Armed) {
        if (count < armed_until_)
            return;
        // The head was not reached in time: the candidate is dropped and this read goes into the
        // history as usual.
        state_ = State::Watching;
        head_ = 0xffffffff;
    }
    seen_[seen_next_] = {block, read, count};
    seen_next_ = (seen_next_ + 1) % kHistory;
    seen_count_ = std::min(seen_count_ + 1, kHistory);
    find_candidate(count);
}

void WaitLoop::on_repeated_block(uint32_t block, uint64_t count) {
    if (state_ != State::Watching || resting(block, count))
        return;
    expected_.clear();
    arm(block, count);
}

// While Armed no pass has begun, so there is nothing to spoil.
void WaitLoop::on_disturbance() {
    if (state_ == State::Verifying)
        disturbed_ = true;
    else if (state_ == State::Watching)
        seen_count_ = 0;
}

// The history as the last `n` entries: back(0) is the newest.
void WaitLoop::find_candidate(uint64_t count) {
    auto back = [this](size_t i) -> const Seen& {
        return seen_[(seen_next_ + kHistory - 1 - i) % kHistory];
    };
    auto same = [](const Seen& a, const Seen& b) { return a.block == b.block && a.read == b.read; };
    if (resting(back(0).block, count))
        return;
    for (size_t p = 1; p <= kMaxPeriod && 2 * p < seen_count_; ++p) {
        if (!same(back(0), back(p)))
            continue;
        // Reads at counts 100, 140 and 180 with p = 1 give 40 both times; 100, 140 and 190 do not.
        bool periodic = back(0).count - back(p).count == back(p).count - back(2 * p).count;
        for (size_t i = 1; periodic && i < 2 * p; ++i) periodic = same(back(i), back(i + p));
        if (!periodic)
            continue;
        const uint32_t head = back(0).block;
        expected_.clear();
        for (size_t i = p; i-- > 0;) expected_.push_back(back(i).read);
        arm(head, count);
        return;
    }
}

// The pass read what the candidate read, in the same cyclic order (the pass starts at the
// head block, not necessarily at the read the candidate was found by).
bool WaitLoop::reads_match() const {
    const size_t n = expected_.size();
    if (pass_reads_.size() != n)
        return false;
    // Expected A, B, C matches a pass of B, C, A at shift 1. The minimum of one round lets a loop
    // without reads match a pass without reads, and the modulo by zero is never reached.
    for (size_t shift = 0; shift < std::max<size_t>(n, 1); ++shift) {
        bool equal = true;
        for (size_t i = 0; equal && i < n; ++i)
            equal = pass_reads_[i] == expected_[(i + shift) % n];
        if (equal)
            return true;
    }
    return false;
}

WaitLoop::Verdict WaitLoop::at_head(const Registers& regs, uint64_t count) {
    if (state_ == State::Armed) {
        if (count >= armed_until_) {
            state_ = State::Watching;
            head_ = 0xffffffff;
            return Verdict::None;
        }
        regs_ = regs;
        resume(count);
        state_ = State::Verifying;
        return Verdict::Verify;
    }
    if (state_ != State::Verifying)
        return Verdict::None;
    if (count == pass_start_)
        return Verdict::Verify;  // the same stop again: the pass has not begun
    // r0..r12 are left out here: a difference there alone gives Changed below, not Failed.
    if (disturbed_ || !reads_match() || regs.cpsr != regs_.cpsr || regs.r[13] != regs_.r[13] ||
        regs.r[14] != regs_.r[14] || regs.r[15] != regs_.r[15]) {
        fail(count);
        return Verdict::Failed;
    }
    // Set before either verdict, as the caller divides by it in both cases; the test against
    // pass_start_ above keeps it from being zero.
    pass_length_ = count - pass_start_;
    if (!(regs == regs_))
        return Verdict::Changed;
    expected_ = pass_reads_;
    confirmed_ = true;
    backoff(head_).failures = 0;
    remember(0, false);
    return Verdict::Confirmed;
}

// regs_ stays as it is, so the next pass is measured against the same starting registers.
void WaitLoop::resume(uint64_t count) {
    pass_start_ = count;
    pass_reads_.clear();
    blocks_.clear();
    disturbed_ = false;
}

void WaitLoop::resume_counting(const Registers& regs, uint64_t count) {
    regs_ = regs;
    // Copied before resume() empties pass_reads_; remember() takes its read count from this copy.
    expected_ = pass_reads_;
    confirmed_ = true;
    backoff(head_).failures = 0;
    remember(0, false);
    resume(count);
}

void WaitLoop::rest(uint64_t count) {
    backoff(head_).retry_at = count + kRest;
    state_ = State::Watching;
    head_ = 0xffffffff;
    seen_count_ = 0;
}

// armed_until_ is not extended, so a candidate kept past that count is dropped at its next
// at_head().
bool WaitLoop::interrupt() {
    if (state_ != State::Verifying)
        return false;
    state_ = State::Armed;
    return true;
}

bool WaitLoop::resting(uint32_t head, uint64_t count) const {
    for (const Backoff& b : backoffs_)
        if (b.head == head)
            return b.retry_at > count;
    return false;
}

// Adds an entry when the head has none. The ninth head replaces the oldest entry, whose failures
// and waiting time are forgotten.
WaitLoop::Backoff& WaitLoop::backoff(uint32_t head) {
    for (Backoff& b : backoffs_)
        if (b.head == head)
            return b;
    Backoff& b = backoffs_[backoff_next_];
    backoff_next_ = (backoff_next_ + 1) % backoffs_.size();
    b = Backoff{head, 0, 0};
    return b;
}

void WaitLoop::fail(uint64_t count) {
    // The next try at this head gets Stop instead of Begin, so its stores are watched.
    for (Known& k : known_)
        if (k.head == head_)
            k.storeless = false;
    // A loop that was confirmed and then saw its event is simply watched again, and so is a
    // remembered one whose last pass was not a waiting one (the pass that took a received
    // byte, say): its expected reads were a guess, not a failed candidate.
    if (!confirmed_ && !from_memory_) {
        Backoff& b = backoff(head_);
        // The first failure waits 2048 << 1 = 4096 instructions, the second 8192; from the tenth
        // on it stays at 2097152.
        b.failures = std::min<uint32_t>(b.failures + 1, 10);
        b.retry_at = count + (uint64_t{2048} << b.failures);
    }
    state_ = State::Watching;
    head_ = 0xffffffff;
    seen_count_ = 0;
}

}  // namespace emu
