/*
 * Rebuilds the command lines from the console's output bytes and works out from their words what
 * each command may store, erase and program. ConsoleRows plays the terminal, and its word list
 * goes into the functions below, which look the command up with the monitor's own GetCmdMatche and
 * CMD_INNER. The resulting ranges are half-open and held in 64 bits, and Inside tests a store or
 * flash operation against them. Apart from ConsoleRows nothing here keeps state, so the caller
 * must pass the download length that holds for the command.
 */
#include "shell_oracle.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "flash.h"
#include "option.h"
#include "shell.h"

namespace korax_fuzz {
namespace {

constexpr uint32_t kSdram = _RAM_STARTADDRESS;
constexpr uint32_t kMonitor = DOWNLOAD_AREA_END;
constexpr uint32_t kFlashSize = __ROM_SIZE;
constexpr uint32_t kEnvSector = FlashSector(BIOS_LOAD);  // the entry branch and the record
constexpr uint32_t kBackupLen = 0xF000;  // the resident copy below the entry branch's sector

// A missing argument counts as 0. This strtoul takes one argument, so it is not the C library's.
uint32_t Hex(const std::vector<std::string>& argv, size_t i) {
    return i < argv.size() ? strtoul(reinterpret_cast<const U8*>(argv[i].c_str())) : 0;
}

// The whole sectors a program of `len` bytes from flash address `addr` erases.
Range Sectors(uint64_t addr, uint64_t len) {
    // A length of 0 still covers one sector. The sum is made in 64 bits so that it cannot wrap
    // before it is cut to the flash size; a start beyond the flash gives a range that nothing fits
    // in.
    const uint64_t end = std::min<uint64_t>(addr + std::max<uint64_t>(len, 1), kFlashSize);
    return {FlashSector(static_cast<uint32_t>(addr)),
            (end + SECTOR_SIZE - 1) & ~uint64_t{SECTOR_SIZE - 1}};
}

// What prog does for a target `a1`, data at `a2` and `size` bytes: the sectors, the entry
// branch's sector when it redirects word 0, the data it may rewrite (word 0) and the scratch
// sector behind the data where it builds the entry branch's sector.
// The data themselves are only read (the rig accepts their hand-out, see shell_fuzz.cpp): of
// them prog may change word 0 alone, and only when it redirects it.
void ProgRanges(uint32_t a1, uint32_t a2, uint32_t size, bool redirect0, std::vector<Range>& r) {
    r.push_back(Sectors(a1, size));
    if (a1 == 0 && redirect0) {
        r.push_back({a2, uint64_t{a2} + 4});
        r.push_back({kEnvSector, kEnvSector + SECTOR_SIZE});
        // The first sector boundary behind the data, counted from DFT_DOWNLOAD_ADDR: SECTOR_SIZE
        // bytes give one sector, one byte more gives two. For size 0, size - 1 wraps and the range
        // ends up 4 GB higher, out of reach of a 32-bit address.
        const uint64_t scratch =
            DFT_DOWNLOAD_ADDR + ((size - 1) / SECTOR_SIZE + 1) * uint64_t{SECTOR_SIZE};
        r.push_back({scratch, scratch + SECTOR_SIZE});
    }
}

// Where the command line `argv` may store (flash or SDRAM; registers are free).
}  // namespace

// esc_ is 0 in plain text, 1 after ESC and 2 after ESC and '['. The byte that ends a sequence is
// swallowed even when it is no arrow key, so it never lands in the row.
void ConsoleRows::Byte(uint8_t c) {
    if (esc_ == 1) {
        esc_ = c == '[' ? 2 : 0;
        return;
    }
    if (esc_ == 2) {
        esc_ = 0;
        if (c == RIGHT_KEY)
            ++col_;
        else if (c == LEFT_KEY && col_ > 0)
            --col_;
        return;
    }
    if (c == ESC_KEY) {
        esc_ = 1;
    } else if (c == '\r') {
        // Must run while the row is still whole; the text goes only with the line feed.
        Ended();
        col_ = 0;
    } else if (c == '\n') {
        row_.clear();
        col_ = 0;
    } else if (c == '\b') {
        // Moves the cursor without erasing: "ab", backspace, blank, backspace leaves "a " in the
        // row.
        if (col_ > 0)
            --col_;
    } else if (c >= 0x20 && c < 0x7f) {
        // The right arrow can take the cursor past the text, so the gap is filled with blanks.
        if (row_.size() < col_ + 1)
            row_.resize(col_ + 1, ' ');
        row_[col_++] = static_cast<char>(c);
    }
}
// A row without a prompt, such as a command's own output, is no command line. An empty line at the
// prompt does count, with no words, and so ends the command before it.
void ConsoleRows::Ended() {
    const size_t prompt = row_.find("\\>");
    if (prompt == std::string::npos)
        return;
    line_ = row_.substr(prompt + 2);
    ++commands_;
    // The offset just behind the carriage return, where the command's own output begins.
    command_start_ = fed_ + 1;
    command_.clear();
    size_t at = 0;
    while ((at = line_.find_first_not_of(' ', at)) != std::string::npos) {
        // The last word has no blank behind it; min turns npos into the end of the line.
        const size_t end = std::min(line_.find(' ', at), line_.size());
        command_.push_back(line_.substr(at, end - at));
        at = end;
    }
}

std::vector<Range> AllowedStores(const std::vector<std::string>& argv, uint32_t download_len) {
    std::vector<Range> r;
    if (argv.empty())
        return r;
    const int row = GetCmdMatche(argv[0].c_str());
    // An empty or unknown command gets no ranges, so any store into flash or SDRAM on its behalf
    // is refused.
    if (row < 0)
        return r;
    const std::string name = CMD_INNER[row].cmd;
    const Range commands[] = {{CMD_ADDR0, CMD_ADDR0 + 2}, {CMD_ADDR1, CMD_ADDR1 + 2}};
    const Range scratch = {DFT_DOWNLOAD_ADDR, DFT_DOWNLOAD_ADDR + SECTOR_SIZE};
    const bool flash = name == "prog" || name == "copy" || name == "appprog" || name == "biosprg" ||
                       name == "backup" || name == "senv";
    if (flash)
        r.insert(r.end(), std::begin(commands), std::end(commands));
    if (name == "prog") {
        const bool no0 = argv.size() > 4 && argv[4].compare(0, 4, "-no0") == 0;
        ProgRanges(Hex(argv, 1), Hex(argv, 2), Hex(argv, 3), !no0, r);
    } else if (name == "copy") {
        const uint32_t size = Hex(argv, 3);
        r.push_back({DFT_DOWNLOAD_ADDR, uint64_t{DFT_DOWNLOAD_ADDR} + size});
        ProgRanges(Hex(argv, 2), DFT_DOWNLOAD_ADDR, size, true, r);
    } else if (name == "appprog" || name == "biosprg") {
        r.push_back({kSdram, kMonitor});
        ProgRanges(0, DFT_DOWNLOAD_ADDR, download_len, name == "appprog", r);
    } else if (name == "backup") {
        r.push_back({BIOS_BASE, BIOS_BASE + kBackupLen});
        r.push_back({DFT_DOWNLOAD_ADDR, DFT_DOWNLOAD_ADDR + kBackupLen});
    } else if (name == "senv") {
        r.push_back({kEnvSector, kEnvSector + SECTOR_SIZE});
        r.push_back(scratch);
    } else if (name == "lenv") {
        r.push_back(scratch);
    } else if (name == "move") {
        const uint64_t size = Hex(argv, 3);
        // Whole words are moved: a size of 5 allows 8 bytes, a size of 0 none.
        r.push_back({Hex(argv, 2), Hex(argv, 2) + (size + 3) / 4 * 4});
    } else if (name == "load" || name == "comload" || name == "netrun" || name == "comrun") {
        r.push_back({kSdram, kMonitor});
    }
    return r;
}

// One range must hold the whole access; two adjoining ranges do not add up. The 64-bit sum keeps
// an access at the top of the address space from wrapping into a low range.
bool Inside(const std::vector<Range>& ranges, uint32_t addr, uint32_t len) {
    for (const Range& r : ranges)
        if (addr >= r.lo && uint64_t{addr} + len <= r.hi)
            return true;
    return false;
}

std::string CommandName(const std::vector<std::string>& argv) {
    const int row = argv.empty() ? -1 : GetCmdMatche(argv[0].c_str());
    return row < 0 ? std::string() : std::string(CMD_INNER[row].cmd);
}

uint32_t HexWord(const std::vector<std::string>& argv, size_t i) {
    return Hex(argv, i);
}

ProgPlan ProgPlanOf(const std::vector<std::string>& argv, uint32_t download_len) {
    const std::string name = CommandName(argv);
    ProgPlan p;
    if (name == "prog") {
        const bool no0 = argv.size() > 4 && argv[4].compare(0, 4, "-no0") == 0;
        p = {true, Hex(argv, 1), Hex(argv, 2), Hex(argv, 3), false};
        // Only a target of 0 overwrites word 0, so elsewhere -no0 changes nothing.
        p.redirect = p.target == 0 && !no0;
    } else if (name == "copy") {
        p = {true, Hex(argv, 2), DFT_DOWNLOAD_ADDR, Hex(argv, 3), Hex(argv, 2) == 0};
    } else if (name == "appprog" || name == "biosprg") {
        p = {true, 0, DFT_DOWNLOAD_ADDR, download_len, name == "appprog"};
    }
    // For other commands the plan stays as constructed, which callers read as not valid.
    return p;
}

FlashWork AllowedFlashWork(const std::vector<std::string>& argv, uint32_t download_len) {
    FlashWork w;
    const std::string name = CommandName(argv);
    const ProgPlan p = ProgPlanOf(argv, download_len);
    const Range entry = {kEnvSector, kEnvSector + SECTOR_SIZE};
    if (p.valid) {
        w.erase.push_back(Sectors(p.target, p.size));
        // Programming goes by halfwords, so an odd end is rounded up: target 0 with 5 bytes allows
        // 0 to 6, with 4 bytes 0 to 4.
        w.program.push_back(
            {p.target,
             std::min<uint64_t>(uint64_t{p.target} + p.size + 1, kFlashSize) & ~uint64_t{1}});
        if (p.redirect) {
            w.erase.push_back(entry);
            w.program.push_back(entry);
        }
    } else if (name == "backup") {
        w.erase.push_back({BIOS_BASE, BIOS_BASE + kBackupLen});
        w.program.push_back({BIOS_BASE, BIOS_BASE + kBackupLen});
    } else if (name == "senv") {
        w.erase.push_back(entry);
        w.program.push_back(entry);
        w.asks = false;
    }
    return w;
}

uint32_t ExpectedEntryBranch(uint32_t first_word) {
    // An ARM branch counts words from 8 bytes past itself: 0xEA00000E at address 0 leads to 8 + 4
    // * 14 = 0x40. Data that begin with anything else are entered at their second word. A backward
    // offset needs no sign extension, as the error of 2^24 words is masked off below.
    const uint32_t entry = (first_word >> 24) == 0xEA ? 8 + 4 * (first_word & 0xffffff) : 4;
    const int32_t words = (static_cast<int32_t>(entry) - static_cast<int32_t>(BIOS_LOAD + 8)) / 4;
    return 0xEA000000u | (static_cast<uint32_t>(words) & 0xffffff);
}

bool IsMove(const std::vector<std::string>& argv) {
    const int row = argv.empty() ? -1 : GetCmdMatche(argv[0].c_str());
    return row >= 0 && strcmp(CMD_INNER[row].cmd, "move") == 0;
}

}  // namespace korax_fuzz
