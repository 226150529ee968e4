/*
 * Routes each guest access by address to an override, SDRAM or one mapped unit, and merges the
 * units' separate timing into board-wide answers. Single accesses align the address, try SDRAM
 * first and then look the unit up in a page table built once from the map. Runs on one address go
 * straight to the unit unless something must see every access. Units compute their state lazily,
 * so sync() must run before the interrupt controller's pending bits are used. After NIC accesses
 * its interrupt level is copied to the ports.
 */
#include "sim/board.h"

#include <algorithm>
#include <cstring>

namespace sim {

Board::Board(BoardConfig config)
    : sdram_(kSdramSize),
      system_config_(MakeSystemConfig()),
      memory_controller_(MakeMemoryController()),
      pwm_timers_(clock_, interrupts_),
      uart0_(clock_, "uart0", interrupts_, 0),
      uart1_(clock_, "uart1", interrupts_, 1),
      ports_(interrupts_),
      watchdog_(clock_, interrupts_),
      clock_power_(clock_),
      rtc_(clock_, interrupts_),
      flash_(clock_, config.flash_chip, config.flash_timing),
      nic_(clock_) {
    // build_pages() stores indexes into this table as single bytes, so they must stay clear of the
    // kNoUnit and kSharedPage markers. The entries point at the board's own members and hold only
    // while the board stays at its address.
    map_ = {
        {0x00000000, NorFlash::kSize, &flash_},
        {0x01c00000, 0x0c, &system_config_},
        {0x01c80000, 0x34, &memory_controller_},
        {0x01d00000, 0x2c, &uart0_},
        {0x01d04000, 0x2c, &uart1_},
        {0x01d20000, 0x58, &ports_},
        {0x01d30000, 0x0c, &watchdog_},
        {0x01d50000, 0x50, &pwm_timers_},
        {0x01d70040, 0x50, &rtc_},
        {0x01d80000, 0x10, &clock_power_},
        {0x01e00000, 0x40, &interrupts_},
        {0x06000300, 0x40, &nic_},
        {0x10000000, CacheMemory::kSize, &cache_memory_},
    };
    for (const Mapping& m : map_) m.device->attach_log(&unimp_log_, m.base);
    build_pages();
    // A high PC14 holds the NIC in reset, where its registers read 0 and ignore writes.
    ports_.set_change_listener([this] { nic_.set_reset_line(ports_.pc14_high()); });
}

// Each granule of the address space names the one unit that may answer in it, so that a decode
// is one lookup and one range check; a granule shared by two units falls back to the search.
void Board::build_pages() {
    pages_.assign(size_t{1} << (32 - kPageShift), kNoUnit);
    for (size_t i = 0; i < map_.size(); ++i) {
        const Mapping& m = map_[i];
        // Taking size - 1 keeps the granule after the unit out: uart0 ends at 0x01d00000 + 0x2b. A
        // size of 0 would wrap, so each mapping needs at least one byte.
        const uint32_t last = (m.base + (m.size - 1)) >> kPageShift;
        for (uint32_t page = m.base >> kPageShift; page <= last; ++page)
            pages_[page] = pages_[page] == kNoUnit ? static_cast<uint8_t>(i) : kSharedPage;
    }
}

const Board::Mapping* Board::decode(uint32_t addr) const {
    const uint8_t unit = pages_[addr >> kPageShift];
    if (unit == kNoUnit)
        return nullptr;
    if (unit != kSharedPage) {
        const Mapping& m = map_[unit];
        // Unsigned subtraction checks both ends at once. For the RTC at 0x01d70040, address
        // 0x01d70000 gives 0xffffffc0, which is not below 0x50.
        return addr - m.base < m.size ? &m : nullptr;
    }
    for (const Mapping& m : map_)
        if (addr - m.base < m.size)
            return &m;
    return nullptr;
}

void Board::record(uint32_t addr, unsigned width, bool write, uint32_t value) {
    if (trace_on_)
        trace_.push_back({clock_.now_ps(), addr, static_cast<uint8_t>(width), write, value});
}

void Board::note_unmodelled(uint32_t addr, unsigned width, bool write, uint32_t value) {
    ++unmodelled_count_;
    // Details are kept for the first 256 accesses only, while the count goes on.
    if (unmodelled_.size() < 256)
        unmodelled_.push_back({clock_.now_ps(), addr, static_cast<uint8_t>(width), write, value});
    unimp_log_.note("board", nullptr, addr, write ? Unimp::kWrite : Unimp::kRead, value);
}

uint8_t* Board::sdram(uint32_t addr, uint32_t len) {
    // 64-bit arithmetic keeps offset + len from wrapping near the top of the address space. An
    // access that would run past the end of SDRAM gets null.
    const uint64_t offset = static_cast<uint64_t>(addr) - kSdramBase;
    if (addr < kSdramBase || offset + len > kSdramSize)
        return nullptr;
    return sdram_.data() + offset;
}

uint32_t Board::read(uint32_t addr, unsigned width) {
    // Width must be a power of two: a 4-byte access at 0x01d00006 goes to 0x01d00004.
    addr &= ~(width - 1);
    uint32_t value = 0;
    // Overrides win over SDRAM and units, and the unit is not read, so its read side effects do
    // not happen. For two overrides of one address, the first added answers.
    for (auto& [where, source] : overrides_) {
        if (where == addr) {
            value = source();
            record(addr, width, false, value);
            return value;
        }
    }
    if (uint8_t* p = sdram(addr, width)) {
        std::memcpy(&value, p, width);
    } else if (const Mapping* m = decode(addr)) {
        if (m->device == &interrupts_)
            sync();  // the requests that fell due by now show in the pending bits
        value = m->device->read(addr - m->base, width);
        if (m->device == &nic_)
            ports_.set_nic_interrupt(nic_.interrupt());
    } else {
        note_unmodelled(addr, width, false, 0);
    }
    record(addr, width, false, value);
    return value;
}

void Board::read_run(uint32_t addr, unsigned width, uint8_t* out, size_t count) {
    addr &= ~(width - 1);
    const Mapping* m = sdram(addr, width) ? nullptr : decode(addr);
    // No mapping here means SDRAM or an unmapped address. Those, and observed addresses, take the
    // single-access path so that overrides, trace and reports see each read.
    if (!m || accesses_observed(addr)) {
        for (size_t i = 0; i < count; ++i, out += width) PutRunValue(out, width, read(addr, width));
        return;
    }
    m->device->read_run(addr - m->base, width, out, count);
    if (m->device == &nic_)
        ports_.set_nic_interrupt(nic_.interrupt());
}

void Board::write_run(uint32_t addr, unsigned width, const uint8_t* in, size_t count) {
    addr &= ~(width - 1);
    const Mapping* m = sdram(addr, width) ? nullptr : decode(addr);
    if (!m || accesses_observed(addr)) {
        for (size_t i = 0; i < count; ++i, in += width) write(addr, width, RunValue(in, width));
        return;
    }
    m->device->write_run(addr - m->base, width, in, count);
    if (m->device == &nic_)
        ports_.set_nic_interrupt(nic_.interrupt());
}

void Board::write(uint32_t addr, unsigned width, uint32_t value) {
    addr &= ~(width - 1);
    // The guard avoids a 32-bit shift, which is undefined. A byte write of 0x1234 stores 0x34.
    if (width < 4)
        value &= (1u << (8 * width)) - 1;
    record(addr, width, true, value);
    if (uint8_t* p = sdram(addr, width)) {
        std::memcpy(p, &value, width);
    } else if (const Mapping* m = decode(addr)) {
        if (m->device == &interrupts_)
            sync();  // a request that fell due before a clear is cleared by it
        m->device->write(addr - m->base, width, value);
        if (m->device == &nic_)
            ports_.set_nic_interrupt(nic_.interrupt());
    } else {
        note_unmodelled(addr, width, true, value);
    }
}

void Board::sync() {
    uart0_.sync();
    uart1_.sync();
    watchdog_.sync();
    pwm_timers_.sync();
    rtc_.sync();
    nic_.sync();
    // Must follow nic_.sync(), since finishing a transmission there can change the interrupt
    // level.
    ports_.set_nic_interrupt(nic_.interrupt());
    flash_.sync();
}

uint64_t Board::next_event_ps() const {
    // kNoEvent has to compare above every real time, or the minimum would hide events.
    uint64_t next = kNoEvent;
    for (const Mapping& m : map_) next = std::min(next, m.device->next_event_ps());
    return next;
}

uint64_t Board::next_event_ps(uint32_t addr) const {
    if (addr - kSdramBase < kSdramSize)
        return kNoEvent;
    const Mapping* m = decode(addr);
    return m ? m->device->next_read_change_ps(addr - m->base) : kNoEvent;
}

bool Board::steady_reads(uint32_t addr, unsigned width) const {
    addr &= ~(width - 1);
    if (addr - kSdramBase < kSdramSize)
        return false;
    const Mapping* m = decode(addr);
    return m && m->device->steady_reads(addr - m->base, width);
}

void Board::repeat_reads(uint32_t addr, unsigned width, uint64_t times) {
    addr &= ~(width - 1);
    if (sdram(addr, width))
        return;
    if (const Mapping* m = decode(addr)) {
        m->device->repeat_reads(addr - m->base, width, times);
        return;
    }
    // note_unmodelled() counts the reads it logs and the remainder is added below. With 250
    // details kept and 10 reads, 6 are logged and 4 added.
    for (; times > 0 && unmodelled_.size() < 256; --times) note_unmodelled(addr, width, false, 0);
    unmodelled_count_ += times;
}

uint64_t Board::next_interrupt_ps() const {
    const uint32_t enabled = interrupts_.enabled_sources();
    // Asked even with no source enabled, because the watchdog's reset output needs no interrupt.
    uint64_t next = watchdog_.next_request_ps(enabled);
    if (!enabled)
        return next;
    next = std::min(next, pwm_timers_.next_request_ps(enabled));
    next = std::min(next, uart0_.next_request_ps(enabled));
    next = std::min(next, uart1_.next_request_ps(enabled));
    return std::min(next, rtc_.next_request_ps(enabled));
}

// Leaves SDRAM, flash and the RTC alone; power_on_reset() builds on this and also clears SDRAM.
void Board::warm_reset() {
    system_config_.reset();
    memory_controller_.reset();
    pwm_timers_.reset();
    uart0_.reset();
    uart1_.reset();
    ports_.reset();
    watchdog_.reset();
    clock_power_.reset();
    interrupts_.reset();
}

void Board::power_on_reset() {
    warm_reset();
    flash_.power_cycle();
    nic_.power_on_reset();
    sdram_.clear();
}

bool Board::accesses_observed(uint32_t addr) const {
    if (trace_on_ || unimp_log_.enabled())
        return true;
    for (const auto& o : overrides_)
        if (o.first == addr)
            return true;
    return false;
}

// The address is compared after alignment, so it must be a multiple of the access width to match.
void Board::override_read(uint32_t addr, std::function<uint32_t()> source) {
    overrides_.emplace_back(addr, std::move(source));
}

// Finds only writes made while tracing was on, oldest first, under their aligned address. A byte
// write to addr + 1 is not included.
std::vector<uint32_t> Board::writes_to(uint32_t addr) const {
    std::vector<uint32_t> values;
    for (const Access& a : trace_)
        if (a.write && a.addr == addr)
            values.push_back(a.value);
    return values;
}

}  // namespace sim
