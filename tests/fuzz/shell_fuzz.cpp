// Key streams typed into the monitor's shell loop: the line editor, escape sequences, history,
// the parser, every command's argument handling and the y/n questions, with the answers
// coming from the input itself (so prog, copy, backup and senv really program the flash).
//
// Input: a setup byte, then the bytes typed on the console. Setup bit 0: a started program
// returns to the monitor at once; otherwise starting one ends the input (it would never come
// back). Every input runs for at most kGuestMs of guest time and ends once the console has
// been polled with nothing left to read.
//
// Oracle: no store of the monitor reaches its own memory at the top of SDRAM (image, stacks,
// handler table), which also compares equal in one memcmp with what it held before; the flash
// changes only when the input confirmed a flash command with y, or in the environment record
// (senv asks nothing).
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
#include "main.h"
#include "option.h"
#include "shell.h"
#include "sim/board.h"
#include "tftp.h"

namespace {

constexpr uint32_t kSdram = 0x0c000000;
constexpr uint32_t kMonitor = DOWNLOAD_AREA_END;
constexpr uint32_t kMonitorLen = kSdram + 0x00800000 - kMonitor;
constexpr uint32_t kFlashSize = 0x200000;
constexpr uint64_t kGuestMs = 300;
constexpr uint32_t kEnvRecord = 0x1fd000 + ENV_ADD;  // seven words in the entry branch's sector
constexpr uint32_t kEnvRecordLen = 7 * 4;

struct State {
    sim::Board board;
    std::vector<uint8_t> monitor_before;
    std::vector<uint8_t> flash_before;
    bool flash_stored = false;
    uint32_t dirty_lo = UINT32_MAX, dirty_hi = 0;
    bool trace = false;
};

State* g;

[[noreturn]] void Refuse(const char* what, uint32_t addr, uint32_t len) {
    fprintf(stderr, "%s: %u bytes at 0x%08x\n", what, len, addr);
    abort();
}

void CheckStore(uint32_t addr, uint32_t len) {
    if (addr < kFlashSize) {
        g->flash_stored = true;
        return;
    }
    if (addr < kSdram || addr >= kSdram + sim::Board::kSdramSize)
        return;  // registers, the controller, unmapped banks: commands like move may
    if (addr + static_cast<uint64_t>(len) > kMonitor)
        Refuse("store into the monitor's own memory", addr, len);
    g->dirty_lo = std::min(g->dirty_lo, addr);
    g->dirty_hi = std::max(g->dirty_hi, addr + len);
}

// A flash as a board in service has it: words that look like code at 0, a resident copy at
// the top with its entry branch.
void FillFlash(uint8_t* f) {
    memset(f, 0xff, kFlashSize);
    for (uint32_t i = 0; i < 0x4000; ++i) f[i] = static_cast<uint8_t>(i * 13 + 5);
    memcpy(f + 0x1f0000, f, 0x4000);
    const uint32_t branch = 0xEAF80801u;
    memcpy(f + 0x1fdffc, &branch, 4);
}

void Setup() {
    g = new State;  // lives for the whole run
    bal_host::Attach(&g->board);
    uint8_t* mon = g->board.sdram(kMonitor, kMonitorLen);
    for (uint32_t i = 0; i < kMonitorLen; ++i) mon[i] = static_cast<uint8_t>(i * 29 + 7);
    g->monitor_before.assign(mon, mon + kMonitorLen);
    FillFlash(g->board.flash().data());
    g->flash_before.assign(g->board.flash().data(), g->board.flash().data() + kFlashSize);
    g->trace = getenv("SHELL_FUZZ_TRACE") != nullptr;
}

// The monitor's settings and the console as the boot sequence leaves them, but at 2 Mbaud; the
// delay loop is calibrated against a watchdog that says the loop is slow, so that delays cost
// little.
void StartInput() {
    sim::Board& b = g->board;
    bal_host::Attach(&b);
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
    b.override_read(rWTCNT, [] { return 0u; });
    Delay(0);
    b.clear_overrides();
    b.uart(0).clear_output();
}

void CheckAndRestore(const std::string& output) {
    sim::Board& b = g->board;
    if (memcmp(b.sdram(kMonitor, kMonitorLen), g->monitor_before.data(), kMonitorLen) != 0)
        Refuse("the monitor's memory changed", kMonitor, kMonitorLen);
    uint8_t* flash = b.flash().data();
    if (g->flash_stored && memcmp(flash, g->flash_before.data(), kFlashSize) != 0) {
        // Without a y only senv writes, and it changes nothing but the record.
        const bool confirmed = output.find("[y/n]y") != std::string::npos ||
                               output.find("[y/n]Y") != std::string::npos;
        const uint8_t* before = g->flash_before.data();
        const uint32_t end = kEnvRecord + kEnvRecordLen;
        if (!confirmed && (memcmp(flash, before, kEnvRecord) != 0 ||
                           memcmp(flash + end, before + end, kFlashSize - end) != 0))
            Refuse("the flash changed without a confirmation", 0, kFlashSize);
        memcpy(flash, before, kFlashSize);
    }
    b.flash().power_cycle();
    g->flash_stored = false;
    if (g->dirty_hi > g->dirty_lo)
        memset(b.sdram(g->dirty_lo, g->dirty_hi - g->dirty_lo), 0, g->dirty_hi - g->dirty_lo);
    g->dirty_lo = UINT32_MAX;
    g->dirty_hi = 0;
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
    try {
        ShellIn();
    } catch (const bal_host::Halt& halt) {
        why = halt.reason;
    }
    bal_host::SetLimits({});
    b.sync();
    const std::string output = b.uart(0).output();
    if (g->trace)
        fprintf(stderr, "ended: %s\nconsole: %s\n", why.c_str(), output.c_str());
    CheckAndRestore(output);
    return 0;
}
