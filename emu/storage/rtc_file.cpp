/*
 * Keeps the board's clock setting between runs as an offset in seconds from a base time. open()
 * loads the offset and start() applies it to the base. After that, watch() samples the clock as
 * guest time passes, and look() takes a jump that elapsed time can't explain as a new setting. The
 * new offset is saved through store() when saving is on and there is a path.
 */
#include "storage/rtc_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace emu {
namespace {

// The least guest time between two looks at the clock.
constexpr uint64_t kWatchPs = 100 * sim::kPsPerMs;

bool Plausible(const sim::RtcTime& t) {
    return t.year >= 2000 && t.year <= 2099 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
           t.day <= 31 && t.hour >= 0 && t.hour < 24 && t.minute >= 0 && t.minute < 60 &&
           t.second >= 0 && t.second < 60;
}

}  // namespace

// timegm reads the fields as UTC, so the host's time zone and daylight saving have no effect.
// RtcFromSeconds() is the way back and works out the weekday from the date.
int64_t RtcSeconds(const sim::RtcTime& t) {
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    return static_cast<int64_t>(timegm(&tm));
}

sim::RtcTime RtcFromSeconds(int64_t seconds) {
    const std::time_t s = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&s, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_wday,
            tm.tm_hour,        tm.tm_min,     tm.tm_sec};
}

std::string RtcBattery::Format(int64_t offset) {
    return "korax-emu rtc offset " + std::to_string(offset) + "\n";
}

bool RtcBattery::Parse(const std::string& text, int64_t& offset) {
    long long value = 0;
    int used = 0;
    // %n yields the characters consumed and isn't counted in the result, so 1 means the number was
    // read. Comparing it with the size refuses trailing text. The newline in the format also
    // matches nothing at all, hence the separate test of the last character. Empty text fails the
    // first test, so back() is never called on it.
    if (std::sscanf(text.c_str(), "korax-emu rtc offset %lld\n%n", &value, &used) != 1 ||
        used != static_cast<int>(text.size()) || text.back() != '\n' || value > kMaxOffset ||
        value < -kMaxOffset)
        return false;
    offset = value;
    return true;
}

bool RtcBattery::open(const std::string& path, bool save, std::function<int64_t()> base_now,
                      std::string& error) {
    path_ = path;
    save_ = save;
    base_now_ = std::move(base_now);
    offset_ = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return true;  // no offset saved yet
    std::ostringstream text;
    text << in.rdbuf();
    if (!Parse(text.str(), offset_)) {
        error = path + " is not a clock offset file (one line: korax-emu rtc offset SECONDS)";
        return false;
    }
    return true;
}

sim::RtcTime RtcBattery::start(const sim::RtcTime& base) const {
    const sim::RtcTime moved = RtcFromSeconds(RtcSeconds(base) + offset_);
    // A result outside 2000 to 2099 is dropped in favour of the unmoved base.
    return moved.year >= 2000 && moved.year <= 2099 ? moved : base;
}

bool RtcBattery::watch(sim::Rtc& rtc, uint64_t now_ps, std::string& error) {
    if (watching_ && now_ps - last_ps_ < kWatchPs)
        return true;
    return look(rtc, now_ps, error);
}

bool RtcBattery::look(sim::Rtc& rtc, uint64_t now_ps, std::string& error) {
    const sim::RtcTime t = rtc.time();
    const int64_t board = RtcSeconds(t);
    // The first look has nothing to compare with, so it only records a baseline.
    const bool first = !watching_;
    const uint64_t dt = now_ps - last_ps_;
    const int64_t ticks = board - last_board_;
    watching_ = true;
    last_ps_ = now_ps;
    // The baseline moves even when the reading is implausible. Such a reading is never turned into
    // an offset, but the next one is measured from it.
    last_board_ = board;
    if (first || !Plausible(t))
        return true;
    // A running clock ticks once per second of guest time.
    const int64_t low = static_cast<int64_t>(dt / sim::kPsPerSecond);
    // The seconds may tick at any point within the interval: after 2.3 s of guest time 2 or 3
    // ticks are normal, after exactly 2 s only 2.
    const int64_t high = low + (dt % sim::kPsPerSecond ? 1 : 0);
    if (ticks >= low && ticks <= high)
        return true;
    // With the board at 10:05:00 and the base at 10:00:00, the offset becomes 300.
    offset_ = board - base_now_();
    return !save_ || path_.empty() || store(error);
}

// Written whole beside the file and renamed over it: a killed emulator leaves the old offset
// or the new one.
bool RtcBattery::store(std::string& error) {
    const std::string temp = path_ + ".new";
    const std::string text = Format(offset_);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // The data is synced before the rename, so the new name can't come to stand for contents that
    // never reached the disk. `ok` is tested last so that the sync runs even after a short write.
    ok = fd >= 0 && fsync(fd) == 0 && ok;
    if (fd >= 0)
        close(fd);
    ok = ok && rename(temp.c_str(), path_.c_str()) == 0;
    if (!ok) {
        error = "cannot write " + path_ + ": " + std::strerror(errno);
        unlink(temp.c_str());
    }
    return ok;
}

}  // namespace emu
