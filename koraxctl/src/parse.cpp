#include "parse.h"

#include <cstdio>
#include <cstring>

#include "hostlib/hex.h"

namespace koraxctl {
namespace {

// Lines without their CR LF (a last line without one is included as it is).
std::vector<std::string_view> Lines(std::string_view text) {
    // The pieces are views into text, not copies. A final newline does not add an empty line:
    // "a\r\nb\r\n" gives "a" and "b", while an empty line in the middle is kept.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

using hostlib::HexDigit;

// Exactly `digits` hex digits at the start of s.
bool FixedHex(std::string_view s, size_t digits, uint32_t& value) {
    if (s.size() < digits)
        return false;
    // On failure value may be left holding the digits read so far, so callers must look at the
    // result first. More than eight digits would push the top ones out of 32 bits; the callers
    // here ask for at most eight.
    value = 0;
    for (size_t i = 0; i < digits; ++i) {
        const int d = HexDigit(s[i]);
        if (d < 0)
            return false;
        value = value << 4 | static_cast<uint32_t>(d);
    }
    return true;
}

// One to eight hex digits filling s.
std::optional<uint32_t> Hex(std::string_view s) {
    uint32_t v = 0;
    if (s.empty() || s.size() > 8 || !FixedHex(s, s.size(), v))
        return std::nullopt;
    return v;
}

// A signed decimal number filling s.
std::optional<int64_t> Decimal(std::string_view s) {
    bool negative = false;
    if (!s.empty() && s[0] == '-') {
        negative = true;
        s.remove_prefix(1);
    }
    // The length limit comes before the arithmetic: eleven digits stay far inside int64_t, so the
    // loop cannot overflow. A lone "-" is empty by now and is refused.
    if (s.empty() || s.size() > 11)
        return std::nullopt;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return negative ? -v : v;
}

// The line that starts with `label`, without the label.
std::optional<std::string_view> After(std::string_view text, std::string_view label) {
    // Only the first matching line counts, and the label must stand at its very start.
    for (std::string_view line : Lines(text))
        if (StartsWith(line, label))
            return line.substr(label.size());
    return std::nullopt;
}

}  // namespace

std::string FormatIp(uint32_t ip) {
    return std::to_string(ip >> 24) + "." + std::to_string(ip >> 16 & 0xff) + "." +
           std::to_string(ip >> 8 & 0xff) + "." + std::to_string(ip & 0xff);
}

std::optional<uint32_t> ParseIp(std::string_view text) {
    uint32_t ip = 0;
    for (int i = 0; i < 4; ++i) {
        // The last octet takes all that is left, so anything trailing makes it fail: in
        // "1.2.3.4.5" it is "4.5", which is no number. An empty octet or one of more than three
        // characters is refused before it is parsed.
        const size_t dot = i < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos || dot == 0 || dot > 3)
            return std::nullopt;
        const auto octet = Decimal(text.substr(0, dot));
        // Decimal() also reads a minus sign, hence the lower bound.
        if (!octet || *octet < 0 || *octet > 255)
            return std::nullopt;
        ip = ip << 8 | static_cast<uint32_t>(*octet);
        text.remove_prefix(i < 3 ? dot + 1 : dot);
    }
    return ip;
}

bool MonitorAcceptsIp(uint32_t ip) {
    for (int shift = 0; shift < 32; shift += 8)
        if ((ip >> shift & 0xff) > 254)
            return false;
    return true;
}

BannerFacts ParseBanner(std::string_view text) {
    // Lines may come in any order, and unknown ones are skipped. The clock branch stands last
    // because it has no label to go by, just ": " followed later by a closing "Hz": in "X:
    // 60000000Hz" the colon is at 1 and the size is 13, which leaves 13 - 1 - 4 = 8 digits.
    BannerFacts f;
    for (std::string_view line : Lines(text)) {
        // The prefix has 13 characters and the "!" is one more, so a size above 14 guarantees a
        // name that is not empty.
        if (StartsWith(line, "The Flash is ") && line.size() > 14 && line.back() == '!') {
            f.flash_chip = std::string(line.substr(13, line.size() - 14));
        } else if (line == "Unknow Flash Type!") {
            f.flash_chip = "unknown";
        } else if (StartsWith(line, "Flash ID is : ")) {
            // The banner's address label has two spaces after "IP"; the one in ParseIpLine and
            // ParseEnvShow has one. They are not interchangeable.
            f.flash_id = Hex(line.substr(14));
        } else if (StartsWith(line, "IP  address : ")) {
            if (auto ip = ParseIp(line.substr(14)))
                f.ip = ip;
        } else if (StartsWith(line, "Build  date : ")) {
            // "Nov 13 2004-09:44:53"; the day may carry a leading space ("Dec  4 2026").
            const std::string_view rest = line.substr(14);
            const size_t dash = rest.rfind('-');
            // The last dash must be followed by exactly eight characters of time: in "Nov 13
            // 2004-09:44:53" it is at 11 and the size is 20, so the difference is 9.
            if (dash != std::string_view::npos && dash >= 10 && rest.size() - dash == 9) {
                f.build_date = std::string(rest.substr(0, dash));
                f.build_time = std::string(rest.substr(dash + 1));
            }
        } else if (const size_t at = line.find(": "); at != std::string_view::npos &&
                                                      line.size() > at + 4 &&
                                                      line.substr(line.size() - 2) == "Hz") {
            // The clock line of the banner (its label is not ASCII).
            if (auto hz = Decimal(line.substr(at + 2, line.size() - at - 4)); hz && *hz > 0)
                f.banner_clock_hz = static_cast<uint32_t>(*hz);
        }
    }
    return f;
}

bool ParseDump(std::string_view text, uint32_t addr, std::vector<uint8_t>& bytes,
               std::string& why) {
    const std::vector<std::string_view> lines = Lines(text);
    const size_t rows = kDumpBytes / 16;
    // Lines() accepts a last line without its line end, so the closing CR LF is checked apart;
    // without it the last row may still be arriving. A wrong count leaves bytes untouched, but a
    // failure in a later row leaves the rows before it there.
    if (lines.size() != rows || text.substr(text.size() - 2) != "\r\n") {
        why = "a dump of " + std::to_string(rows) + " rows was expected, got " +
              std::to_string(lines.size()) + " lines";
        return false;
    }
    bytes.clear();
    for (size_t r = 0; r < rows; ++r) {
        const std::string_view line = lines[r];
        const uint32_t row_addr = addr + static_cast<uint32_t>(r * 16);
        uint32_t shown = 0;
        // A row is "0x", eight digits and ": ", which makes 12 characters, then four words of
        // eight digits and a space: 12 + 4 * 9 = 48.
        if (line.size() != 48 || !StartsWith(line, "0x") || !FixedHex(line.substr(2), 8, shown) ||
            line.substr(10, 2) != ": ") {
            why = "row " + std::to_string(r) + " is not an md row: " + Escape(line);
            return false;
        }
        // Each row must show the address 16 above the one before, so a lost or repeated row is
        // caught even when its form is right.
        if (shown != row_addr) {
            char buf[80];
            std::snprintf(buf, sizeof buf, "row %zu shows address 0x%08x instead of 0x%08x", r,
                          shown, row_addr);
            why = buf;
            return false;
        }
        for (size_t w = 0; w < 4; ++w) {
            const std::string_view field = line.substr(12 + w * 9, 9);
            uint32_t word = 0;
            if (!FixedHex(field, 8, word) || field[8] != ' ') {
                why = "row " + std::to_string(r) + " has a bad word: " + Escape(line);
                return false;
            }
            // The word is printed as a number but lies in memory low byte first: 0xea07bffe
            // becomes fe bf 07 ea.
            for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(word >> (8 * b)));
        }
    }
    return true;
}

