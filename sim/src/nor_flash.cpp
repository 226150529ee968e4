/*
 * Models a command-driven NOR flash chip on a 16-bit bus. Reads and writes are split into bus
 * cycles; mode_ decides what a read cycle returns, and step_ tracks how far a write sequence has
 * got. A successful program or erase alters data_ as soon as it starts, while Mode::Busy hides the
 * array behind status words until the clock reaches busy_until_ps_. Nothing runs in the
 * background: accesses call finish_if_done to catch up with the clock, then report_mode to tell
 * the listener whether the array is readable.
 */
#include "sim/nor_flash.h"

#include <algorithm>

#include <cstring>
#include <fstream>

namespace sim {
namespace {

// Command table: word addresses (A14..A0) and command bytes (low byte of the cycle).
constexpr uint32_t kAddrMask = 0x7fff;
constexpr uint32_t kUnlockAddr1 = 0x5555;  // cycles 1, 3, 4, 6
constexpr uint32_t kUnlockAddr2 = 0x2aaa;  // cycles 2, 5
constexpr uint32_t kCfiShortAddr = 0x55;   // single-cycle CFI entry
constexpr uint8_t kUnlock1 = 0xaa;
constexpr uint8_t kUnlock2 = 0x55;
constexpr uint8_t kProductIdEntry = 0x90;
constexpr uint8_t kCfiEntry = 0x98;
constexpr uint8_t kReadReset = 0xf0;  // exit of both query modes, any step
constexpr uint8_t kProgram = 0xa0;
constexpr uint8_t kEraseSetup = 0x80;
constexpr uint8_t kChipErase = 0x10;
constexpr uint8_t kSectorErase = 0x30;

// Status word bits while busy.
constexpr uint16_t kStatusDataPoll = 0x80;    // complement of final bit 7
constexpr uint16_t kStatusToggle = 0x40;      // changes on every read
constexpr uint16_t kStatusTimeLimit = 0x20;   // the operation gave up
constexpr uint16_t kStatusEraseTimer = 0x08;  // erase in progress
constexpr uint16_t kStatusEraseToggle = 0x04;

constexpr uint32_t kWords = NorFlash::kSize / 2;

// Rounds down: 18 gives 4, because 2^4 is the largest power of two not above it. Both 0 and 1 give
// 0.
unsigned Log2Floor(uint64_t v) {
    unsigned n = 0;
    while (v > 1) {
        v >>= 1;
        ++n;
    }
    return n;
}

bool IsSst(FlashChip chip) {
    return chip == FlashChip::SST39VF160 || chip == FlashChip::SST39VF1601;
}

}  // namespace

NorFlash::NorFlash(const Clock& clock, FlashChip chip, FlashTiming timing)
    : clock_(clock), chip_(chip), timing_(timing), data_(kSize, 0xff) {
    // With a factor of 0, an operation on a bad sector would give up the moment it started.
    if (timing_.fail_factor == 0)
        timing_.fail_factor = 1;
}

// ---------------------------------------------------------------- identification

uint16_t NorFlash::manufacturer_code() const {
    switch (chip_) {
        case FlashChip::SST39VF160:
        case FlashChip::SST39VF1601:
            return 0x00bf;
        case FlashChip::MX29LV160:
            return 0x00c2;
        case FlashChip::Unknown:
            break;
    }
    return 0x0001;
}

uint16_t NorFlash::device_code() const {
    switch (chip_) {
        case FlashChip::SST39VF160:
            return 0x2782;
        case FlashChip::SST39VF1601:
            return 0x234b;
        case FlashChip::MX29LV160:
            return 0x22c4;
        case FlashChip::Unknown:
            break;
    }
    return 0x2249;
}

// Built from the same timing_ and size constants that drive the model, so timeouts a driver
// derives from the query data fit the simulated chip. Addresses not listed read as 0.
uint16_t NorFlash::cfi_word(uint32_t word_addr) const {
    const uint16_t max_factor = static_cast<uint16_t>(Log2Floor(timing_.fail_factor));
    switch (word_addr) {
        case 0x10:
            return 'Q';
        case 0x11:
            return 'R';
        case 0x12:
            return 'Y';
        case 0x13:
            return IsSst(chip_) ? 0x0001 : 0x0002;  // primary command set
        case 0x14:
            return IsSst(chip_) ? 0x0007 : 0x0000;
        case 0x1b:
            return 0x0027;  // Vcc min 2.7 V
        case 0x1c:
            return 0x0036;  // Vcc max 3.6 V
        case 0x1f:
            // Typical times are stored as exponents of two: a 10 us word program gives 3, which a
            // driver reads as 2^3 = 8 us.
            return static_cast<uint16_t>(Log2Floor(timing_.word_program_ps / kPsPerUs));
        case 0x21:
            return static_cast<uint16_t>(Log2Floor(timing_.sector_erase_ps / kPsPerMs));
        case 0x22:
            return static_cast<uint16_t>(Log2Floor(timing_.chip_erase_ps / kPsPerMs));
        case 0x23:
        case 0x25:
        case 0x26:
            // Maximum times are a power of two times the typical ones; a fail_factor of 8 gives 3.
            return max_factor;
        case 0x27:
            return 0x0015;  // 2^21 bytes
        case 0x28:
            return 0x0001;  // x16 interface
        case 0x2c:
            return 0x0001;  // one erase region:
        case 0x2d:
            // The region holds the sector count less one, split over two words: 511 is 0x1ff, so
            // 0xff here and 0x01 in the next word.
            return (kSize / kSectorSize - 1) & 0xff;  // 512 sectors
        case 0x2e:
            return (kSize / kSectorSize - 1) >> 8;
        case 0x2f:
            return (kSectorSize / 256) & 0xff;  // of 4 KB
        case 0x30:
            return (kSectorSize / 256) >> 8;
        default:
            return 0;
    }
}

// ---------------------------------------------------------------- bus side

uint32_t NorFlash::read(uint32_t offset, unsigned width) {
    // Offsets past the end wrap, so the array repeats every kSize bytes. Bit 0 matters just for
    // byte reads, where it picks the high half of the word.
    const uint32_t word = (offset % kSize) / 2;
    uint32_t value;
    if (width == 1) {
        const uint16_t w = bus_read(word);
        value = (offset & 1) ? w >> 8 : w & 0xff;
    } else if (width == 2) {
        value = bus_read(word);
    } else {
        value = bus_read(word);
        // The second cycle flips toggle_ again, so while the chip is busy the two halves carry
        // different toggle bits.
        value |= static_cast<uint32_t>(bus_read((word + 1) % kWords)) << 16;
    }
    report_mode();
    return value;
}

// Leaves the toggle bit as that many real reads would, without performing them. Only parity
// counts: three 16-bit reads amount to one flip, while 32-bit reads make an even number of cycles
// and change nothing.
void NorFlash::repeat_reads(uint32_t /*offset*/, unsigned width, uint64_t times) {
    finish_if_done();
    const uint64_t bus_reads = width == 4 ? 2 * times : times;
    if (mode_ == Mode::Busy && (bus_reads & 1))
        toggle_ = !toggle_;
    report_mode();
}

void NorFlash::write(uint32_t offset, unsigned width, uint32_t value) {
    const uint32_t word = (offset % kSize) / 2;
    if (width == 1) {
        // The byte is put on both halves of the word, so command decoding, which looks at the low
        // half, also works for odd offsets.
        const uint16_t b = value & 0xff;
        bus_write(word, static_cast<uint16_t>(b | b << 8));
    } else if (width == 2) {
        bus_write(word, value & 0xffff);
    } else {
        bus_write(word, value & 0xffff);
        bus_write((word + 1) % kWords, value >> 16);
    }
    report_mode();
}

uint16_t NorFlash::bus_read(uint32_t word_addr) {
    finish_if_done();
    switch (mode_) {
        case Mode::Read:
            return static_cast<uint16_t>(data_[2 * word_addr] | data_[2 * word_addr + 1] << 8);
        case Mode::ProductId:
            if (word_addr == 0)
                return manufacturer_code();
            if (word_addr == 1)
                return device_code();
            return word_addr == 2 ? 0x0000 : 0xffff;
        case Mode::Cfi:
            return cfi_word(word_addr);
        case Mode::Busy:
            break;
    }
    return status_word();
}

void NorFlash::bus_write(uint32_t word_addr, uint16_t value) {
    // The listener sees each cycle, even one the chip goes on to ignore.
    if (cycle_listener_)
        cycle_listener_(word_addr, value);
    // Must precede the Busy test, or a command written after the operation's time has passed would
    // be dropped.
    finish_if_done();
    const uint8_t cmd = value & 0xff;
    if (mode_ == Mode::Busy) {
        // Commands are ignored while the chip works; one that gave up listens for a reset.
        if (gave_up_ && cmd == kReadReset) {
            mode_ = Mode::Read;
            step_ = Step::Idle;
        }
        return;
    }
    // The data cycle is taken before commands are looked at, so a word whose low byte is 0xf0 gets
    // programmed instead of resetting the chip.
    if (step_ == Step::ProgramData) {
        step_ = Step::Idle;
        start_program(word_addr, value);
        return;
    }
    if (cmd == kReadReset) {
        mode_ = Mode::Read;
        step_ = Step::Idle;
        return;
    }
    command_cycle(word_addr, cmd);
}

void NorFlash::command_cycle(uint32_t word_addr, uint8_t cmd) {
    // Only the low 15 address bits are compared: word address 0xd555 unlocks just like 0x5555.
    const uint32_t addr = word_addr & kAddrMask;
    switch (step_) {
        case Step::Idle:
            if (addr == kUnlockAddr1 && cmd == kUnlock1) {
                step_ = Step::Unlocked1;
            } else if (addr == kCfiShortAddr && cmd == kCfiEntry) {
                // This entry needs no unlock cycles, and step_ stays at Idle.
                mode_ = Mode::Cfi;
            } else {
                abandon_sequence();
            }
            return;
        case Step::Unlocked1:
            if (addr == kUnlockAddr2 && cmd == kUnlock2)
                step_ = Step::Unlocked2;
            else
                abandon_sequence();
            return;
        case Step::Unlocked2:
            if (addr == kUnlockAddr1)
                third_cycle(cmd);
            else
                abandon_sequence();
            return;
        case Step::Erase1:
            if (addr == kUnlockAddr1 && cmd == kUnlock1)
                step_ = Step::Erase2;
            else
                abandon_sequence();
            return;
        case Step::Erase2:
            if (addr == kUnlockAddr2 && cmd == kUnlock2)
                step_ = Step::Erase3;
            else
                abandon_sequence();
            return;
        case Step::Erase3:
            sixth_cycle(word_addr, cmd);
            return;
        case Step::ProgramData:
            return;  // handled by bus_write
    }
}

void NorFlash::third_cycle(uint8_t cmd) {
    step_ = Step::Idle;
    // Program and erase setup are refused in the query modes. They end in abandon_sequence, which
    // returns the chip to array reads.
    const bool query = mode_ != Mode::Read;
    if (cmd == kProductIdEntry) {
        mode_ = Mode::ProductId;
    } else if (cmd == kCfiEntry) {
        mode_ = Mode::Cfi;
    } else if (cmd == kProgram && !query) {
        step_ = Step::ProgramData;
    } else if (cmd == kEraseSetup && !query) {
        step_ = Step::Erase1;
    } else {
        abandon_sequence();
    }
}

void NorFlash::sixth_cycle(uint32_t word_addr, uint8_t cmd) {
    step_ = Step::Idle;
    if (cmd == kChipErase && (word_addr & kAddrMask) == kUnlockAddr1)
        start_erase(0, kSize, timing_.chip_erase_ps);
    else if (cmd == kSectorErase)
        start_erase((2 * word_addr) & ~(kSectorSize - 1), kSectorSize, timing_.sector_erase_ps);
    else
        abandon_sequence();
}

void NorFlash::abandon_sequence() {
    step_ = Step::Idle;
    mode_ = Mode::Read;
}

// ---------------------------------------------------------------- operations

bool NorFlash::touches_bad_sector(uint32_t first_byte, uint32_t bytes) const {
    // Both ranges exclude their end: with a bad sector at 0x3000, a two-byte program at 0x2ffe
    // does not touch it.
    for (uint32_t s : bad_sectors_)
        if (s + kSectorSize > first_byte && s < first_byte + bytes)
            return true;
    return false;
}

// Settles the result before the array is changed. A requested hang is used up by the next
// operation and takes precedence over a bad sector.
NorFlash::Outcome NorFlash::next_outcome(uint32_t first_byte, uint32_t bytes) {
    if (hang_next_) {
        hang_next_ = false;
        return Outcome::Hangs;
    }
    return touches_bad_sector(first_byte, bytes) ? Outcome::GivesUp : Outcome::Completes;
}

void NorFlash::start_busy(uint64_t duration_ps, Outcome outcome, uint8_t final_bit7, bool erase) {
    // A failing operation stays busy longer before finish_if_done sets gave_up_: a 25 ms erase
    // with a factor of 4 gives up after 100 ms.
    if (outcome == Outcome::GivesUp)
        duration_ps *= timing_.fail_factor;
    mode_ = Mode::Busy;
    step_ = Step::Idle;
    outcome_ = outcome;
    op_start_ps_ = clock_.now_ps();
    busy_until_ps_ = op_start_ps_ + duration_ps;
    final_bit7_ = final_bit7;
    erasing_ = erase;
    gave_up_ = false;
}

void NorFlash::start_program(uint32_t word_addr, uint16_t value) {
    const uint32_t byte = 2 * word_addr;
    if (operation_listener_)
        operation_listener_({FlashOperation::Kind::kProgram, byte, 2, value});
    const Outcome outcome = next_outcome(byte, 2);
    op_first_ = byte;
    // The old contents are kept for leave_cut_cells_undefined, because data_ may already hold the
    // final result when the power is cut.
    op_before_.assign(data_.begin() + byte, data_.begin() + byte + 2);
    op_value_ = value;
    // If the operation hangs or gives up, the array stays as it was and the polling bit follows
    // the requested value.
    uint16_t final_word = value;
    if (outcome == Outcome::Completes) {
        // Programming clears bits but cannot set them: 0x00f0 over 0x003c leaves 0x0030. Status
        // bit 7 then follows that result, not the value written.
        data_[byte] &= value & 0xff;
        data_[byte + 1] &= value >> 8;
        final_word = static_cast<uint16_t>(data_[byte] | data_[byte + 1] << 8);
        changed(byte, 2);
    }
    start_busy(timing_.word_program_ps, outcome, (final_word >> 7) & 1, false);
}

void NorFlash::start_erase(uint32_t first_byte, uint32_t bytes, uint64_t duration_ps) {
    if (operation_listener_)
        operation_listener_(
            {bytes == kSize ? FlashOperation::Kind::kChipErase : FlashOperation::Kind::kSectorErase,
             first_byte, bytes});
    const Outcome outcome = next_outcome(first_byte, bytes);
    op_first_ = first_byte;
    op_before_.assign(data_.begin() + first_byte, data_.begin() + first_byte + bytes);
    if (outcome == Outcome::Completes) {
        std::memset(data_.data() + first_byte, 0xff, bytes);
        changed(first_byte, bytes);
    }
    // Erased cells read as ones, so the final bit 7 is 1 and data polling shows 0 until the end.
    start_busy(duration_ps, outcome, 1, true);
}

// Each call changes state, because software detects a busy chip by comparing the toggle bit of
// successive reads. During an erase with toggle_ initially false, the first read returns 0x4c and
// the second 0x08.
uint16_t NorFlash::status_word() {
    toggle_ = !toggle_;
    uint16_t status = final_bit7_ ? 0 : kStatusDataPoll;
    if (toggle_)
        status |= kStatusToggle;
    if (gave_up_)
        status |= kStatusTimeLimit;
    if (erasing_)
        status |= kStatusEraseTimer | (toggle_ ? kStatusEraseToggle : 0);
    return status;
}

// Applies the passing of time to mode_. A hung operation stays busy, and so does one that gave up,
// until a reset command or a power cycle ends it.
void NorFlash::finish_if_done() {
    if (mode_ != Mode::Busy || outcome_ == Outcome::Hangs || gave_up_)
        return;
    if (clock_.now_ps() < busy_until_ps_)
        return;
    if (outcome_ == Outcome::Completes)
        mode_ = Mode::Read;
    else
        gave_up_ = true;
}

uint64_t NorFlash::next_event_ps() const {
    // Time alone changes nothing for a hung or given-up operation, so there is no event to wait
    // for.
    if (mode_ != Mode::Busy || outcome_ == Outcome::Hangs || gave_up_)
        return kNoEvent;
    return busy_until_ps_;
}

// Being const, it cannot call finish_if_done, so it also counts a completed operation whose mode_
// has not been updated yet.
bool NorFlash::in_read_mode() const {
    if (mode_ == Mode::Read)
        return true;
    return mode_ == Mode::Busy && outcome_ == Outcome::Completes &&
           clock_.now_ps() >= busy_until_ps_;
}

void NorFlash::report_mode() {
    const bool now = in_read_mode();
    if (now == reported_read_mode_)
        return;
    // Stored before the call, so a listener that accesses the chip again does not trigger the same
    // report twice.
    reported_read_mode_ = now;
    if (mode_listener_)
        mode_listener_(now);
}

void NorFlash::changed(uint32_t first_byte, uint32_t bytes) {
    if (change_listener_)
        change_listener_(first_byte, bytes);
}

void NorFlash::sync() {
    finish_if_done();
    report_mode();
}

// Decides whether a power cut damages cells. An operation bound to give up does not count, so its
// cells keep their contents; a hung one counts however long ago it began.
bool NorFlash::operation_running() const {
    if (mode_ != Mode::Busy || gave_up_ || outcome_ == Outcome::GivesUp)
        return false;
    return outcome_ == Outcome::Hangs || clock_.now_ps() < busy_until_ps_;
}

// An erase moves every cell of its sector, a program only the bits it clears; a cut leaves
// those halfway, reading 0 or 1.
void NorFlash::leave_cut_cells_undefined() {
    const uint32_t bytes = static_cast<uint32_t>(op_before_.size());
    last_cut_ = {op_first_, bytes, erasing_};
    // The pattern follows from the seed, start time and address, so an identical run damages the
    // same cells in the same way.
    uint64_t x = (cut_seed_ ^ op_start_ps_) * 0x9e3779b97f4a7c15ull + op_first_ + 1;
    for (uint32_t i = 0; i < bytes; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        const uint8_t random = static_cast<uint8_t>(x >> 29);
        const uint8_t old = op_before_[i];
        uint8_t& cell = data_[op_first_ + i];
        if (erasing_) {
            cell = random;
        } else {
            const uint8_t written = static_cast<uint8_t>(op_value_ >> (8 * i));
            // With old 0xf0 and written 0x3c, clearing is 0xc0: bits 7 and 6 become random, bits 5
            // and 4 stay 1 and the low four stay 0.
            const uint8_t clearing = old & static_cast<uint8_t>(~written);
            cell = static_cast<uint8_t>((old & ~clearing) | (random & clearing));
        }
    }
    changed(op_first_, bytes);
}

// Injected faults survive this; only clear_faults or set_bad_sector removes a bad sector.
void NorFlash::power_cycle() {
    finish_if_done();
    // Cleared first, so it stays empty when the power cycle interrupts nothing.
    last_cut_ = {};
    if (operation_running())
        leave_cut_cells_undefined();
    mode_ = Mode::Read;
    step_ = Step::Idle;
    gave_up_ = false;
    report_mode();
}

// ---------------------------------------------------------------- faults and images

void NorFlash::set_bad_sector(uint32_t addr, bool bad) {
    // Stored as the sector's first byte, so any address inside it marks or clears the whole
    // sector.
    const uint32_t sector = (addr % kSize) & ~(kSectorSize - 1);
    if (bad)
        bad_sectors_.insert(sector);
    else
        bad_sectors_.erase(sector);
}

void NorFlash::clear_faults() {
    hang_next_ = false;
    bad_sectors_.clear();
}

// Bypasses the command protocol: no time passes, no faults apply and mode_ is untouched.
void NorFlash::erase_all() {
    std::memset(data_.data(), 0xff, data_.size());
    changed(0, kSize);
}

bool NorFlash::load_image(const std::string& path) {
    // Opening at the end makes tellg return the file size, so a file of the wrong size is refused
    // before it is read.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in || in.tellg() != static_cast<std::streamoff>(kSize))
        return false;
    in.seekg(0);
    // A temporary buffer keeps the array unchanged if the read falls short.
    std::vector<uint8_t> image(kSize);
    in.read(reinterpret_cast<char*>(image.data()), kSize);
    if (in.gcount() != static_cast<std::streamsize>(kSize))
        return false;
    // Copied into the chip's own buffer: whoever maps data() keeps a valid mapping.
    std::copy(image.begin(), image.end(), data_.begin());
    changed(0, kSize);
    return true;
}

bool NorFlash::save_image(const std::string& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data_.data()), kSize);
    // Closing flushes buffered data, so a failure in the last write still shows in the returned
    // state.
    out.close();
    return static_cast<bool>(out);
}

}  // namespace sim
