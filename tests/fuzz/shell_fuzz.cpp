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
// command keeps its data; prog of its data only word 0, when it redirects it (the data are
// handed out whole to be read, and must be unchanged at the end). Nothing reaches the
// monitor's own memory at the top of SDRAM, which also compares equal in one memcmp with what
// it held before.
//
// Per erase and program the flash chip starts (the chip model reports each): the command line
// being run must have had its own question answered with y (senv asks none), and the sector
// or word must be one the command works on; no command erases the whole chip. When a command
// that worked on the flash has finished (its prompt is back), the flash holds what it should:
// prog and copy their data at the target, the rest of the sectors erased, the entry branch for
// the data's first word at BIOS_LOAD and the rest of that sector as it was; backup the first
// 60 KB at BIOS_BASE but the kept record and branch; senv its sector but the record unchanged.
// A command that the input's end cut short is not judged by its contents: the chip leaves the
// operation it was cut in undefined.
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
constexpr uint32_t kBackupLen = 0xF000;  // what backup copies to BIOS_BASE

// The command line being run, and what the oracle noted of it.
struct Command {
    unsigned number = 0;  // as ConsoleRows counts them; 0: none yet
    std::string line;
    std::vector<std::string> argv;
    size_t start = 0;  // console offset of its own output
    std::vector<korax_fuzz::Range> ranges;
    korax_fuzz::FlashWork work;
    korax_fuzz::ProgPlan plan;
    bool is_move = false;
    std::string name;                     // of its row in the command table
    bool worked = false;                  // the chip started an erase or program for it
    std::vector<uint8_t> flash_at_start;  // before its first operation
    bool handed_out = false;              // prog's data were handed out to be read
    std::vector<uint8_t> data;            // prog's data as they were when the flash work began
    uint32_t first_word = 0;              // the data's first word before the command ran
};

struct State {
    korax_fuzz::Rig rig{kMonitor, "SHELL_FUZZ_TRACE"};
    sim::Board& board = rig.board();
    std::vector<uint8_t> flash_before;
    bool flash_stored = false;
    korax_fuzz::ConsoleRows rows;
    Command command;
    bool driver_failed = false;  // a flash command of this input printed "failed"
};

State* g;

[[noreturn]] void Refuse(const char* what, uint32_t addr, uint32_t len) {
    if (g->rig.trace())
        fprintf(stderr, "console: %s\n", g->board.uart(0).output().c_str());
    fprintf(stderr, "%s: %u bytes at 0x%08x (command line \"%s\")\n", what, len, addr,
            g->command.line.c_str());
    abort();
}

uint32_t Word(const uint8_t* p) {
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
}

// The first byte of [at, at + len) where `now` differs from `want`, reported as a refusal.
void ExpectBytes(const char* what, uint32_t at, const uint8_t* now, const uint8_t* want,
                 uint32_t len) {
    for (uint32_t i = 0; i < len; ++i) {
        if (now[i] != want[i]) {
            fprintf(stderr, "0x%08x: 0x%02x, expected 0x%02x\n", at + i, now[i], want[i]);
            Refuse(what, at + i, 1);
        }
    }
}

void ExpectErased(const char* what, uint32_t from, uint32_t to) {
    const uint8_t* flash = g->board.flash().data();
    for (uint32_t at = from; at < to; ++at) {
        if (flash[at] != 0xff) {
            fprintf(stderr, "0x%08x: 0x%02x, expected 0xff\n", at, flash[at]);
            Refuse(what, at, 1);
        }
    }
}

