// Finds the guest's waiting loops from what the machine sees of the processor: the addresses of
// the blocks it starts, its reads of device registers and its stores. A loop whose pass changes
// nothing (it comes back to its head with the same registers, its stores put back the values
// that were there and every register it reads returns the same value) can only be left by a
// device event, so its passes up to the next event the board has scheduled can be counted
// instead of run. The machine does the counting; this class only decides.
//
// How a loop is found:
//  1. Watching: reads go into a short history. The same reads (block, address, width, value)
//     repeating with the same instruction distance twice in a row make a candidate; its head
//     is the block of the latest read. A block that starts again right after itself three
//     times (a loop of one block, such as a delay loop without reads) is a candidate too.
//  2. Armed: the machine stops before the head block and takes the processor's registers.
//  3. Verifying: one pass runs with stores watched; at the next stop before the head the
//     registers must be the same, no store may have changed memory, no register may have been
//     written, nothing may have interrupted the pass, and the reads must be the candidate's.
//     Then the pass is a waiting pass: its length and reads go to the machine, which may skip
//     passes, and verification goes on from there with the same registers.
// A candidate that fails is not tried again for a while (longer after each failure), so loops
// that only look alike cost little.
//
// A head whose pass was proven is remembered (a few of them): when the same loop runs again (a
// poll after each programmed word, say) the machine stops before its head at once, and the
// reads of the pass just before that stop stand for the candidate's; the pass that follows is
// verified as any other. After passes were skipped up to an event, the head is left alone
// until the event is due: the pass around it is run, not verified.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/cpu.h"

namespace emu {

class WaitLoop {
   public:
    struct Read {
        uint32_t addr = 0;
        uint32_t value = 0;
        uint8_t size = 0;
        bool operator==(const Read&) const = default;
    };
    struct Registers {
        std::array<uint32_t, 16> r{};
        uint32_t cpsr = 0;
        bool operator==(const Registers&) const = default;
    };
    enum class Verdict {
        None,       // nothing to do (not a loop head any more)
        Verify,     // registers taken: watch stores for one pass
        Confirmed,  // a waiting pass: pass_length() and pass_reads() describe it
        Changed,    // a clean pass that changed some of r0..r12: a counting loop, perhaps
        Failed,     // not a waiting loop: stop watching stores
    };

    // Per block: may the machine have to stop before `block`? Kept cheap, it runs for every
    // block; stop_now() decides.
    bool stop_before(uint32_t block) const {
        if (state_ != State::Watching)
            return block == head_;
        for (const Known& k : known_)
            if (k.head == block)
                return true;
        return false;
    }
    // After stop_before, at instruction `count`: stop before `block` now? A remembered head is
    // armed here; one whose pass stores nothing needs no stop to begin its verification
    // (Begin: the machine hands at_head the registers as the block starts).
    enum class Arm { No, Stop, Begin };
    Arm stop_now(uint32_t block, uint64_t count);

    // A device register read from the block at `block`, with the instruction count.
    void on_read(uint32_t block, uint32_t addr, unsigned size, uint32_t value, uint64_t count);
    // The same block started again right after itself: a loop of one block, perhaps one
    // without register reads (a delay loop).
    void on_repeated_block(uint32_t block, uint64_t count);
    // A register write, an exception or interrupt entry, a store that changed memory: what
    // runs now is no waiting pass.
    void on_disturbance();
    // The machine stopped before the head block (after stop_before said so).
    Verdict at_head(const Registers& regs, uint64_t count);
    // The blocks of the pass, as they end (while verifying).
    void on_block_end(const Block& block) {
        if (blocks_.size() < kMaxPassBlocks)
            blocks_.push_back(block);
        else
            disturbed_ = true;
    }
    // After Confirmed: passes were skipped up to `count`; the next pass starts here.
    void resume(uint64_t count);
    // After Changed, when the machine skipped passes of a counting loop: the next pass starts
    // at `count` with `regs`.
    void resume_counting(const Registers& regs, uint64_t count);
    // After Changed, when the pass is not one that can be counted.
    void refuse(uint64_t count) { fail(count); }
    // After Confirmed, when nothing could be skipped (an event or the deadline is near): the
    // loop runs as it is for a while before it is looked at again.
    void rest(uint64_t count);
    // After passes were skipped because the board's next event is due within a pass: the loop
    // runs as it is up to instruction `due`, then its head is armed again as soon as it is
    // reached. `storeless`: no instruction of the pass stores.
    void wait_for_event(uint64_t due, bool storeless);
    // The run was cut (end of a slice): a verification in progress is dropped, the candidate
    // kept. True when stores were being watched.
    bool interrupt();
    // Forget everything (reset, memory changed from outside).
    void reset();

    bool verifying() const { return state_ == State::Verifying; }
    uint64_t pass_length() const { return pass_length_; }
    const std::vector<Read>& pass_reads() const { return pass_reads_; }
    const std::vector<Block>& pass_blocks() const { return blocks_; }
    // The registers at the start of the pass.
    const Registers& pass_start_registers() const { return regs_; }

   private:
    enum class State { Watching, Armed, Verifying };
    struct Seen {
        uint32_t block;
        Read read;
        uint64_t count;
    };
    struct Known {
        uint32_t head = 0xffffffff;
        uint32_t reads = 0;  // per pass
        uint64_t quiet_until = 0;
        bool storeless = false;
    };
    struct Backoff {
        uint32_t head = 0xffffffff;
        uint32_t failures = 0;
        uint64_t retry_at = 0;
    };
    static constexpr size_t kHistory = 17;
    static constexpr size_t kMaxPeriod = 8;
    static constexpr size_t kMaxPassReads = 16;
    static constexpr size_t kMaxPassBlocks = 32;
    // A candidate whose head is not reached within this many instructions is dropped.
    static constexpr uint64_t kArmedFor = 1u << 16;
    static constexpr uint64_t kRest = 1024;

    void find_candidate(uint64_t count);
    bool reads_match() const;
    Backoff& backoff(uint32_t head);
    bool resting(uint32_t head, uint64_t count) const;
    void fail(uint64_t count);
    void remember(uint64_t quiet_until, bool storeless);
    void arm(uint32_t head, uint64_t count);

    State state_ = State::Watching;
    uint32_t head_ = 0xffffffff;
    uint64_t armed_until_ = 0;
    std::array<Seen, kHistory> seen_{};
    size_t seen_count_ = 0;  // entries in seen_ (newest at seen_count_ - 1 once full: a ring)
    size_t seen_next_ = 0;

    Registers regs_;
    uint64_t pass_start_ = 0;
    bool disturbed_ = false;
    bool confirmed_ = false;  // a pass of this loop has been confirmed since it was armed
    std::vector<Read> expected_;
    std::vector<Read> pass_reads_;
    std::vector<Block> blocks_;
    uint64_t pass_length_ = 0;
    std::array<Known, 4> known_{};
    bool from_memory_ = false;  // armed at a remembered head, with the last pass's reads
    size_t known_next_ = 0;
    std::array<Backoff, 8> backoffs_{};
    size_t backoff_next_ = 0;
};

}  // namespace emu
