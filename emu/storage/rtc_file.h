// The battery of the board's real-time clock across runs: the offset of the board's clock from
// the clock it starts from (-rtc base=), kept in a small text file beside the flash file. The
// offset is saved when the guest sets the clock (a jump the running clock cannot make), and a
// later run starts the clock from its base moved by that offset.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "sim/rtc.h"

namespace emu {

// Calendar time as a count of seconds (the fields taken as UTC), and back.
int64_t RtcSeconds(const sim::RtcTime& t);
sim::RtcTime RtcFromSeconds(int64_t seconds);

class RtcBattery {
   public:
    // `base_now` gives the base clock's time now, in RtcSeconds. The file at `path` (if any)
    // holds the offset; a missing file is offset 0. False with `error` for a file that holds
    // something else (it is left as it is). With `save` false the offset is never written.
    bool open(const std::string& path, bool save, std::function<int64_t()> base_now,
              std::string& error);
    int64_t offset() const { return offset_; }
    // The clock's start: the base moved by the offset, or the base when that leaves the
    // years the clock holds (2000 to 2099).
    sim::RtcTime start(const sim::RtcTime& base) const;
    // Called often (between slices): every 100 ms of guest time, notices whether the guest set
    // the clock and saves the new offset. False with `error` when the file cannot be written.
    bool watch(sim::Rtc& rtc, uint64_t now_ps, std::string& error);
    // The same at once, for the end of the run.
    bool look(sim::Rtc& rtc, uint64_t now_ps, std::string& error);

    // The largest offset either way: 200 years (of 365.2425 days), far beyond the span of the
    // clock's years, yet no sum with a calendar time can overflow.
    static constexpr int64_t kMaxOffset = 200 * 31556952ll;
    // The file's text for an offset, and back (false for anything else, or an offset beyond
    // kMaxOffset).
    static std::string Format(int64_t offset);
    static bool Parse(const std::string& text, int64_t& offset);

   private:
    bool store(std::string& error);

    std::string path_;
    bool save_ = false;
    std::function<int64_t()> base_now_;
    int64_t offset_ = 0;
    bool watching_ = false;
    uint64_t last_ps_ = 0;
    int64_t last_board_ = 0;
};

}  // namespace emu
