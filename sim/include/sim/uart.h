// One S3C44B0X UART without FIFOs: a one-byte transmit holding register in front of a shift
// register that takes one character time at the programmed baud rate, and a one-byte receive
// buffer register fed by the outside world.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/clock.h"
#include "sim/device.h"
#include "sim/register_bank.h"

namespace sim {

class Uart : public Device {
   public:
    Uart(const Clock& clock, std::string_view name);

    std::string_view name() const override { return name_; }
    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;
    void reset();

    // --- the line side ---
    // Keys typed at a terminal: each byte is offered once the previous one has been read and a
    // character time has passed, so nothing is lost to the missing FIFO.
    void type(std::string_view bytes);
    // A raw stream at line rate from now on: a byte that arrives while the receive register is
    // still full is lost (overrun), as on the real part.
    void send(std::string_view bytes);
    bool input_pending() const { return !rx_queue_.empty(); }
    size_t overruns() const { return overruns_; }

    // Everything sent so far, with the guest time at which each byte entered the shift register.
    const std::string& output() const { return output_; }
    const std::vector<uint64_t>& output_times() const { return output_times_; }
    void clear_output();
    // Called for each byte as it starts on the wire.
    void set_tx_listener(std::function<void(uint8_t, uint64_t ps)> listener) {
        tx_listener_ = std::move(listener);
    }

    // Baud rate the guest programmed (MCLK / ((UBRDIV + 1) * 16)), and one character's time.
    uint32_t baud() const;
    uint64_t char_time_ps() const;

    // Consecutive status reads that found nothing received, nothing left to receive and the
    // transmitter empty.
    uint64_t idle_polls() const { return idle_polls_; }

    // Bring lazily computed state up to the current guest time.
    void sync();
    // The transmitter finishing a byte, or the next received byte reaching the register.
    uint64_t next_event_ps() const override;
    // Status reads count as idle polls; other reads of an unchanging register change nothing.
    void repeat_reads(uint32_t offset, unsigned width, uint64_t times) override;

   private:
    struct RxByte {
        uint8_t value;
        bool paced;           // typed: waits for the receive register to be free
        uint64_t arrival_ps;  // raw: fixed arrival on the line
    };

    void update_tx();
    void update_rx();
    uint32_t status();

    const Clock& clock_;
    std::string name_;
    RegisterBank regs_;

    bool tx_holding_ = false;
    uint8_t tx_byte_ = 0;
    uint64_t tx_written_ps_ = 0;
    uint64_t shift_done_ps_ = 0;

    std::deque<RxByte> rx_queue_;
    bool rx_ready_ = false;
    uint8_t rx_byte_ = 0;
    uint64_t rx_free_ps_ = 0;   // when the line may deliver the next typed byte
    uint64_t raw_line_ps_ = 0;  // arrival time of the last raw byte queued
    size_t overruns_ = 0;
    uint32_t error_status_ = 0;
    uint64_t idle_polls_ = 0;

    std::string output_;
    std::vector<uint64_t> output_times_;
    std::function<void(uint8_t, uint64_t)> tx_listener_;
};

}  // namespace sim
