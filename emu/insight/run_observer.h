// What an observer of a run hears from the machine: the blocks the processor ran (with the
// passes a fast-forward counted instead of running them), the part of a block a stop cut off,
// and the exceptions and interrupts the machine entered. Coverage and the profile are built
// from these alone, so the engine needs no knowledge of either.
#pragma once
#include <cstdint>
#include <vector>

namespace insight {

enum class Entry { Reset, Undefined, SoftwareInterrupt, PrefetchAbort, DataAbort, Irq, Fiq };

class RunObserver {
   public:
    virtual ~RunObserver() = default;
    // The block [addr, addr + size) of `insns` instructions ran `times` times in a row (more
    // than once: passes of a waiting loop that were counted, not run). The blocks of a skipped
    // pass arrive in the order the pass ran them, each with the number of passes.
    virtual void on_block(uint32_t addr, uint32_t size, uint32_t insns, uint64_t times) = 0;
    // The last block stopped before its instruction at `addr`: [addr, addr + size), `insns`
    // instructions, did not run.
    virtual void on_block_cut(uint32_t addr, uint32_t size, uint32_t insns) = 0;
    // The processor entered an exception or interrupt; the interrupted code goes on at
    // `resume` when the handler returns.
    virtual void on_entry(Entry entry, uint32_t resume) = 0;
};

// Several observers hearing the same run.
class ObserverList final : public RunObserver {
   public:
    void add(RunObserver* observer) { observers_.push_back(observer); }
    bool empty() const { return observers_.empty(); }
    void on_block(uint32_t addr, uint32_t size, uint32_t insns, uint64_t times) override {
        for (RunObserver* o : observers_) o->on_block(addr, size, insns, times);
    }
    void on_block_cut(uint32_t addr, uint32_t size, uint32_t insns) override {
        for (RunObserver* o : observers_) o->on_block_cut(addr, size, insns);
    }
    void on_entry(Entry entry, uint32_t resume) override {
        for (RunObserver* o : observers_) o->on_entry(entry, resume);
    }

   private:
    std::vector<RunObserver*> observers_;
};

}  // namespace insight
