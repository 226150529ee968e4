// Readers for what the monitor prints, and the few facts of its flash map that koraxctl needs.
// Every reader takes console text as it arrives (lines end in CR LF) and says whether the text
// had the expected form; none of them trusts a line it cannot fully read.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace koraxctl {

constexpr uint32_t kDownloadAddr = 0x0c008000;  // the monitor's download area ...
constexpr uint32_t kMonitorAddr = 0x0c7c0000;   // ... ends where the running monitor begins
constexpr uint32_t kSdramBase = 0x0c000000;
constexpr uint32_t kSectorSize = 0x1000;
constexpr uint32_t kFlashSize = 0x200000;
constexpr uint32_t kBiosBase = 0x1f0000;               // the resident monitor copy
constexpr uint32_t kEnvAddr = 0x1fdf00;                // the environment record, inside that copy
constexpr uint32_t kBiosLoad = 0x1fdffc;               // the application entry branch
constexpr uint32_t kBackupSize = 0xf000;               // what "backup" copies from flash 0
constexpr uint32_t kEnvOffset = kEnvAddr - kBiosBase;  // 0xdf00: a monitor image ends below
constexpr uint32_t kResetRedirect = 0xea07bffe;        // branch from 0 to the resident copy
constexpr uint32_t kDumpBytes = 22 * 16;               // one "md": 22 rows of four words
constexpr const char* kPrompt = "\\>";

// What the start of the monitor tells about the board; facts not seen stay empty.
struct BannerFacts {
    std::optional<std::string> flash_chip;  // "SST39VF1601", or "unknown"
    std::optional<uint32_t> flash_id;
    std::optional<uint32_t> ip;
    std::optional<std::string> build_date;  // "Dec 24 2026"
    std::optional<std::string> build_time;  // "09:35:54"
    std::optional<uint32_t> banner_clock_hz;
};
BannerFacts ParseBanner(std::string_view text);

// One "md" answer (the text between the command's echo and the prompt): 352 bytes from `addr`,
// the words little-endian. False with a reason for any other text.
bool ParseDump(std::string_view text, uint32_t addr, std::vector<uint8_t>& bytes, std::string& why);

// One sector as the flash driver reports it: "Erase sector 0x%x\t" then "ok" or "failed",
// then "program ok" or "program failed".
struct SectorReport {
    uint32_t addr = 0;
    bool erased = false;
    bool have_program = false;
    bool programmed = false;
};
// The sector reports in `text`, in order. A program line without an erase line before it, or
// an erase line not followed by its program line before the next one, is a report of its own
// with the missing part false.
std::vector<SectorReport> ParseSectorReports(std::string_view text);

// "prog"'s question: "program flash begin @0x%x, from ram data @0x%x, size = %dBytes".
struct ProgQuestion {
    uint32_t flash_addr = 0, ram_addr = 0, size = 0;
};
std::optional<ProgQuestion> ParseProgQuestion(std::string_view text);

// "lenv": the three address lines, the baud and the clock the stored PLL setting gives.
struct EnvRecord {
    uint32_t ip = 0, gateway = 0, mask = 0;
    int32_t baud = 0;
    int32_t clock_hz = 0;
};
std::optional<EnvRecord> ParseEnvShow(std::string_view text);
// The monitor cannot come back on a record like this one: an erased record (baud -1), a baud
// rate it does not offer, or a clock outside what the board runs at. Empty when it can.
std::string EnvRecordProblem(const EnvRecord& record);

// Single answers.
std::optional<uint32_t> ParseIpLine(std::string_view text);     // "IP address : a.b.c.d"
std::optional<uint32_t> ParseClockLine(std::string_view text);  // "System is running @ %dHz"
std::optional<uint32_t> ParseHexAfter(std::string_view text, std::string_view label);
// "Current date is 2026-12-24 THURS" and "Current time is 09:44:53" as "2026-12-24 09:44:53".
std::optional<std::string> ParseBoardTime(std::string_view date_text, std::string_view time_text);

std::string FormatIp(uint32_t ip);
std::optional<uint32_t> ParseIp(std::string_view text);  // dotted quad, each octet 0..255
// What the shell accepts for "ipcfg": every octet 0..254.
bool MonitorAcceptsIp(uint32_t ip);

// Application images start with an unconditional ARM branch to their entry.
bool StartsWithBranch(const std::vector<uint8_t>& image);
uint32_t LittleWord(const std::vector<uint8_t>& bytes, size_t at);
// The branch "prog" stores at BIOS_LOAD for an image whose first word is `first_word`.
uint32_t EntryBranch(uint32_t first_word);

// Bytes shown safely in a message: printable ASCII as is, the rest as \r, \n, \xNN.
std::string Escape(std::string_view bytes, size_t max = 80);

}  // namespace koraxctl
