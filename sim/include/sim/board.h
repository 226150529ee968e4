// The KORAX board: S3C44B0X on-chip units, NOR flash on bank 0, the Ethernet controller on
// bank 3 and 8 MB of SDRAM on bank 6, behind one physical address decoder. The board speaks
// only in addresses, widths and values; it knows nothing of the software that runs on it.
#pragma once
#include <cstdint>
#include <functional>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include "sim/clock.h"
#include "sim/clock_power.h"
#include "sim/interrupt_controller.h"
#include "sim/ne2000.h"
#include "sim/nor_flash.h"
#include "sim/ports.h"
#include "sim/pwm_timers.h"
#include "sim/rtc.h"
#include "sim/simple_units.h"
#include "sim/uart.h"
#include "sim/unimp_log.h"
#include "sim/watchdog.h"
#include "sim/zero_pages.h"

namespace sim {

struct BoardConfig {
    FlashChip flash_chip = FlashChip::SST39VF1601;
    FlashTiming flash_timing = {};
};

// One bus access, as recorded by the trace.
struct Access {
    uint64_t ps;
    uint32_t addr;
    uint8_t width;
    bool write;
    uint32_t value;
};

class Board {
   public:
    static constexpr uint32_t kFlashBase = 0x00000000;
    static constexpr uint32_t kSdramBase = 0x0c000000;
    static constexpr uint32_t kSdramSize = 0x00800000;

    explicit Board(BoardConfig config = {});
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    uint32_t read(uint32_t addr, unsigned width);
    void write(uint32_t addr, unsigned width, uint32_t value);

    // Host pointer to SDRAM at board address [addr, addr + len), or null outside SDRAM.
    uint8_t* sdram(uint32_t addr, uint32_t len);
    uint8_t* sdram_base() { return sdram_.data(); }
    // True when a unit (or the SDRAM) answers at `addr`.
    bool decodes(uint32_t addr) const { return addr - kSdramBase < kSdramSize || decode(addr); }

    Clock& clock() { return clock_; }
    void advance(uint64_t cycles) { clock_.advance(cycles); }
    // Bring every lazily computed unit up to the current guest time: interrupts that fell due
    // are requested from the interrupt controller.
    void sync();
    // The earliest guest time any unit has scheduled a change of its own for (kNoEvent: none).
    uint64_t next_event_ps() const;
    // The earliest guest time from which a read of `addr` may return another value by itself
    // (see Device::next_read_change_ps; kNoEvent for SDRAM and unmapped).
    uint64_t next_event_ps(uint32_t addr) const;
    // `count` reads of `addr` in a row, their values stored from `out` (`width` bytes each, lowest
    // first): the same values and effects as that many read() calls, the clock left alone.
    void read_run(uint32_t addr, unsigned width, uint8_t* out, size_t count);
    // `count` writes to `addr` of the values stored from `in`, laid out as read_run does.
    void write_run(uint32_t addr, unsigned width, const uint8_t* in, size_t count);
    // `addr` is a status register (see Device::steady_reads).
    bool steady_reads(uint32_t addr, unsigned width) const;
    // `times` more reads of `addr`, each returning what the last read returned: what those
    // reads would have changed (see Device::repeat_reads).
    void repeat_reads(uint32_t addr, unsigned width, uint64_t times);
    // Someone watches single accesses (trace, read overrides, unmodelled log): every read has
    // to really happen.
    bool accesses_observed() const {
        return trace_on_ || unimp_log_.enabled() || !overrides_.empty();
    }
    // The same for the accesses of one address.
    bool accesses_observed(uint32_t addr) const;
    // The earliest of the changes that request an interrupt the controller lets through (or
    // reset the board): a CPU that stops there and calls sync() takes each interrupt on time.
    uint64_t next_interrupt_ps() const;

    // Power-on: every unit to its reset state, SDRAM cleared. Warm reset keeps SDRAM and flash.
    void power_on_reset();
    void warm_reset();

    Uart& uart(int n) { return n ? uart1_ : uart0_; }
    Ports& ports() { return ports_; }
    Watchdog& watchdog() { return watchdog_; }
    ClockPower& clock_power() { return clock_power_; }
    InterruptController& interrupts() { return interrupts_; }
    NorFlash& flash() { return flash_; }
    Ne2000& nic() { return nic_; }
    Rtc& rtc() { return rtc_; }
    StorageUnit& system_config() { return system_config_; }
    StorageUnit& memory_controller() { return memory_controller_; }
    PwmTimers& pwm_timers() { return pwm_timers_; }
    CacheMemory& cache_memory() { return cache_memory_; }

    // Access trace for tests: off by default.
    void set_trace(bool on) { trace_on_ = on; }
    const std::vector<Access>& trace() const { return trace_; }
    void clear_trace() { trace_.clear(); }
    // Writes of `addr` in the trace, in order.
    std::vector<uint32_t> writes_to(uint32_t addr) const;

    // Test hook: reads of `addr` return what `source` says instead of the unit's value.
    void override_read(uint32_t addr, std::function<uint32_t()> source);
    void clear_overrides() { overrides_.clear(); }

    // Accesses no unit answers: logged (the first 256 kept), read as 0, writes dropped.
    const std::vector<Access>& unmodelled() const { return unmodelled_; }
    uint64_t unmodelled_count() const { return unmodelled_count_; }
    // Every access the board does not model (no unit there, a register a unit does not declare,
    // a write to read-only bits), counted; reported on stderr once per register when on.
    UnimpLog& unimp_log() { return unimp_log_; }
    void set_log_unmodelled(bool on) { unimp_log_.set_enabled(on); }

   private:
    struct Mapping {
        uint32_t base;
        uint32_t size;
        Device* device;
    };
    static constexpr unsigned kPageShift = 14;  // 16 KB granules: no two units share one
    static constexpr uint8_t kNoUnit = 0xff;
    static constexpr uint8_t kSharedPage = 0xfe;
    void build_pages();
    const Mapping* decode(uint32_t addr) const;
    void note_unmodelled(uint32_t addr, unsigned width, bool write, uint32_t value);
    void record(uint32_t addr, unsigned width, bool write, uint32_t value);

    Clock clock_;
    ZeroPages sdram_;
    UnimpLog unimp_log_;
    InterruptController interrupts_;
    StorageUnit system_config_;
    StorageUnit memory_controller_;
    PwmTimers pwm_timers_;
    CacheMemory cache_memory_;
    Uart uart0_;
    Uart uart1_;
    Ports ports_;
    Watchdog watchdog_;
    ClockPower clock_power_;
    Rtc rtc_;
    NorFlash flash_;
    Ne2000 nic_;
    std::vector<Mapping> map_;
    std::vector<uint8_t> pages_;  // unit index in map_ per granule, or kNoUnit / kSharedPage

    std::vector<std::pair<uint32_t, std::function<uint32_t()>>> overrides_;
    bool trace_on_ = false;
    std::vector<Access> trace_;
    std::vector<Access> unmodelled_;
    uint64_t unmodelled_count_ = 0;
};

}  // namespace sim
