/*
 * Carries out the subcommands by typing monitor commands through a Session and checking each
 * answer before the next step. Flashing runs in stages: the file is read and checked, the image
 * goes to SDRAM, the monitor's question is answered, the driver's sector lines are followed, and
 * BoardReader compares the flash with what was sent. The Session is one shared conversation, so
 * code that stops at a question must answer it and wait for the prompt before another command is
 * typed. Problems leave as a Failure whose code becomes the exit code. Results go to standard
 * output and notes to standard error, which keeps JSON and dumps clean.
 */
#include "flows.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "board_reader.h"
#include "error.h"
#include "parse.h"
#include "progress.h"
#include "upload.h"

namespace koraxctl {
namespace {

// No "0x" in front: this form goes into the monitor's command lines, as in "comload " + Hex(addr).
std::string Hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

// `digits` is a minimum width filled with zeros: 0x1f00 gives "0x1f00" by default and "0x00001f00"
// with 8.
std::string Hex0x(uint32_t v, int digits = 0) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*x", digits, v);
    return buf;
}

void Note(const Args& a, const std::string& text) {
    if (!a.quiet)
        std::fprintf(stderr, "koraxctl: %s\n", text.c_str());
}

Progress::Style Style(const Args& a) {
    return Progress::StyleForStderr(a.quiet);
}

// "out/app.bin" gives "app.bin"; a path that ends in a slash leaves nothing and falls back to
// "image.bin".
std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.empty() ? "image.bin" : name;
}

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// --- flash ---------------------------------------------------------------------------------

// The driver's lines for the sectors `expected`, every one erased and programmed.
void CheckSectors(std::string_view text, const std::vector<uint32_t>& expected) {
    const std::vector<SectorReport> reports = ParseSectorReports(text);
    // Failures the driver names itself are looked for first, so they end as kExitBoardFailed; only
    // then can a wrong list of sectors end as kExitNoAnswer.
    for (const SectorReport& r : reports) {
        if (!r.erased)
            throw Failure(kExitBoardFailed,
                          "the board failed to erase flash sector " + Hex0x(r.addr));
        // Tested before `programmed`, so a sector whose program line never came is told apart from
        // one whose line reports a failure.
        if (!r.have_program)
            throw Failure(kExitBoardFailed, "no program line for flash sector " + Hex0x(r.addr));
        if (!r.programmed)
            throw Failure(kExitBoardFailed,
                          "the board failed to program flash sector " + Hex0x(r.addr));
    }
    std::vector<uint32_t> seen;
    for (const SectorReport& r : reports) seen.push_back(r.addr);
    // An exact comparison, order included: a missing, repeated or misplaced sector fails. Callers
    // must therefore list sectors in the order the driver handles them.
    if (seen != expected)
        throw Failure(kExitNoAnswer, "the board reported " + std::to_string(seen.size()) +
                                         " sectors where " + std::to_string(expected.size()) +
                                         " were due: \"" + Escape(text, 120) + "\"");
}

// Waits for the end of a flash operation over `sectors`, with progress, and checks its lines.
void FollowSectors(const Args& a, Session& s, const std::vector<uint32_t>& sectors,
                   const std::string& label) {
    Progress progress(Style(a), label, sectors.size() * kSectorSize);
    const std::string text =
        s.until_prompt("the flash driver's lines", -1, [&](std::string_view t) {
            // The count starts from zero at each call and covers all of `t`, because update() gets
            // a total and not a step: three "program " in the text give 3 * kSectorSize.
            size_t n = 0;
            for (size_t at = t.find("program "); at != std::string::npos;
                 at = t.find("program ", at + 1))
                ++n;
            progress.update(n * kSectorSize);
        });
    progress.finish();
    // Judged only once the prompt is back, so a failed sector is reported with the board no longer
    // busy with the operation.
    CheckSectors(text, sectors);
}

std::vector<uint32_t> SectorsOf(uint32_t addr, uint32_t size) {
    std::vector<uint32_t> sectors;
    // The start is rounded down, which needs kSectorSize to be a power of two. From address 0,
    // kSectorSize bytes give one sector and kSectorSize + 1 give two; a size of 0 at a sector's
    // start gives none.
    for (uint32_t at = addr & ~(kSectorSize - 1); at < addr + size; at += kSectorSize)
        sectors.push_back(at);
    return sectors;
}

