// The engine's debugger support: breakpoints, watchpoints, single steps, and the tracing that
// keeps the pc exact while one of them is active.
#include "engine/unicorn_cpu.h"

#include <unicorn/unicorn.h>

#include <algorithm>

namespace emu {
namespace {

void TraceHook(uc_engine*, uint64_t addr, uint32_t, void* user) {
    static_cast<UnicornCpu*>(user)->on_trace(static_cast<uint32_t>(addr));
}

void WatchHook(uc_engine*, uc_mem_type type, uint64_t addr, int size, int64_t, void* user) {
    static_cast<UnicornCpu*>(user)->on_watch(type == UC_MEM_WRITE, addr, size);
}

}  // namespace

// A run that starts on a breakpoint executes that instruction; a step ends on its own.
void UnicornCpu::on_trace(uint32_t addr) {
    ++traced_in_run_;
    if (!stepping_) {
        if (!breakpoints_.empty() && breakpoints_.count(addr) &&
            !(addr == start_pc_ && traced_in_run_ == 1))
            stop_before(addr, StopReason::Breakpoint);
        return;
    }
    if (traced_in_run_ == 1) {
        ++instructions_;
        if (observer_)
            observer_->on_block(addr, block_count_ ? block_.size / block_count_ : 4, 1, 1);
        return;
    }
    reason_ = StopReason::Step;
    uc_emu_stop(uc_);
}

// Traced code keeps the pc exact, and a stop inside a memory hook starts the instruction again:
// the access has not happened when the debugger looks.
void UnicornCpu::on_watch(bool write, uint64_t addr, int size) {
    const uint32_t a = static_cast<uint32_t>(addr);
    const uint32_t pc = read_reg(UC_ARM_REG_PC);
    if (pc == start_pc_ && traced_in_run_ <= 1)
        return;  // the instruction that hit last time, resumed
    for (const Watch& w : watches_) {
        const bool kind = w.kind == WatchKind::Access || (w.kind == WatchKind::Write) == write;
        const uint64_t end = static_cast<uint64_t>(a) + static_cast<uint32_t>(size);
        if (!kind || a >= static_cast<uint64_t>(w.addr) + w.len || end <= w.addr)
            continue;
        hit_ = {std::max(a, w.addr), write ? WatchKind::Write : WatchKind::Read};
        if (w.kind == WatchKind::Access)
            hit_.kind = WatchKind::Access;
        // The store lands before the instruction starts again: what it replaces is put back.
        if (write && in_ram(a, static_cast<uint32_t>(size)) && size <= 8) {
            undo_.addr = a;
            undo_.size = static_cast<uint32_t>(size);
            undo_.valid = uc_mem_read(uc_, a, undo_.bytes, undo_.size) == UC_ERR_OK;
        }
        stop_before(pc, StopReason::Watchpoint);
        return;
    }
}

bool UnicornCpu::add_breakpoint(uint32_t addr) {
    breakpoints_.insert(addr & ~1u);
    return true;
}

void UnicornCpu::remove_breakpoint(uint32_t addr) {
    breakpoints_.erase(addr & ~1u);
}

bool UnicornCpu::add_watchpoint(uint32_t addr, uint32_t len, WatchKind kind) {
    if (len == 0 || static_cast<uint64_t>(addr) + len > 0x100000000ull)
        return false;
    Watch w{addr, len, kind, {0, 0}};
    // The engine matches a hook by the access's first byte: a word access starting up to three
    // bytes before the range reaches into it too.
    const uint64_t first = addr >= 3 ? addr - 3 : 0;
    const uint64_t last = static_cast<uint64_t>(addr) + len - 1;
    int n = 0;
    if (kind != WatchKind::Read) {
        uc_hook h;
        if (uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(WatchHook), this, first,
                        last) != UC_ERR_OK)
            return false;
        w.hooks[n++] = h;
    }
    if (kind != WatchKind::Write) {
        uc_hook h;
        if (uc_hook_add(uc_, &h, UC_HOOK_MEM_READ, reinterpret_cast<void*>(WatchHook), this, first,
                        last) != UC_ERR_OK) {
            if (n)
                uc_hook_del(uc_, w.hooks[0]);
            return false;
        }
        w.hooks[n++] = h;
    }
    watches_.push_back(w);
    flush_translations();
    return true;
}

void UnicornCpu::remove_watchpoint(uint32_t addr, uint32_t len, WatchKind kind) {
    for (auto it = watches_.begin(); it != watches_.end(); ++it) {
        if (it->addr != addr || it->len != len || it->kind != kind)
            continue;
        for (size_t h : it->hooks)
            if (h)
                uc_hook_del(uc_, h);
        watches_.erase(it);
        flush_translations();
        return;
    }
}

void UnicornCpu::set_tracing(bool on) {
    if (on == tracing_)
        return;
    if (on) {
        uc_hook h;
        if (uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(TraceHook), this, 1, 0) !=
            UC_ERR_OK)
            return;
        trace_hook_ = h;
    } else {
        uc_hook_del(uc_, trace_hook_);
    }
    tracing_ = on;
    flush_translations();
}

StopReason UnicornCpu::step() {
    stepping_ = true;
    last_was_step_ = true;
    set_tracing(true);
    const StopReason reason = execute();
    stepping_ = false;
    return reason == StopReason::Deadline ? StopReason::Step : reason;
}

}  // namespace emu