std::vector<SectorReport> ParseSectorReports(std::string_view text) {
    std::vector<SectorReport> reports;
    bool open = false;  // the last report still waits for its program line
    for (std::string_view line : Lines(text)) {
        if (StartsWith(line, "Erase sector 0x")) {
            const std::string_view rest = line.substr(15);
            const size_t tab = rest.find('\t');
            const auto addr =
                tab == std::string_view::npos ? std::nullopt : Hex(rest.substr(0, tab));
            if (!addr)
                continue;
            SectorReport r;
            r.addr = *addr;
            // Whatever follows the tab other than exactly "ok" counts as a failed erase.
            r.erased = rest.substr(tab + 1) == "ok";
            reports.push_back(r);
            open = true;
        } else if (line == "program ok" || line == "program failed") {
            // No erase line is waiting for this result, so it gets a report of its own, with
            // 0xffffffff standing for an address that was not seen.
            if (!open) {
                reports.push_back(SectorReport{});
                reports.back().addr = 0xffffffff;
            }
            reports.back().have_program = true;
            reports.back().programmed = line == "program ok";
            open = false;
        }
    }
    return reports;
}

std::optional<ProgQuestion> ParseProgQuestion(std::string_view text) {
    const size_t at = text.find("program flash begin @0x");
    if (at == std::string_view::npos)
        return std::nullopt;
    // Cuts the question out of its line. If no CR follows, find() gives npos and the huge length
    // is trimmed to the end of the text.
    const std::string line(text.substr(at, text.find('\r', at) - at));
    ProgQuestion q;
    char tail[8] = {};
    // The unit is read as a fourth field so that a cut-off line is noticed: "size = 4096Bytes"
    // gives 4096 and "Bytes", while "4096Byt" is refused because its digits might not be trusted
    // either.
    if (std::sscanf(line.c_str(), "program flash begin @0x%x, from ram data @0x%x, size = %u%7s",
                    &q.flash_addr, &q.ram_addr, &q.size, tail) != 4 ||
        std::strcmp(tail, "Bytes") != 0)
        return std::nullopt;
    return q;
}