// Brings `image` to SDRAM and has "prog" write it to flash address 0 (with the reset
// redirection, or unchanged for a monitor image), answering its question.
void ProgramAtZero(const Args& a, Session& s, const std::vector<uint8_t>& image,
                   const std::string& name, bool monitor) {
    const uint32_t size = static_cast<uint32_t>(image.size());
    // Over serial the upload and "prog" are two commands, with a prompt between them; over TFTP
    // one command does both. Either way the board ends at the same question.
    if (a.serial) {
        SerialUpload(a, s, "comload " + Hex(kDownloadAddr), image);
        s.until_prompt("the prompt after comload");
        s.type_line("prog 0 " + Hex(kDownloadAddr) + " " + Hex(size) + (monitor ? " -no0" : ""));
    } else {
        TftpUpload(a, s, monitor ? "biosprg" : "appprog", image, name);
    }
    const std::string question = s.expect("Are you sure? [y/n]", "prog's question");
    const auto q = ParseProgQuestion(question);
    // The last check before flash changes. The size the board offers must equal the image's, so an
    // upload that arrived short is refused here, as is a question that cannot be parsed.
    if (!q || q->flash_addr != 0 || q->ram_addr != kDownloadAddr || q->size != size) {
        // Answering and waiting for the prompt leaves the monitor ready for commands instead of
        // stuck at its question.
        s.answer('n');
        s.until_prompt("the prompt after answering no");
        throw Failure(kExitBoardFailed, "the board offered to program \"" + Escape(question) +
                                            "\" instead of " + std::to_string(size) +
                                            " bytes at 0: nothing written");
    }
    s.answer('y');
    std::vector<uint32_t> sectors = SectorsOf(0, size);
    // For an application the monitor also writes the entry branch at kBiosLoad, so that sector is
    // due as well. It goes last because CheckSectors compares the order.
    if (!monitor)
        sectors.push_back(kBiosLoad & ~(kSectorSize - 1));
    FollowSectors(a, s, sectors, "program");
}

// Even length: the driver programs 16-bit words and leaves a last odd byte erased.
std::vector<uint8_t> EvenLength(std::vector<uint8_t> image) {
    // 0xff is what erased flash holds, so the pad changes nothing there: a 5-byte image becomes 6
    // bytes.
    if (image.size() % 2)
        image.push_back(0xff);
    return image;
}

// --- the environment record ----------------------------------------------------------------

// lenv up to its question. A monitor that finds no record says so and asks nothing.
EnvRecord ShowRecord(Session& s, std::string& text) {
    // On a normal return the board still waits at the question, and the caller must answer it: 'n'
    // to have only looked, 'y' to load the record. The throws below leave the board at its prompt.
    s.type_line("lenv");
    size_t which = 0;
    text = s.expect_first({"[y/n]", kPrompt}, "lenv's question", which);
    // Index 1 is the prompt, so lenv ended without a question and there is nothing to answer. The
    // missing record gets a code of its own, which EnvLoad looks for.
    if (which == 1) {
        if (text.find("No saved environment in flash!") != std::string::npos)
            throw Failure(kExitBoardFailed, "no environment record is saved on the board");
        throw Failure(kExitNoAnswer, "cannot read lenv's answer: \"" + Escape(text, 120) + "\"");
    }
    const auto record = ParseEnvShow(text);
    if (!record) {
        // Refused, since a record that cannot be read must not be loaded.
        s.answer('n');
        s.until_prompt("the prompt after lenv");
        throw Failure(kExitNoAnswer, "cannot read lenv's answer: \"" + Escape(text, 120) + "\"");
    }
    return *record;
}

