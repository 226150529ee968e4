// Key streams typed into the monitor's shell loop: the line editor, escape sequences, history,
// the parser, every command's argument handling and the y/n questions, with the answers
// coming from the input itself (so prog, copy, backup and senv really program the flash).
//
// Input: a setup byte, then the bytes typed on the console. Setup bit 0: a started program
// returns to the monitor at once; otherwise starting one ends the input (it would never come
// back). Every input runs for at most kGuestMs of guest time and ends once the console has
// been polled with nothing left to read.
//
// Oracle, per store the monitor makes into the flash or SDRAM: the command line being run
// (read back from the console as a terminal shows it) names what it may touch. prog and copy
// the flash sectors of their target range (and the entry branch's sector for a target of 0),
// backup the resident copy, senv the environment sector, each with the flash's command
// addresses; move what it names; the load commands the download area; scratch SDRAM where the
// command keeps its data. Nothing reaches the monitor's own memory at the top of SDRAM, which
// also compares equal in one memcmp with what it held before; the flash changes only when the
// input confirmed a flash command with y, or in the environment record (senv asks nothing).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "44b.h"
#include "44blib.h"
#include "bal_host.h"
#include "flash.h"
#include "fuzz_support.h"
#include "main.h"
#include "option.h"
#include "shell.h"
#include "shell_oracle.h"
#include "sim/board.h"
#include "tftp.h"