// prog (or copy) has finished: the data at the target, the rest of its sectors erased, the
// entry branch, and its data in SDRAM as they were handed out.
void CheckProgLeft(const Command& c) {
    const korax_fuzz::ProgPlan& p = c.plan;
    const uint8_t* flash = g->board.flash().data();
    const uint32_t first = FlashSector(p.target);
    const uint32_t end = std::min<uint32_t>(p.target + p.size, kFlashSize);
    const uint32_t last =
        std::min<uint32_t>((end + SECTOR_SIZE - 1) & ~(SECTOR_SIZE - 1), kFlashSize);
    const bool entry_apart = !p.redirect || last <= kEnvSector;
    if (!c.handed_out)
        Refuse("prog's data were never read", p.src, p.size);
    std::vector<uint8_t> want = c.data;
    // Data that run over the entry branch's word: the branch is stored there afterwards.
    if (p.redirect && uint64_t{p.target} + want.size() >= BIOS_LOAD + 4)
        memcpy(&want[BIOS_LOAD - p.target], flash + BIOS_LOAD, 4);
    ExpectBytes("the flash does not hold the data", p.target, flash + p.target, want.data(),
                end - p.target);
    if (entry_apart) {
        ExpectErased("a programmed sector is not erased around the data", first, p.target);
        ExpectErased("a programmed sector is not erased around the data", end, last);
    }
    // The entry branch's sector is put together behind the download area's copy of the data.
    const uint64_t scratch =
        DFT_DOWNLOAD_ADDR + ((p.size - 1) / SECTOR_SIZE + 1) * uint64_t{SECTOR_SIZE};
    const bool scratch_apart =
        !p.redirect || scratch >= uint64_t{p.src} + p.size || scratch + SECTOR_SIZE <= p.src;
    if (scratch_apart)
        ExpectBytes("prog changed its data in SDRAM", p.src, g->board.sdram(p.src, p.size),
                    c.data.data(), p.size);
    if (!p.redirect || !entry_apart)
        return;
    if (Word(flash) != 0xEA07BFFEu)
        Refuse("word 0 of the flash is not the whole redirection", 0, 4);
    std::vector<uint8_t> sector(c.flash_at_start.begin() + kEnvSector,
                                c.flash_at_start.begin() + kEnvSector + SECTOR_SIZE);
    const uint32_t branch = korax_fuzz::ExpectedEntryBranch(c.first_word);
    memcpy(sector.data() + (BIOS_LOAD - kEnvSector), &branch, 4);
    ExpectBytes("the entry branch's sector", kEnvSector, flash + kEnvSector, sector.data(),
                SECTOR_SIZE);
}

// What the command printed up to its prompt.
std::string CommandOutput(const Command& c) {
    const std::string& out = g->board.uart(0).output();
    const size_t end = out.find("\\>", c.start);
    return out.substr(c.start, end == std::string::npos ? std::string::npos : end - c.start);
}

// A command that worked on the flash has finished: the flash holds what it should. Not once the
// driver said an erase or program failed in this input: at a clock above the boot clock its poll
// budgets may run out before the chip is done, and what the chip does then is not the command's.
void CheckCommandLeft(const Command& c) {
    if (CommandOutput(c).find("failed") != std::string::npos)
        g->driver_failed = true;
    if (!c.worked || c.is_move || g->driver_failed)
        return;
    const uint8_t* flash = g->board.flash().data();
    const uint8_t* before = c.flash_at_start.data();
    if (c.plan.valid) {
        CheckProgLeft(c);
    } else if (c.name == "backup") {
        // The copy of the first 60 KB, but the record and the entry branch stay.
        std::vector<uint8_t> want(before, before + kBackupLen);
        memcpy(want.data() + (kEnvRecord - BIOS_BASE), before + kEnvRecord,
               BIOS_LOAD + 4 - kEnvRecord);
        ExpectBytes("backup's copy", BIOS_BASE, flash + BIOS_BASE, want.data(), kBackupLen);
    } else if (c.name == "senv") {
        ExpectBytes("senv's sector outside the record", kEnvSector, flash + kEnvSector,
                    before + kEnvSector, kEnvRecord - kEnvSector);
        const uint32_t end = kEnvRecord + kEnvRecordLen;
        ExpectBytes("senv's sector outside the record", end, flash + end, before + end,
                    kEnvSector + SECTOR_SIZE - end);
    }
}

// The console read up to now; a new command line there ends the one before (it came back to
// its prompt) and starts what the oracle notes of the new one.
void FollowConsole() {
    g->rows.Feed(g->board.uart(0).output());
    if (g->rows.commands() == g->command.number)
        return;
    CheckCommandLeft(g->command);
    Command& c = g->command;
    c = Command{};
    c.number = g->rows.commands();
    c.line = g->rows.line();
    c.argv = g->rows.command();
    c.start = g->rows.command_start();
    c.ranges = korax_fuzz::AllowedStores(c.argv, download_len);
    c.work = korax_fuzz::AllowedFlashWork(c.argv, download_len);
    c.plan = korax_fuzz::ProgPlanOf(c.argv, download_len);
    c.is_move = korax_fuzz::IsMove(c.argv);
    c.name = korax_fuzz::CommandName(c.argv);
    // Its first store has not happened yet: copy's data come from the flash, prog's are in
    // SDRAM as typed.
    const uint32_t from = c.name == "copy" ? korax_fuzz::HexWord(c.argv, 1) : c.plan.src;
    if (c.name == "copy" && from <= kFlashSize - 4)
        c.first_word = Word(g->board.flash().data() + from);
    else if (c.plan.valid && g->board.sdram(from, 4))
        c.first_word = Word(g->board.sdram(from, 4));
}

