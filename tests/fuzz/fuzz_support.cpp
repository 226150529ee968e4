/*
 * Keeps one simulated board usable over many fuzz inputs by restoring only what an input changed.
 * The constructor writes a pattern into the monitor's memory and keeps a copy, which MonitorIntact
 * compares. NoteStored collects the pages an input touched, and ClearStored zeroes them and
 * empties the list. The free functions set the receive ring through the controller's registers and
 * memory.
 */
#include "fuzz_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "44b.h"
#include "44blib.h"
#include "bal_host.h"
#include "ne2000.h"

namespace korax_fuzz {

Rig::Rig(uint32_t monitor, const char* trace_var)
    : monitor_(monitor), trace_(getenv(trace_var) != nullptr) {
    const uint32_t len = sim::Board::kSdramBase + sim::Board::kSdramSize - monitor;
    uint8_t* mon = board_.sdram(monitor, len);
    // The factor is odd, so all 256 byte values occur before the pattern repeats: 7, 36, 65 and so
    // on.
    for (uint32_t i = 0; i < len; ++i) mon[i] = static_cast<uint8_t>(i * 29 + 7);
    monitor_before_.assign(mon, mon + len);
    page_stored_.assign(sim::Board::kSdramSize >> kPageShift, 0);
    Attach();
}

void Rig::Attach() {
    bal_host::Attach(&board_);
    bal_host::SetPollSkip(true);
}

void Rig::ConsoleAlwaysReady() {
    bal_host::SetConsoleMuted(true);
}

void Rig::CalibrateDelay() {
    board_.override_read(rWTCNT, [] { return 0u; });
    Delay(0);
    board_.clear_overrides();
}

void Rig::NoteStored(uint32_t addr, uint32_t len) {
    // A length of 0 would put the last byte before the first.
    if (!len || !board_.sdram(addr, len))
        return;
    const uint32_t first = (addr - sim::Board::kSdramBase) >> kPageShift;
    const uint32_t last = (addr - sim::Board::kSdramBase + len - 1) >> kPageShift;
    for (uint32_t page = first; page <= last; ++page) {
        // The flag keeps a page from entering the list twice.
        if (!page_stored_[page]) {
            page_stored_[page] = 1;
            stored_pages_.push_back(page);
        }
    }
}

void Rig::ClearStored() {
    for (const uint32_t page : stored_pages_) {
        const uint32_t addr = sim::Board::kSdramBase + (page << kPageShift);
        page_stored_[page] = 0;
        // Pages of the monitor are only unmarked, as zeroing them would destroy the pattern; a
        // page that straddles the border is cleared up to it.
        if (addr >= monitor_)
            continue;
        const uint32_t len = std::min<uint32_t>(1u << kPageShift, monitor_ - addr);
        memset(board_.sdram(addr, len), 0, len);
    }
    stored_pages_.clear();
}

bool Rig::MonitorIntact() {
    const uint8_t* mon = board_.sdram(monitor_, static_cast<uint32_t>(monitor_before_.size()));
    return memcmp(mon, monitor_before_.data(), monitor_before_.size()) == 0;
}

// The ring counts as empty when BNRY is one page behind CURR, wrapping to the last page when CURR
// is the first.
void EmptyRing(sim::Board& board) {
    uint8_t bnry = static_cast<uint8_t>(board.nic().curr() - 1);
    if (bnry < RX_START_PG)
        bnry = RX_STOP_PG - 1;
    board.write(EN_BNRY, 1, bnry);
    board.write(EN_ISR, 1, 0xff);
}

void PlantInRing(sim::Board& board, const std::vector<uint8_t>& rec) {
    sim::Ne2000& nic = board.nic();
    uint8_t page = static_cast<uint8_t>(nic.bnry() + 1);
    if (page >= RX_STOP_PG || page < RX_START_PG)
        page = RX_START_PG;
    nic.poke(static_cast<uint32_t>(page) << 8, rec);
    // One page plus one for each full 256 bytes: 300 bytes at page 0x46 give CURR 0x48.
    uint8_t curr = static_cast<uint8_t>(page + 1 + rec.size() / 256);
    if (curr >= RX_STOP_PG)
        curr = RX_START_PG + 1;
    // CURR is in register page 1, so the command register selects that page first and page 0 again
    // before ISR is written.
    board.write(EN_CR, 1, 0x62);
    board.write(EN_CURR, 1, curr);
    board.write(EN_CR, 1, 0x22);
    board.write(EN_ISR, 1, 0);
}

}  // namespace korax_fuzz
