// The RTL8019AS Ethernet controller (DP8390 / NE2000 register set) on bank 3 at 0x06000300.
//
// Guest side: register n is the byte at offset n << 1 (pages 0..2 of the DP8390 as selected by
// CR bits 7:6; page 3, the RTL8019AS configuration, is tagged: logged and read as 0), the
// remote-DMA data port at offset 0x20 (16-bit accesses move two bytes, the lower-addressed one
// in the low half; 8-bit accesses move one), the reset port at offset 0x30. The buffer memory
// is 16 KB at 0x4000..0x7fff (pages 0x40..0x7f); remote DMA outside it reads 0xff and writes
// nothing. Every pointer and count the guest writes is range-checked against that memory.
//
// Link side, the API the emulator, the host networking backends and the tests attach to:
//  - set_tx_listener(fn): fn(frame) is called for every frame the board transmits, at the
//    start of its transmission, with exactly the TBCR bytes from TPSR (no check sequence);
//    the frame lives for the call only.
//    Frames sent in loopback mode (TCR bits 2:1 not 0) do not reach the wire.
//  - receive(frame): a frame from the wire, without check sequence. It is stored in the ring
//    at once when the controller is started, not in monitor mode, its configured ring is valid
//    and its destination passes the filter (own station address; broadcast with RCR.AB;
//    multicast with RCR.AM and the MAR hash; anything with RCR.PRO). Otherwise it is dropped
//    and counted in stats(). The caller paces the link; the model does not queue frames.
//  - set_reset_line(level): the hardware reset input (pin PC14). High holds the controller in
//    reset (register reads 0, writes ignored); the falling edge leaves it stopped with ISR.RST.
//  - sync(): brings the transmitter up to the current guest time.
//
// Receive byte count convention: the count in the 4-byte ring header is the frame length
// (padded to 60 bytes) plus the 4-byte check sequence, which is stored after the frame;
// the header itself is not counted. A 60-byte frame therefore reports 64, a 1514-byte frame
// 1518. Frames longer than 1514 bytes are dropped (stats().rx_oversize).
//
// Transmission keeps CR.TXP set for the frame's time on a 10 Mbit/s wire: preamble (8 bytes),
// the frame padded to 60, the check sequence (4) and the inter-frame gap (12), at 100 ns per
// bit of guest time. Then ISR.PTX and TSR.PTX are set.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "sim/clock.h"
#include "sim/device.h"

namespace sim {

using Frame = std::vector<uint8_t>;

class Ne2000 : public Device {
   public:
    static constexpr uint32_t kMemStart = 0x4000;
    static constexpr uint32_t kMemSize = 0x4000;
    static constexpr uint32_t kDataPort = 0x20;
    static constexpr uint32_t kResetPort = 0x30;

    struct Stats {
        uint64_t rx_stored = 0;       // frames put into the ring
        uint64_t rx_not_running = 0;  // dropped: stopped, in reset, monitor mode or bad ring
        uint64_t rx_filtered = 0;     // dropped by the address filter
        uint64_t rx_overflow = 0;     // dropped: ring full (ISR.OVW set)
        uint64_t rx_oversize = 0;     // dropped: longer than 1514 bytes
        uint64_t tx_frames = 0;       // frames handed to the tx listener
        uint64_t dma_outside = 0;     // remote DMA bytes outside the buffer memory
    };

    // One access to a register the model does not implement.
    struct Tagged {
        uint8_t page;
        uint8_t reg;
        bool write;
        uint8_t value;
    };

    explicit Ne2000(const Clock& clock);
    std::string_view name() const override { return "ne2000"; }
    uint32_t read(uint32_t offset, unsigned width) override;
    // The end of a transmission in progress.
    uint64_t next_event_ps() const override { return tx_active_ ? tx_end_ps_ : kNoEvent; }
    // Register reads change nothing; the data port and the reset port do.
    void repeat_reads(uint32_t offset, unsigned width, uint64_t times) override;
    void read_run(uint32_t offset, unsigned width, uint8_t* out, size_t count) override;
    void write_run(uint32_t offset, unsigned width, const uint8_t* in, size_t count) override;
    // Every plain register (not the data or reset port).
    bool steady_reads(uint32_t offset, unsigned width) const override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;

    void set_tx_listener(std::function<void(const Frame&)> listener) {
        tx_listener_ = std::move(listener);
    }
    void receive(const Frame& frame);
    void set_reset_line(bool high);
    void sync() { update(); }
    // Power applied: registers to their reset state, buffer memory cleared, counters kept.
    void power_on_reset();

    // Inspection and set-up for tests and tools (no guest time, no side effects).
    uint8_t peek(uint32_t addr) const;
    void poke(uint32_t addr, std::span<const uint8_t> bytes);
    uint8_t curr() const { return curr_; }
    uint8_t bnry() const { return bnry_; }
    uint8_t isr() const { return isr_; }
    bool started() const { return !stopped_ && !in_reset_; }
    // Whether a frame of `len` bytes would find room in the receive ring now (true too when it
    // would be dropped for another reason: the ring is not what stops it).
    bool has_room(size_t len) const;
    bool transmitting() const { return tx_active_; }
    // Level of the interrupt output: a status bit that IMR enables is set (as of the last
    // register access or sync()).
    bool interrupt() const { return (isr_ & imr_ & 0x7f) != 0; }
    const Stats& stats() const { return stats_; }
    const std::vector<Tagged>& tagged() const { return tagged_; }

   private:
    enum class Dma { kIdle, kRead, kWrite };

    void power_on();
    void update();
    uint8_t read_reg(unsigned reg);
    void write_reg(unsigned reg, uint8_t value);
    void write_cr(uint8_t value);
    void start_tx();
    uint32_t data_read(unsigned width);
    void data_write(unsigned width, uint32_t value);
    uint8_t mem_read(uint16_t addr);
    void mem_write(uint16_t addr, uint8_t value);
    void dma_step();
    size_t dma_span(Dma direction, unsigned width, size_t most) const;
    void dma_skip(uint32_t bytes);
    bool ring_valid() const;
    bool accepts(const Frame& frame) const;
    void store(const Frame& padded);
    void count_missed();
    void tag(unsigned reg, bool write, uint8_t value);

    const Clock& clock_;
    std::function<void(const Frame&)> tx_listener_;
    Frame tx_frame_;   // the frame being handed to the listener
    Frame rx_padded_;  // a short frame received, padded to the minimum
    std::vector<uint8_t> mem_;

    bool in_reset_ = false;
    bool stopped_ = true;
    uint8_t page_ = 0;
    uint8_t rd_ = 4;  // CR bits 5:3 as last written
    uint8_t pstart_ = 0, pstop_ = 0, bnry_ = 0, curr_ = 0, tpsr_ = 0;
    uint16_t tbcr_ = 0, rsar_ = 0, rbcr_ = 0;
    uint8_t isr_ = 0, imr_ = 0, rcr_ = 0, tcr_ = 0, dcr_ = 0, tsr_ = 0, rsr_ = 0;
    uint8_t par_[6] = {};
    uint8_t mar_[8] = {};
    uint8_t cntr_[3] = {};

    Dma dma_ = Dma::kIdle;
    uint16_t dma_addr_ = 0;
    uint16_t dma_count_ = 0;

    bool tx_active_ = false;
    uint64_t tx_end_ps_ = 0;

    Stats stats_;
    std::vector<Tagged> tagged_;
};

}  // namespace sim