std::optional<EnvRecord> ParseEnvShow(std::string_view text) {
    // The three address lines carry the same label, so only their order tells them apart: address,
    // gateway, mask. More or fewer than three makes the whole record unreadable.
    std::vector<uint32_t> addrs;
    EnvRecord r;
    bool have_baud = false, have_clock = false;
    for (std::string_view line : Lines(text)) {
        if (StartsWith(line, "IP address : ")) {
            const auto ip = ParseIp(line.substr(13));
            if (!ip)
                return std::nullopt;
            addrs.push_back(*ip);
        } else if (StartsWith(line, "Serial baud : ")) {
            const auto v = Decimal(line.substr(14));
            if (!v)
                return std::nullopt;
            // Kept signed, because an erased record shows its baud rate as -1.
            r.baud = static_cast<int32_t>(*v);
            have_baud = true;
        } else if (StartsWith(line, "Clock : ") && line.size() > 10 &&
                   line.substr(line.size() - 2) == "Hz") {
            const auto v = Decimal(line.substr(8, line.size() - 10));
            if (!v)
                return std::nullopt;
            r.clock_hz = static_cast<int32_t>(*v);
            have_clock = true;
        }
    }
    if (addrs.size() != 3 || !have_baud || !have_clock)
        return std::nullopt;
    r.ip = addrs[0];
    r.gateway = addrs[1];
    r.mask = addrs[2];
    return r;
}

std::string EnvRecordProblem(const EnvRecord& r) {
    static const int32_t kBauds[] = {4800, 9600, 19200, 38400, 57600, 115200};
    bool offered = false;
    for (int32_t b : kBauds) offered |= r.baud == b;
    // Erased flash reads as all ones. This test goes before the baud check, which would also
    // refuse -1 but with a less helpful reason.
    if (r.ip == 0xffffffff && r.baud == -1)
        return "the record is erased (never saved)";
    if (!offered)
        return "its baud rate " + std::to_string(r.baud) + " is not one the monitor offers";
    // Both limits are allowed: 8000000 and 75000000 Hz pass.
    if (r.clock_hz < 8000000 || r.clock_hz > 75000000)
        return "its PLL setting gives a clock of " + std::to_string(r.clock_hz) + " Hz";
    return "";
}

