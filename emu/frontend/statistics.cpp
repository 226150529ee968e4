// What --stats and Ctrl-A s print, and the counts of engine runs behind it.
#include <cstdio>

#include "frontend/front_end.h"
#include "chardev/notes.h"

namespace emu {

void FrontEnd::print_stats(double host_s) {
    const auto& s = m_.stats();
    const double guest_s = static_cast<double>(m_.now_ps()) / sim::kPsPerSecond;
    std::fprintf(
        stderr,
        "korax-emu: guest instructions %llu, guest time %.3f s, host time %.3f s, "
        "%.1f MIPS%s"
        "korax-emu: register reads %llu, writes %llu, flash stores %llu, IRQs "
        "%llu, exceptions %llu, resets %llu%s"
        "korax-emu: waiting loops skipped %llu times, %llu instructions (%llu skips in "
        "polls waiting for the host)%s"
        "korax-emu: engine runs %llu (%.2f per received frame up to the board's answer, "
        "%.2f per programmed flash word), flash bank to device space %llu times (%llu "
        "back for code in it), flash reads through the chip %llu%s",
        static_cast<unsigned long long>(m_.instructions()), guest_s, host_s,
        host_s > 0 ? static_cast<double>(m_.instructions()) / host_s / 1e6 : 0.0, LineEnd(),
        static_cast<unsigned long long>(s.mmio_reads),
        static_cast<unsigned long long>(s.mmio_writes),
        static_cast<unsigned long long>(s.flash_stores), static_cast<unsigned long long>(s.irqs),
        static_cast<unsigned long long>(s.exceptions), static_cast<unsigned long long>(s.resets),
        LineEnd(), static_cast<unsigned long long>(s.skips),
        static_cast<unsigned long long>(s.skipped_instructions),
        static_cast<unsigned long long>(s.host_waits), LineEnd(),
        static_cast<unsigned long long>(s.engine_runs),
        frames_answered_ ? static_cast<double>(frame_runs_) / frames_answered_ : 0.0,
        flash_words_ ? static_cast<double>(flash_runs_) / flash_words_ : 0.0,
        static_cast<unsigned long long>(s.bank_switches),
        static_cast<unsigned long long>(s.bank_fetch_returns),
        static_cast<unsigned long long>(s.flash_watched_reads), LineEnd());
}

// A write cycle on the flash bus: the unlock cycles and 0xa0 start a word's programming.
void FrontEnd::count_flash_cycle(uint16_t value) {
    const bool program = (value & 0xff) == 0xa0 && unlock_ == 2;
    unlock_ = (value & 0xff) == 0xaa ? 1 : (value & 0xff) == 0x55 && unlock_ == 1 ? 2 : 0;
    if (program)
        ++programmed_words_;
}

// Engine runs from each frame the board received to its next frame (its answer), and in
// the runs that programmed words into the flash, for --stats.
void FrontEnd::count_engine_runs() {
    const MachineStatsSnapshot now{m_.stats().engine_runs, programmed_words_,
                                   net_ ? net_->frames_to_board() : 0,
                                   net_ ? net_->board_frames() : 0};
    if (now.words != last_.words) {
        flash_runs_ += now.runs - last_.runs;
        flash_words_ += now.words - last_.words;
    }
    if (now.sent != last_.sent && frame_in_runs_ != ~0ull) {
        frame_runs_ += now.runs - frame_in_runs_;
        ++frames_answered_;
        frame_in_runs_ = ~0ull;
    }
    if (now.received != last_.received)
        frame_in_runs_ = now.runs;  // given to the board at the end of this run
    last_ = now;
}

}  // namespace emu