bool Confirmed(const Command& c) {
    const std::string& out = g->board.uart(0).output();
    return out.find("[y/n]y", c.start) != std::string::npos ||
           out.find("[y/n]Y", c.start) != std::string::npos;
}

// The chip starts an erase or program (before it changes anything).
void CheckOperation(const sim::FlashOperation& op) {
    FollowConsole();
    Command& c = g->command;
    g->flash_stored = true;
    if (c.is_move)
        return;  // move's words reach the chip as command cycles: anything may start
    if (op.kind == sim::FlashOperation::Kind::kChipErase)
        Refuse("the whole chip erased", op.first, op.bytes);
    if (c.work.asks && !Confirmed(c))
        Refuse("flash work without a y to the command's question", op.first, op.bytes);
    const bool erase = op.kind == sim::FlashOperation::Kind::kSectorErase;
    if (!korax_fuzz::Inside(erase ? c.work.erase : c.work.program, op.first, op.bytes))
        Refuse(erase ? "an erase the command does not do" : "a program the command does not do",
               op.first, op.bytes);
    if (!c.worked) {
        c.worked = true;
        c.flash_at_start.assign(g->board.flash().data(), g->board.flash().data() + kFlashSize);
        if (c.plan.valid && g->board.sdram(c.plan.src, c.plan.size)) {
            const uint8_t* d = g->board.sdram(c.plan.src, c.plan.size);
            c.data.assign(d, d + c.plan.size);
        }
    }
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
    // The command line is on the console up to its CR before the command runs.
    FollowConsole();
    Command& c = g->command;
    // prog hands its data out whole to the driver, which only reads them (from anywhere in
    // SDRAM, the monitor's own memory too): they are checked unchanged when prog is done, and
    // the monitor's memory at the end of the input.
    if (c.plan.valid && addr == c.plan.src && len == c.plan.size && in_sdram) {
        c.handed_out = true;
        if (addr + static_cast<uint64_t>(len) <= kMonitor)
            g->rig.NoteStored(addr, len);  // copy's flash read lands there first
        return;
    }
    if (in_sdram && addr + static_cast<uint64_t>(len) > kMonitor)
        Refuse("store into the monitor's own memory", addr, len);
    if (!korax_fuzz::Inside(c.ranges, addr, len))
        Refuse("store outside what the command names", addr, len);
    if (in_flash)
        g->flash_stored = true;
    else
        g->rig.NoteStored(addr, len);
}

// A flash as a board in service has it: words that look like code at 0 behind a branch, a
// resident copy at the top (beginning with a branch, as the monitor does) with its entry branch.
void FillFlash(uint8_t* f) {
    memset(f, 0xff, kFlashSize);
    for (uint32_t i = 0; i < 0x4000; ++i) f[i] = static_cast<uint8_t>(i * 13 + 5);
    const uint32_t redirect = 0xEA07BFFEu;
    memcpy(f, &redirect, 4);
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
    g->command = Command{};
    g->driver_failed = false;
}

void CheckAndRestore(const std::string& output) {
    sim::Board& b = g->board;
    if (!g->rig.MonitorIntact())
        Refuse("the monitor's memory changed", kMonitor,
               sim::Board::kSdramBase + sim::Board::kSdramSize - kMonitor);
    // The last command is judged by what it left only when it finished before the input did.
    FollowConsole();
    if (output.find("\\>", g->command.start) != std::string::npos) {
        b.flash().sync();
        CheckCommandLeft(g->command);
    }
    // Power off before the flash is put back: an operation the end of the input cut short
    // leaves its cells undefined.
    b.flash().power_cycle();
    if (g->flash_stored)
        memcpy(b.flash().data(), g->flash_before.data(), kFlashSize);
    g->flash_stored = false;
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
    b.flash().set_operation_listener(CheckOperation);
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