namespace {

constexpr uint32_t kSdram = 0x0c000000;
constexpr uint32_t kMonitor = DOWNLOAD_AREA_END;
constexpr uint32_t kFlashSize = __ROM_SIZE;
constexpr uint64_t kGuestMs = 300;
constexpr uint32_t kEnvSector = FlashSector(BIOS_LOAD);  // the entry branch and the record
constexpr uint32_t kEnvRecord = kEnvSector + ENV_ADD;    // seven words
constexpr uint32_t kEnvRecordLen = 7 * 4;

struct State {
    korax_fuzz::Rig rig{kMonitor, "SHELL_FUZZ_TRACE"};
    sim::Board& board = rig.board();
    std::vector<uint8_t> flash_before;
    bool flash_stored = false;
    bool flash_by_move = false;  // raw words stored into the flash bank (see CheckStore)
    korax_fuzz::ConsoleRows rows;
    unsigned ranges_for = 0;  // the command line the ranges below were made for
    std::vector<korax_fuzz::Range> ranges;
    bool command_is_move = false;
};

State* g;

[[noreturn]] void Refuse(const char* what, uint32_t addr, uint32_t len) {
    fprintf(stderr, "%s: %u bytes at 0x%08x (command line \"%s\")\n", what, len, addr,
            g->rows.line().c_str());
    abort();
}

void CheckStore(uint32_t addr, uint32_t len) {
    const bool in_flash = addr < kFlashSize;
    const bool in_sdram = addr >= kSdram && addr < kSdram + sim::Board::kSdramSize;
    // The poll budgets of the flash driver hold at the boot clock; at another one a budget may
    // run out before the chip is done, which skipped waits would hide.
    if (addr == rPLLCON)
        bal_host::SetPollSkip(false);
    if (!in_flash && !in_sdram)
        return;  // registers, the controller, unmapped banks
    if (in_sdram && addr + static_cast<uint64_t>(len) > kMonitor)
        Refuse("store into the monitor's own memory", addr, len);
    // The command line is on the console up to its CR before the command runs.
    g->rows.Feed(g->board.uart(0).output());
    if (g->rows.commands() != g->ranges_for) {
        g->ranges_for = g->rows.commands();
        g->ranges = korax_fuzz::AllowedStores(g->rows.command(), download_len);
        g->command_is_move = korax_fuzz::IsMove(g->rows.command());
    }
    if (!korax_fuzz::Inside(g->ranges, addr, len))
        Refuse("store outside what the command names", addr, len);
    // move takes any destination; its words written into the flash bank reach the chip as
    // command cycles, which may program or erase anything.
    if (in_flash && g->command_is_move)
        g->flash_by_move = true;
    if (in_flash)
        g->flash_stored = true;
    else
        g->rig.NoteStored(addr, len);
}

// A flash as a board in service has it: words that look like code at 0, a resident copy at
// the top with its entry branch.
void FillFlash(uint8_t* f) {
    memset(f, 0xff, kFlashSize);
    for (uint32_t i = 0; i < 0x4000; ++i) f[i] = static_cast<uint8_t>(i * 13 + 5);
    memcpy(f + BIOS_BASE, f, 0x4000);
    const uint32_t branch = 0xEAF80801u;
    memcpy(f + BIOS_LOAD, &branch, 4);
}

void Setup() {
    g = new State;  // lives for the whole run
    FillFlash(g->board.flash().data());
    g->flash_before.assign(g->board.flash().data(), g->board.flash().data() + kFlashSize);
    g->rig.CalibrateDelay();
}

// The monitor's settings and the console as the boot sequence leaves them, but at 2 Mbaud. The
// delay loop stays as Setup calibrated it (nothing but the boot sequence calibrates it again).
void StartInput() {
    sim::Board& b = g->board;
    g->rig.Attach();
    NodeInit();
    SERIAL_BAUD = 115200;
    MCLK_M = PLL_M;
    MCLK_P = PLL_P;
    MCLK_S = PLL_S;
    download_addr = download_begin = download_end = download_len = 0;
    ChangePllValue(PLL_M, PLL_P, PLL_S);
    // Nothing typed by the last input is left over; a fast line keeps runs short.
    b.uart(0).reset();
    Uart_Init(0, 2000000);
    b.uart(0).clear_output();
    g->rows.Reset();
    g->ranges_for = 0;
    g->ranges.clear();
    g->command_is_move = false;
}

void CheckAndRestore(const std::string& output) {
    sim::Board& b = g->board;
    if (!g->rig.MonitorIntact())
        Refuse("the monitor's memory changed", kMonitor,
               sim::Board::kSdramBase + sim::Board::kSdramSize - kMonitor);
    uint8_t* flash = b.flash().data();
    if (g->flash_stored && memcmp(flash, g->flash_before.data(), kFlashSize) != 0) {
        // Without a y only senv writes, and it changes nothing but the record.
        const bool confirmed = output.find("[y/n]y") != std::string::npos ||
                               output.find("[y/n]Y") != std::string::npos;
        const uint8_t* before = g->flash_before.data();
        const uint32_t end = kEnvRecord + kEnvRecordLen;
        if (!confirmed && !g->flash_by_move &&
            (memcmp(flash, before, kEnvRecord) != 0 ||
             memcmp(flash + end, before + end, kFlashSize - end) != 0)) {
            uint32_t at = 0;
            while (flash[at] == before[at] || (at >= kEnvRecord && at < end)) ++at;
            fprintf(stderr, "flash 0x%06x: 0x%02x, was 0x%02x\n", at, flash[at], before[at]);
            Refuse("the flash changed without a confirmation", at, 1);
        }
    }
    // Power off before the flash is put back: an operation the end of the input cut short
    // leaves its cells undefined.
    b.flash().power_cycle();
    if (g->flash_stored)
        memcpy(flash, g->flash_before.data(), kFlashSize);
    g->flash_stored = false;
    g->flash_by_move = false;
    g->rig.ClearStored();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!g)
        Setup();
    if (size == 0)
        return 0;
    const bool programs_return = data[0] & 1;
    StartInput();
    sim::Board& b = g->board;
    b.uart(0).type(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    bal_host::SetCallHook([programs_return](uint32_t) {
        if (!programs_return)
            throw bal_host::Halt{"a started program that never returns"};
    });
    bal_host::SetStoreHook(CheckStore);
    bal_host::SetLimits({b.clock().now_ps() + kGuestMs * sim::kPsPerMs, 3000});
    std::string why;
    bal_host::BoardTouched();
    try {
        ShellIn();
    } catch (const bal_host::Halt& halt) {
        why = halt.reason;
    }
    bal_host::SetLimits({});
    b.sync();
    const std::string output = b.uart(0).output();
    if (g->rig.trace())
        fprintf(stderr, "ended: %s (%llu polls skipped)\nconsole: %s\n", why.c_str(),
                static_cast<unsigned long long>(bal_host::SkippedPolls()), output.c_str());
    CheckAndRestore(output);
    return 0;
}