void PrintRecord(const Args& a, const EnvRecord& r) {
    if (a.json) {
        // ordered_json keeps the keys in the order they are set here; the plain json type would
        // sort them.
        nlohmann::ordered_json j;
        j["ip"] = FormatIp(r.ip);
        j["gateway"] = FormatIp(r.gateway);
        j["mask"] = FormatIp(r.mask);
        j["baud"] = r.baud;
        j["clock_hz"] = r.clock_hz;
        std::printf("%s\n", j.dump().c_str());
        return;
    }
    std::printf("ip       %s\ngateway  %s\nmask     %s\nbaud     %d\nclock    %d Hz\n",
                FormatIp(r.ip).c_str(), FormatIp(r.gateway).c_str(), FormatIp(r.mask).c_str(),
                r.baud, r.clock_hz);
}

// Without an operand "ipcfg" only shows the address in use, which may differ from the one in the
// saved record. SetIp uses the same command with an operand to change it.
uint32_t RunningIp(Session& s) {
    const std::string text = s.command("ipcfg");
    const auto ip = ParseIpLine(text);
    if (!ip)
        throw Failure(kExitNoAnswer, "cannot read ipcfg's answer: \"" + Escape(text) + "\"");
    return *ip;
}

uint32_t RunningClock(Session& s) {
    const std::string text = s.command("clock");
    const auto hz = ParseClockLine(text);
    if (!hz)
        throw Failure(kExitNoAnswer, "cannot read clock's answer: \"" + Escape(text) + "\"");
    return *hz;
}

// Nothing when the two answers cannot be parsed. Info then shows "?" or null and goes on, while
// SetDate treats it as a failure.
std::optional<std::string> BoardTime(Session& s) {
    const std::string date = s.command("date");
    const std::string time = s.command("time");
    return ParseBoardTime(date, time);
}

void EnvSave(const Args& a, Session& s) {
    s.type_line("senv");
    // The driver's lines name sectors, so the record's address is rounded down to the start of its
    // sector.
    FollowSectors(a, s, {kEnvAddr & ~(kSectorSize - 1)}, "save");
    if (!a.verify)
        return;
    // The running values are fetched first: once ShowRecord returns, the board waits for y or n
    // and takes no other command.
    const uint32_t ip = RunningIp(s);
    const uint32_t clock = RunningClock(s);
    std::string text;
    const EnvRecord r = ShowRecord(s, text);
    // The record was only wanted for comparison, so it is not loaded.
    s.answer('n');
    s.until_prompt("the prompt after lenv");
    // Only the IP address and the clock are compared; gateway, mask and baud rate are not read
    // from the running board.
    if (r.ip != ip || static_cast<uint32_t>(r.clock_hz) != clock)
        throw Failure(kExitMismatch, "the saved record reads back as IP " + FormatIp(r.ip) +
                                         ", clock " + std::to_string(r.clock_hz) +
                                         " Hz; the board runs with " + FormatIp(ip) + ", " +
                                         std::to_string(clock) + " Hz");
    Note(a, "environment saved: IP " + FormatIp(ip) + ", clock " + std::to_string(clock) + " Hz");
}

