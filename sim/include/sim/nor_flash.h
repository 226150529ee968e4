// The 2 MB, 16-bit NOR flash on bank 0: a chip with the JEDEC-style unlock command set
// (word addresses 0x5555 / 0x2AAA), software product ID and CFI query modes, chip and 4 KB
// sector erase, word programming, and the status words a chip gives while it is busy.
//
// Behaviour, as this model implements it:
// - Read mode: reads return data(). A write that does not continue a valid command sequence
//   abandons the sequence and leaves (or returns) the chip in read mode; it never changes
//   data(). Reads never advance or break a sequence.
// - Commands: cycles are 16-bit writes; only the low byte is the command, and only address
//   bits A14..A0 of the word address are compared with 0x5555 / 0x2AAA. Sequences start
//   with 0xAA at 0x5555 and 0x55 at 0x2AAA; the third cycle (at 0x5555) selects 0x90 product
//   ID entry, 0x98 CFI entry, 0xF0 exit to read mode, 0xA0 word program, 0x80 erase set-up
//   (then 0xAA, 0x55 and 0x10 at 0x5555 for chip erase or 0x30 at any address of the sector
//   for sector erase). A single 0xF0 at any address also returns to read mode, and a single
//   0x98 at word address 0x55 enters CFI query mode.
// - Query modes: product ID mode answers the manufacturer code at word address 0 and the
//   device code at word address 1 (0 at word 2: no sector protected, 0xFFFF elsewhere); CFI
//   mode answers the query table at word addresses 0x10..0x34 (0 elsewhere). In a query mode
//   only the two exits and the two entries are accepted; any other write returns the chip to
//   read mode.
// - Busy: an accepted erase or program keeps the chip busy for a stretch of guest time; each
//   16-bit read cycle meanwhile returns a status word (bit 7 the complement of bit 7 of the
//   final data, bit 6 toggling on every read, bit 3 set and bit 2 toggling during an erase)
//   instead of data, and writes are ignored. data() already holds the final contents.
//   Programming only clears bits (stored AND written); erase sets every byte to 0xFF.
// - Faults for tests: hang_next_operation() makes the next erase or program run for ever;
//   set_bad_sector() makes every erase or program that touches a sector give up after its
//   maximum time with bit 5 set, contents unchanged, the chip staying in its status state
//   until a 0xF0 write.
// - Power cuts: power_cycle() (power lost, or the reset line) while an erase or program is
//   still running leaves the cells of that operation undefined, as on the chip: the word being
//   programmed keeps its bits that stay 1 or were 0 already, the bits being cleared read either
//   way; every bit of the sector (or chip) being erased reads either way. Nothing outside that
//   operation changes. last_cut() says which bytes those were. The undefined bits come from a
//   generator seeded by set_cut_seed() and the operation's start time, so a cut repeats.
// - Byte and word accesses are single bus cycles on the 16-bit bus (a byte store drives its
//   byte on both halves); a 32-bit access is two 16-bit cycles, low half first.
#pragma once
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "sim/clock.h"
#include "sim/device.h"

namespace sim {

enum class FlashChip { SST39VF160, SST39VF1601, MX29LV160, Unknown };

// How long the embedded operations keep the chip busy, in guest picoseconds.
struct FlashTiming {
    uint64_t word_program_ps = 8 * kPsPerUs;
    uint64_t sector_erase_ps = 8 * kPsPerMs;
    uint64_t chip_erase_ps = 40 * kPsPerMs;
    // A failing operation gives up after this many times its normal duration.
    unsigned fail_factor = 2;
};

// The cells a power cut left undefined: the running operation's word, sector or whole chip.
struct CutDamage {
    uint32_t first = 0;  // byte address
    uint32_t bytes = 0;  // 0: no operation was running
    bool erase = false;
};

// An erase or program the chip accepted, as it starts: the bytes it works on (a program's two,
// a sector, the whole chip) and a program's word.
struct FlashOperation {
    enum class Kind { kProgram, kSectorErase, kChipErase };
    Kind kind;
    uint32_t first;
    uint32_t bytes;
    uint16_t value = 0;
};

class NorFlash : public Device {
   public:
    static constexpr uint32_t kSize = 0x200000;
    static constexpr uint32_t kSectorSize = 0x1000;

    NorFlash(const Clock& clock, FlashChip chip, FlashTiming timing = {});
    std::string_view name() const override { return "nor-flash"; }
    uint32_t read(uint32_t offset, unsigned width) override;
    // Reads while the chip works change only the toggle bits, one toggle per bus read.
    void repeat_reads(uint32_t offset, unsigned width, uint64_t times) override;
    bool steady_reads(uint32_t, unsigned) const override { return true; }
    void write(uint32_t offset, unsigned width, uint32_t value) override;