std::optional<uint32_t> ParseIpLine(std::string_view text) {
    const auto rest = After(text, "IP address : ");
    return rest ? ParseIp(*rest) : std::nullopt;
}

std::optional<uint32_t> ParseClockLine(std::string_view text) {
    const auto rest = After(text, "System is running @ ");
    if (!rest || rest->size() < 3 || rest->substr(rest->size() - 2) != "Hz")
        return std::nullopt;
    const auto hz = Decimal(rest->substr(0, rest->size() - 2));
    // Decimal() lets through up to eleven digits, so the value is held to 32 bits before the cast.
    if (!hz || *hz <= 0 || *hz > 0xffffffff)
        return std::nullopt;
    return static_cast<uint32_t>(*hz);
}

// Unlike After(), finds the label anywhere in the text, also in the middle of a line, and uses its
// first occurrence.
std::optional<uint32_t> ParseHexAfter(std::string_view text, std::string_view label) {
    const size_t at = text.find(label);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = text.substr(at + label.size());
    size_t n = 0;
    while (n < rest.size() && n < 8 && HexDigit(rest[n]) >= 0) ++n;
    // Takes at most eight digits and stops at the first other character; with no digit at all
    // Hex() gets an empty string and returns nothing.
    return Hex(rest.substr(0, n));
}

std::optional<std::string> ParseBoardTime(std::string_view date_text, std::string_view time_text) {
    const auto date = After(date_text, "Current date is ");
    const auto time = After(time_text, "Current time is ");
    if (!date || !time)
        return std::nullopt;
    // sscanf stops after the third number, so the weekday behind the date is ignored.
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    const std::string ds(*date), ts(*time);
    // Month and day are BCD printed in hex: their digits read as decimal.
    if (std::sscanf(ds.c_str(), "%d-%d-%d", &y, &mo, &d) != 3 ||
        std::sscanf(ts.c_str(), "%d:%d:%d", &h, &mi, &s) != 3)
        return std::nullopt;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
    return std::string(buf);
}

bool StartsWithBranch(const std::vector<uint8_t>& image) {
    // The size is tested first because LittleWord reads four bytes without a check of its own. In
    // ARM code a top byte of 0xea is a branch without link that is always taken.
    return image.size() >= 4 && (LittleWord(image, 0) >> 24) == 0xea;
}

// The caller must make sure that at + 3 is inside bytes. Starting from the highest byte, fe bf 07
// ea builds up to 0xea07bffe.
uint32_t LittleWord(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t w = 0;
    for (int i = 3; i >= 0; --i) w = w << 8 | bytes[at + static_cast<size_t>(i)];
    return w;
}

uint32_t EntryBranch(uint32_t first_word) {
    // An ARM branch counts in words from its own address plus 8. For a first word of 0xea000006 at
    // address 0 the entry is 8 + 4 * 6 = 0x20; a first word that is no such branch gives 4.
    const uint32_t entry = (first_word >> 24) == 0xea ? 8 + 4 * (first_word & 0xffffff) : 4;
    // The same rule backwards, seen from kBiosLoad: (0x20 - 0x1fe004) / 4 is -0x7f7f9, whose low
    // 24 bits make the word 0xeaf80807. Both addresses are multiples of 4, so the division is
    // exact. Masking to 24 bits also makes a backward branch in the image come out right without
    // sign extension.
    const int32_t offset = static_cast<int32_t>(entry - (kBiosLoad + 8)) / 4;
    return 0xea000000 | (static_cast<uint32_t>(offset) & 0xffffff);
}

std::string Escape(std::string_view bytes, size_t max) {
    std::string out;
    // max limits the bytes read, not the length of the result, which can be four times as long.
    // The bytes are taken as unsigned so that those from 0x80 up print as two hex digits.
    for (unsigned char c : bytes.substr(0, max)) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            // Backslashes are doubled, so that a real one cannot be mistaken for the start of an
            // escape: the prompt "\>" is shown with two.
            out += "\\t";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c > 0x7e) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (bytes.size() > max)
        out += "...";
    return out;
}

}  // namespace koraxctl