void EnvLoad(const Args& a, Session& s) {
    std::string text;
    EnvRecord r;
    try {
        r = ShowRecord(s, text);
    } catch (const Failure& f) {
        // ShowRecord uses this code for a missing record, which gets a message that fits loading.
        // Other failures pass through unchanged.
        if (f.code() == kExitBoardFailed)
            throw Failure(kExitBoardFailed,
                          "stored environment not loaded: the record is erased "
                          "(never saved)");
        throw;
    }
    // Checked while the question is still open: after 'y' the board would already be switching to
    // the record's clock and baud rate.
    const std::string problem = EnvRecordProblem(r);
    if (!problem.empty()) {
        s.answer('n');
        s.until_prompt("the prompt after lenv");
        throw Failure(kExitBoardFailed, "stored environment not loaded: " + problem);
    }
    s.answer('y');
    // The monitor now switches its clock and baud rate and waits for one key, which it drops.
    if (static_cast<uint32_t>(r.baud) != s.link().baud() &&
        !s.link().set_baud(static_cast<uint32_t>(r.baud)))
        throw Failure(kExitNoAnswer, "the board now runs at " + std::to_string(r.baud) +
                                         " baud, which " + s.link().name() + " cannot follow");
    // Gives the board 100 ms to finish switching. Bytes that arrived around the change of rate may
    // be garbled, so they are discarded before the key is sent and the prompt is awaited.
    struct timespec pause = {0, 100 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    s.discard();
    s.send_raw("\r");
    s.until_prompt("the prompt after lenv");
    if (!a.verify)
        return;
    // The baud rate needs no comparison of its own, since these answers already come over the line
    // at the record's rate.
    const uint32_t ip = RunningIp(s);
    const uint32_t clock = RunningClock(s);
    if (ip != r.ip || clock != static_cast<uint32_t>(r.clock_hz))
        throw Failure(kExitMismatch, "after lenv the board runs with " + FormatIp(ip) + ", " +
                                         std::to_string(clock) + " Hz instead of the record's " +
                                         FormatIp(r.ip) + ", " + std::to_string(r.clock_hz) +
                                         " Hz");
    Note(a, "environment loaded: IP " + FormatIp(ip) + ", " + std::to_string(r.baud) +
                " baud, clock " + std::to_string(clock) + " Hz");
}

// --- the clock -----------------------------------------------------------------------------

std::tm HostTime(bool utc, std::time_t& now) {
    // `now` is refreshed at each call, so calling again gives the current time, not the one from
    // the first call.
    now = std::time(nullptr);
    std::tm tm{};
    if (utc)
        gmtime_r(&now, &tm);
    else
        localtime_r(&now, &tm);
    return tm;
}

void Expect(std::string_view text, std::string_view want, const std::string& command) {
    // A refusal is looked for first, so "error" anywhere in the answer wins even if `want` is
    // there too. `want` may be just the fixed start of the answer, such as "Set date ".
    if (Contains(text, "error"))
        throw Failure(kExitBoardFailed,
                      "the board refused \"" + command + "\": \"" + Escape(text) + "\"");
    if (!Contains(text, want))
        throw Failure(kExitNoAnswer,
                      "unexpected answer to \"" + command + "\": \"" + Escape(text) + "\"");
}

void SetDate(const Args& a, Session& s) {
    std::time_t now;
    std::tm tm = HostTime(a.utc, now);
    // tm_year counts from 1900, so 2024 is stored as 124. The test comes before the first command,
    // so a year out of range leaves the board's clock untouched.
    if (tm.tm_year + 1900 < 2000 || tm.tm_year + 1900 > 2099)
        throw Failure(kExitUsage, "the board's clock holds 2000 to 2099 only");
    char cmd[40];
    std::snprintf(cmd, sizeof cmd, "date %04d-%d-%d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    Expect(s.command(cmd), "Set date ", cmd);
    // tm_wday runs from 0 for Sunday to 6 for Saturday and is sent as it is.
    std::snprintf(cmd, sizeof cmd, "setweek %d", tm.tm_wday);
    Expect(s.command(cmd), "Set to ", cmd);
    tm = HostTime(a.utc, now);  // the seconds as late as possible
    std::snprintf(cmd, sizeof cmd, "time %d:%d:%d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    Expect(s.command(cmd), "Set time ", cmd);
    if (!a.verify)
        return;
    const auto shown = BoardTime(s);
    std::tm board{};
    if (!shown || std::sscanf(shown->c_str(), "%d-%d-%d %d:%d:%d", &board.tm_year, &board.tm_mon,
                              &board.tm_mday, &board.tm_hour, &board.tm_min, &board.tm_sec) != 6)
        throw Failure(kExitNoAnswer, "cannot read the board's date and time back");
    // sscanf stored the numbers as shown, say 2024 and 3; struct tm wants 124 and 2.
    board.tm_year -= 1900;
    board.tm_mon -= 1;
    // The host's time is taken again after the board's answers, so the time spent on the commands
    // before them does not count as an error.
    tm = HostTime(a.utc, now);
    // Both sides are read as UTC, even for local time. They are in the same zone, so its offset
    // cancels out: board 12:00:01 against host 12:00:03 gives -2 and passes, while -4 fails.
    const double off = std::difftime(timegm(&board), timegm(&tm));
    if (off < -3 || off > 3)
        throw Failure(kExitMismatch, "the board's clock reads " + *shown + ", " +
                                         std::to_string(static_cast<int>(off)) + " s off");
    Note(a, "board clock set to " + *shown);
}

void SetIp(const Args& a, Session& s) {
    const auto ip = std::optional<uint32_t>(CheckIpOperand(a.operands[1]));
    const std::string cmd = "ipcfg " + FormatIp(*ip);
    Expect(s.command(cmd), "Set IP address : " + FormatIp(*ip) + "\r\n", cmd);
    if (a.verify && RunningIp(s) != *ip)
        throw Failure(kExitMismatch, "the board does not show " + FormatIp(*ip) + " after ipcfg");
    Note(a, "IP address " + FormatIp(*ip) + " (env save keeps it)");
}

// --- the boot chain ------------------------------------------------------------------------

uint32_t BoardWord(Session& s, uint32_t addr) {
    // Fresh arguments with the helper off: four bytes come through "md", so nothing is loaded into
    // SDRAM, and no progress or notes appear.
    Args md;
    md.quiet = true;
    md.helper = false;
    return LittleWord(BoardReader(md, s).read(addr, 4, "read"), 0);
}

// With an application at 0 a reset enters whatever lies at the resident copy's place: it must
// start with the monitor's reset branch.
bool HasResidentCopy(Session& s) {
    // Looks at the top byte of the first word only: 0xea000010 counts as a branch, erased flash
    // (0xffffffff) does not. The rest of the copy is not examined.
    return (BoardWord(s, kBiosBase) >> 24) == 0xea;
}

// Before an application goes to flash 0: the resident copy is there, or (--backup-first) is
// made from the monitor at 0 with backup and read back.
void KeepBootable(const Args& a, Session& s) {
    if (HasResidentCopy(s))
        return;
    const std::string missing = "the board has no resident monitor copy at " + Hex0x(kBiosBase) +
                                " (its first word " + Hex0x(BoardWord(s, kBiosBase), 8) +
                                " is not a branch)";
    if (!a.backup_first)
        throw Failure(kExitBoardFailed,
                      missing +
                          ": with an application at 0 a reset would never reach the monitor "
                          "again. Put the monitor there first with koraxctl flash-bios, or give "
                          "--backup-first to copy the running one (backup); nothing written");
    // This redirect word is what an application programmed at 0 leaves there. "backup" would copy
    // that application to the monitor's place, so the test must come before it.
    if (BoardWord(s, 0) == kResetRedirect)
        throw Failure(kExitBoardFailed, missing +
                                            " and flash address 0 holds an application, not "
                                            "the monitor: nothing to back up; use koraxctl "
                                            "flash-bios");
    BoardReader board(a, s);
    // Read before the copy is made, so the comparison below is against what lay at 0 beforehand.
    const std::vector<uint8_t> monitor = board.read(0, kBackupSize, "read");
    s.type_line("backup");
    // Unlike prog's question, this one starts with a small "a"; the two texts are not
    // interchangeable.
    s.expect("are you sure? [y/n]", "backup's question");
    s.answer('y');
    FollowSectors(a, s, SectorsOf(kBiosBase, kBackupSize), "backup");
    // A bad copy throws here, before FlashApp writes anything at 0, so the monitor there is still
    // in place.
    board.compare(kBiosBase, monitor, "the resident monitor copy", a.quiet);
    Note(a, "resident monitor copy made at " + Hex0x(kBiosBase) + " and read back");
}

}  // namespace

// --- files ---------------------------------------------------------------------------------

std::vector<uint8_t> ReadInputFile(const std::string& path) {
    // stat follows symbolic links, so a link to a regular file is accepted; directories, pipes and
    // devices are refused.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        throw Failure(kExitUsage, "cannot read " + path);
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    // A file that could not be opened shows up here as fail without eof. Testing this before the
    // size keeps it from being reported as empty.
    if (!in.eof() && in.fail())
        throw Failure(kExitUsage, "cannot read " + path);
    if (bytes.empty())
        throw Failure(kExitUsage, path + " is empty");
    return bytes;
}

void CheckLoadFits(const std::string& path, size_t size, uint32_t addr) {
    // Also guards the subtraction below, which would wrap for an address above kMonitorAddr.
    if (addr < kSdramBase || addr >= kMonitorAddr)
        throw Failure(kExitUsage, Hex0x(addr, 8) + " is not in the SDRAM below the monitor (" +
                                      Hex0x(kSdramBase, 8) + " to " + Hex0x(kMonitorAddr - 1, 8) +
                                      ")");
    // Compares with the room left instead of adding to `addr`, so a huge size cannot overflow. A
    // file that ends exactly at the monitor still fits.
    if (size > kMonitorAddr - addr)
        throw Failure(kExitUsage, path + " (" + std::to_string(size) +
                                      " bytes) is larger than the download area from " +
                                      Hex0x(addr, 8) + " up to the monitor at " +
                                      Hex0x(kMonitorAddr, 8) + " (" +
                                      std::to_string(kMonitorAddr - addr) + " bytes)");
}

void CheckVerifyRange(const std::string& path, size_t size, uint32_t addr) {
    // The sum needs 64 bits: 16 bytes at 0xfffffff0 end exactly at 0x100000000 and are allowed, 17
    // are not. In 32 bits both sums would wrap to small numbers and pass.
    if (static_cast<uint64_t>(addr) + size > 0x100000000ull)
        throw Failure(kExitUsage, path + " runs past the end of the address space");
}

void CheckApplication(const std::string& path, const std::vector<uint8_t>& image) {
    if (!StartsWithBranch(image)) {
        // A file under four bytes has no whole first word, so the message shows 0 for it.
        const uint32_t first = image.size() >= 4 ? LittleWord(image, 0) : 0;
        throw Failure(kExitUsage, path + " is not an application image: its first word " +
                                      Hex0x(first, 8) + " is not a branch to its entry");
    }
    if (image.size() > kBiosBase)
        throw Failure(kExitUsage, path + " (" + std::to_string(image.size()) +
                                      " bytes) does not fit below the resident monitor copy at " +
                                      Hex0x(kBiosBase) + " (" + std::to_string(kBiosBase) +
                                      " bytes)");
}

void CheckMonitorImage(const std::string& path, const std::vector<uint8_t>& image) {
    if (!StartsWithBranch(image))
        throw Failure(kExitUsage,
                      path + " is not a monitor image: it does not start with its reset branch");
    // FlashBios resizes the image to kEnvOffset and appends the kept data there, so a longer one
    // would lose its end. A length of exactly kEnvOffset is allowed.
    if (image.size() > kEnvOffset)
        throw Failure(kExitUsage, path + " (" + std::to_string(image.size()) +
                                      " bytes) is not a monitor image: a monitor ends below " +
                                      Hex0x(kEnvOffset) +
                                      ", where its resident copy keeps the environment record");
}

uint32_t CheckIpOperand(const std::string& text) {
    const auto ip = ParseIp(text);
    if (!ip)
        throw Failure(kExitUsage, "'" + text + "' is not an IPv4 address");
    if (!MonitorAcceptsIp(*ip))
        throw Failure(kExitUsage, "the monitor takes octets up to 254 only: " + text);
    return *ip;
}

// --- subcommands ---------------------------------------------------------------------------

void Info(const Args& a, Session& s, const std::string& banner) {
    const BannerFacts f = ParseBanner(banner);
    const uint32_t ip = RunningIp(s);
    const uint32_t clock = RunningClock(s);
    const auto time = BoardTime(s);
    char id[16] = "";
    if (f.flash_id)
        std::snprintf(id, sizeof id, "0x%08x", *f.flash_id);
    if (a.json) {
        // Every string escaped by the library: a port path may hold anything.
        auto str = [](const std::optional<std::string>& v) {
            // A fact that was not seen becomes null instead of a missing key, so scripts find the
            // same keys in each answer.
            return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
        };
        nlohmann::ordered_json j;
        j["port"] = s.link().name();
        j["banner_seen"] = f.build_date || f.flash_id;
        // build_time is read whenever build_date is set, so ParseBanner has to set the two
        // together.
        j["build"] =
            str(f.build_date ? std::optional<std::string>(*f.build_date + " " + *f.build_time)
                             : std::nullopt);
        j["flash_chip"] = str(f.flash_chip);
        j["flash_id"] = str(f.flash_id ? std::optional<std::string>(id) : std::nullopt);
        j["ip"] = FormatIp(ip);
        j["clock_hz"] = clock;
        j["board_time"] = str(time);
        std::printf("%s\n", j.dump().c_str());
        return;
    }
    const std::string unseen = "(not seen: the banner shows after a reset)";
    std::printf("port        %s\n", s.link().name().c_str());
    std::printf("build       %s\n",
                f.build_date ? (*f.build_date + " " + *f.build_time).c_str() : unseen.c_str());
    // The chip name and the ID are found independently; one of them alone is shown with "?" for
    // the other.
    if (f.flash_chip || f.flash_id)
        std::printf("flash       %s, ID %s\n", f.flash_chip ? f.flash_chip->c_str() : "?",
                    f.flash_id ? id : "?");
    else
        std::printf("flash       %s\n", unseen.c_str());
    std::printf("ip          %s\n", FormatIp(ip).c_str());
    std::printf("clock       %u Hz\n", clock);
    std::printf("board time  %s\n", time ? time->c_str() : "?");
}

void Load(const Args& a, Session& s) {
    const std::string& path = a.operands[0];
    const std::vector<uint8_t> bytes = ReadInputFile(path);
    const uint32_t addr = a.addr.value_or(kDownloadAddr);
    // Checked before the upload starts, so a file that does not fit never reaches the monitor's
    // memory.
    CheckLoadFits(path, bytes.size(), addr);
    if (a.serial)
        SerialUpload(a, s, "comload " + Hex(addr), bytes);
    else
        TftpUpload(a, s, "load " + Hex(addr), bytes, BaseName(path));
    s.until_prompt("the prompt after the download");
    Note(a, "loaded " + std::to_string(bytes.size()) + " bytes at " + Hex0x(addr, 8));
}

void Run(const Args& a, Session& s) {
    const std::string& path = a.operands[0];
    const std::vector<uint8_t> bytes = ReadInputFile(path);
    CheckLoadFits(path, bytes.size(), kDownloadAddr);
    if (a.serial)
        SerialUpload(a, s, "comrun", bytes);
    else
        TftpUpload(a, s, "netrun", bytes, BaseName(path));
    // No prompt is awaited, because the loaded codes now have the board. The text is matched
    // through its line end, so what follows it is the program's own output.
    s.expect("Now run the received codes from address 0x" + Hex(kDownloadAddr) + "!\r\n",
             "the start of the codes");
    Note(a, "started " + path + " at " + Hex0x(kDownloadAddr, 8));
}

void FlashApp(const Args& a, Session& s) {
    const std::string& path = a.operands[0];
    const std::vector<uint8_t> image = EvenLength(ReadInputFile(path));
    CheckApplication(path, image);
    // Must come before programming: once the application is at 0, a reset reaches the monitor only
    // through the resident copy.
    KeepBootable(a, s);
    ProgramAtZero(a, s, image, BaseName(path), false);
    if (a.verify) {
        BoardReader board(a, s);
        std::vector<uint8_t> expected = image;
        // The board replaces the application's first word with the redirect, so flash differs from
        // the file there by design. Bytes go in lowest first: a word 0x11223344 would be 44 33 22
        // 11.
        for (int i = 0; i < 4; ++i)
            expected[static_cast<size_t>(i)] = kResetRedirect >> (8 * i) & 0xff;
        board.compare(0, expected, "the application in flash", a.quiet);
        // The file's own first word is not lost: the branch derived from it lies at kBiosLoad and
        // is compared separately.
        const uint32_t branch = EntryBranch(LittleWord(image, 0));
        std::vector<uint8_t> want(4);
        for (int i = 0; i < 4; ++i) want[static_cast<size_t>(i)] = branch >> (8 * i) & 0xff;
        board.compare(kBiosLoad, want, "the application entry branch", true);
    }
    Note(a, "application programmed at 0 (" + std::to_string(image.size()) + " bytes)" +
                (a.verify ? ", read back" : ""));
}

void FlashBios(const Args& a, Session& s) {
    const std::string& path = a.operands[0];
    const std::vector<uint8_t> image = ReadInputFile(path);
    CheckMonitorImage(path, image);
    // What the resident copy keeps behind the monitor (the environment record and the
    // application entry branch) goes along, so that "backup" carries it over unchanged.
    BoardReader board(a, s);
    Args quiet = a;
    quiet.quiet = true;
    // The range runs from the record through the four bytes of the entry branch at kBiosLoad,
    // hence the + 4. It is read before anything is erased.
    const std::vector<uint8_t> kept =
        BoardReader(quiet, s).read(kEnvAddr, kBiosLoad + 4 - kEnvAddr, "read");
    std::vector<uint8_t> upload = image;
    // Fills the gap with the erased value, so the kept bytes land at kEnvOffset again: a monitor
    // 100 bytes short of it gets 100 bytes of 0xff.
    upload.resize(kEnvOffset, 0xff);
    upload.insert(upload.end(), kept.begin(), kept.end());
    const bool had_copy = HasResidentCopy(s);
    if (!had_copy)
        Note(a, "the board has no resident monitor copy at " + Hex0x(kBiosBase) +
                    ": the new monitor is read back and copied there");
    ProgramAtZero(a, s, upload, BaseName(path), true);
    // Without a read-back the old copy is not replaced, as the new monitor is unproven. If there
    // was no copy, the code goes on even without verify, since one has to be made.
    if (!a.verify && had_copy) {
        Note(a, "monitor programmed at 0; the resident copy at " + Hex0x(kBiosBase) +
                    " is left as it was (it is refreshed only after a read-back)");
        return;
    }
    // Must pass before "backup" runs; otherwise a badly programmed monitor would overwrite the
    // resident copy too.
    board.compare(0, upload, "the monitor in flash", a.quiet);
    s.type_line("backup");
    s.expect("are you sure? [y/n]", "backup's question");
    s.answer('y');
    FollowSectors(a, s, SectorsOf(kBiosBase, kBackupSize), "backup");
    board.compare(kBiosBase, upload, "the resident monitor copy", a.quiet);
    Note(a, "monitor programmed at 0 and copied to " + Hex0x(kBiosBase) + ", both read back");
}

void Env(const Args& a, Session& s) {
    const std::string& what = a.operands[0];
    if (what == "save") {
        EnvSave(a, s);
    } else if (what == "load") {
        EnvLoad(a, s);
    } else {
        std::string text;
        const EnvRecord r = ShowRecord(s, text);
        // Declines the load, so showing the record leaves the board's running settings alone.
        s.answer('n');
        s.until_prompt("the prompt after lenv");
        PrintRecord(a, r);
    }
}

void Set(const Args& a, Session& s) {
    if (a.operands[0] == "ip")
        SetIp(a, s);
    else
        SetDate(a, s);
}

void Dump(const Args& a, Session& s, const OutputFile& out) {
    // The whole range is read before write() is called, so a read that fails hands nothing to the
    // output.
    out.write(BoardReader(a, s).read(a.range_addr, a.range_len, "dump"));
    Note(a, "wrote " + std::to_string(a.range_len) + " bytes from " + Hex0x(a.range_addr, 8) +
                " to " + (out.kind() == OutputFile::Kind::kStdout ? "standard output" : a.output));
}

void BackupFlash(const Args& a, Session& s, const OutputFile& out) {
    out.write(BoardReader(a, s).read(0, kFlashSize, "backup"));
    Note(a, "wrote the whole flash (" + std::to_string(kFlashSize) + " bytes) to " + a.operands[0]);
}

void Verify(const Args& a, Session& s) {
    const std::vector<uint8_t> bytes = ReadInputFile(a.operands[0]);
    const uint32_t addr = a.range_addr;
    // compare() throws at the first difference, so the note below appears only when all bytes
    // match.
    BoardReader(a, s).compare(addr, bytes, a.operands[0] + " at " + Hex0x(addr, 8), a.quiet);
    Note(a, a.operands[0] + " matches " + Hex0x(addr, 8) + " (" + std::to_string(bytes.size()) +
                " bytes)");
}

}  // namespace koraxctl