    // Contents as read in read mode. Writing here directly is the "programmer" path for tests
    // and for the emulator's image options; the guest can only change them through commands.
    uint8_t* data() { return data_.data(); }
    const uint8_t* data() const { return data_.data(); }
    // True iff a plain read of any address returns data() (no query mode, no operation in
    // progress) at the current guest time.
    bool in_read_mode() const;
    // An erase or a program is under way (one that hangs, too; not one that gave up).
    bool operation_running() const;
    // Called whenever in_read_mode() changes. An operation that ends by the passing of time is
    // reported at the next access or sync().
    void set_mode_listener(std::function<void(bool read_mode)> listener) {
        mode_listener_ = std::move(listener);
    }
    void sync();
    // The end of an erase or program that will end.
    uint64_t next_event_ps() const override;
    // Called after every change the chip makes to data() itself (a program, an erase, the
    // cells a power cut leaves undefined, erase_all(), load_image()), with the byte range it
    // changed: the emulator writes it through to its image file. Writes through the data()
    // pointer are not reported.
    void set_change_listener(std::function<void(uint32_t offset, uint32_t bytes)> listener) {
        change_listener_ = std::move(listener);
    }
    // Power cycle: the command state returns to read mode, a running operation is abandoned
    // and its cells are left undefined (see above); other contents and injected faults stay.
    void power_cycle();
    // What the last power_cycle() left undefined.
    const CutDamage& last_cut() const { return last_cut_; }
    void set_cut_seed(uint64_t seed) { cut_seed_ = seed; }
    // Every 16-bit write cycle on the bus, as it arrives (word address, value).
    void set_cycle_listener(std::function<void(uint32_t word_addr, uint16_t value)> listener) {
        cycle_listener_ = std::move(listener);
    }
    // Every erase and program the chip starts, before it changes data(); sequences the chip
    // abandons and writes while it is busy start nothing.
    void set_operation_listener(std::function<void(const FlashOperation&)> listener) {
        operation_listener_ = std::move(listener);
    }

    void erase_all();
    // A raw image of exactly kSize bytes; anything else is refused and the contents stay.
    bool load_image(const std::string& path);
    bool save_image(const std::string& path) const;

    FlashChip chip() const { return chip_; }
    uint16_t manufacturer_code() const;
    uint16_t device_code() const;
    // The CFI query word at a word address (0 outside the table).
    uint16_t cfi_word(uint32_t word_addr) const;

    void hang_next_operation() { hang_next_ = true; }
    void set_bad_sector(uint32_t addr, bool bad);
    void clear_faults();

   private:
    enum class Mode { Read, ProductId, Cfi, Busy };
    enum class Step { Idle, Unlocked1, Unlocked2, ProgramData, Erase1, Erase2, Erase3 };
    enum class Outcome { Completes, Hangs, GivesUp };

    void bus_write(uint32_t word_addr, uint16_t value);
    uint16_t bus_read(uint32_t word_addr);
    void command_cycle(uint32_t word_addr, uint8_t cmd);
    void third_cycle(uint8_t cmd);
    void sixth_cycle(uint32_t word_addr, uint8_t cmd);
    void abandon_sequence();
    void start_program(uint32_t word_addr, uint16_t value);
    void start_erase(uint32_t first_byte, uint32_t bytes, uint64_t duration_ps);
    Outcome next_outcome(uint32_t first_byte, uint32_t bytes);
    void start_busy(uint64_t duration_ps, Outcome outcome, uint8_t final_bit7, bool erase);
    uint16_t status_word();
    void finish_if_done();
    void report_mode();
    void changed(uint32_t first_byte, uint32_t bytes);
    bool touches_bad_sector(uint32_t first_byte, uint32_t bytes) const;
    void leave_cut_cells_undefined();

    const Clock& clock_;
    FlashChip chip_;
    FlashTiming timing_;
    std::vector<uint8_t> data_;
    std::function<void(bool)> mode_listener_;
    std::function<void(uint32_t, uint32_t)> change_listener_;
    bool reported_read_mode_ = true;

    Mode mode_ = Mode::Read;
    Step step_ = Step::Idle;

    // The running operation.
    uint64_t busy_until_ps_ = 0;
    Outcome outcome_ = Outcome::Completes;
    bool erasing_ = false;
    uint8_t final_bit7_ = 0;
    bool toggle_ = false;
    bool gave_up_ = false;
    // The running operation's cells before it started, for a cut.
    uint32_t op_first_ = 0;
    std::vector<uint8_t> op_before_;
    uint64_t op_start_ps_ = 0;
    uint16_t op_value_ = 0;  // a program's word

    CutDamage last_cut_;
    uint64_t cut_seed_ = 1;
    std::function<void(uint32_t, uint16_t)> cycle_listener_;
    std::function<void(const FlashOperation&)> operation_listener_;

    bool hang_next_ = false;
    std::set<uint32_t> bad_sectors_;
};

}  // namespace sim
