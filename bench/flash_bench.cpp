// Flash driver on the simulated chip at 64 MHz: how much of the poll budgets a normal erase
// and a normal word program use, what a time-out costs in guest time, and how fast the host
// runs a 64 KB SectorProg.
#include <chrono>
#include <cstdio>
#include <vector>

#include "44blib.h"
#include "flash.h"
#include "host_board.h"

namespace {

size_t ReadsOf(const sim::Board& board, uint32_t addr) {
    size_t n = 0;
    for (const sim::Access& a : board.trace())
        if (!a.write && a.addr == addr)
            ++n;
    return n;
}

double GuestMs(korax_test::HostBoard& hb, const std::function<void()>& body) {
    const double start = hb.now_ms();
    hb.Run(body, 0, 600000);
    return hb.now_ms() - start;
}

}  // namespace

int main() {
    korax_test::HostBoard hb;
    hb.Run([] { ChangePllValue(56, 2, 1); });
    std::printf("MCLK %d Hz\n", MCLK);

    hb.board().set_trace(true);
    const double erase_ms = GuestMs(hb, [] { SectorErase(0x10000); });
    // A poll that sees the chip busy reads twice; the last one reads three times.
    std::printf("sector erase: %.2f ms guest (console line included), %zu polls of %u\n", erase_ms,
                (ReadsOf(hb.board(), 0x10000) - 1) / 2, SECTOR_ERASE_POLLS);
    hb.board().clear_trace();
    static U16 word = 0x1234;
    GuestMs(hb, [] { FlashProg(0x10000, &word, 1); });
    std::printf("word program: %zu polls of %u\n", (ReadsOf(hb.board(), 0x10000) - 1) / 2,
                WORD_PROG_POLLS);
    hb.board().set_trace(false);
    hb.TakeOutput();

    hb.board().flash().hang_next_operation();
    std::printf("erase time-out: %.2f ms guest\n", GuestMs(hb, [] { SectorErase(0x20000); }));
    hb.board().power_on_reset();
    hb.Run([] { ChangePllValue(56, 2, 1); });
    hb.board().flash().hang_next_operation();
    std::printf("program time-out: %.2f ms guest\n", GuestMs(hb, [] {
                    static U16 w = 0;
                    FlashProg(0x30000, &w, 1);
                }));
    hb.board().power_on_reset();
    hb.Run([] { ChangePllValue(56, 2, 1); });

    static std::vector<U16> data(0x8000, 0x5a5a);
    const auto t0 = std::chrono::steady_clock::now();
    const double prog_ms = GuestMs(hb, [] { SectorProg(0x40000, data.data(), 0x10000); });
    const auto t1 = std::chrono::steady_clock::now();
    std::printf("SectorProg 64 KB: %.1f ms guest, %.1f ms host\n", prog_ms,
                std::chrono::duration<double, std::milli>(t1 - t0).count());
    return 0;
}
