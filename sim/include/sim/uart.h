// One S3C44B0X UART: 16-byte receive and transmit FIFOs (or, with the FIFOs off, a one-byte
// holding register each way), a transmit shift register that takes one character time at the
// programmed baud rate, the receive, transmit and error interrupts, and the status registers.
//
// The receiver works as on the wire: a byte sent from the line side arrives when its last
// bit has been received, one character time after the previous one at the earliest (bytes
// the line side hands over faster than the line carries them wait their turn). A byte that
// arrives while the holding register is still full overwrites it (the unread byte is lost);
// with the FIFOs on, a byte that finds the FIFO full is lost. Either way UERSTAT shows the
// overrun. Typed keys (type()) are the exception, for a person at a terminal or a test: each
// waits until the previous one has been read.
//
// Interrupts: receive (a byte in the holding register, or the FIFO reaching its trigger
// level, or the receive time-out: data in the FIFO and nothing more for three character
// times), transmit (the holding register emptied, or the FIFO down to its trigger level),
// both as a pulse or a level as UCON says; errors (overrun, frame) on the shared UERR01.
//
// Loop-back mode (UCON bit 5): the transmitter's output goes to the unit's own receiver instead
// of the line, each byte received when its last bit is shifted out; while it is on, bytes on
// the line are not heard (typed keys wait for it to end).
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/clock.h"
#include "sim/interrupt_controller.h"
#include "sim/register_table.h"

namespace sim {

class Uart : public Device {
   public:
    static constexpr size_t kFifoSize = 16;

    Uart(const Clock& clock, std::string_view name, InterruptController& interrupts, int index);

    std::string_view name() const override { return name_; }
    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;
    void reset();

    // --- the line side ---
    // Keys typed at a terminal: each byte is offered once the previous one has been read and a
    // character time has passed, so nothing is lost.
    void type(std::string_view bytes);
    // Bytes on the wire at line rate from now on (after what was sent before).
    void send(std::string_view bytes);
    // One character on the wire whose stop bit reads 0 (a framing error).
    void send_frame_error(uint8_t value);
    bool input_pending() const { return !rx_queue_.empty(); }
    // Bytes from the line the program has not read yet: on their way or in the receive buffer.
    size_t unread_input() const { return rx_queue_.size() + rx_fifo_.size(); }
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
    // Guest time of the next change of the unit's state that raises one of the interrupt
    // `sources` (bit 31: any change of state), or kNoEvent.
    uint64_t next_request_ps(uint32_t sources) const;
    // The transmitter moving or finishing a byte, the next received byte, the time-out.
    uint64_t next_event_ps() const override { return next_request_ps(~0u); }
    // Status reads count as idle polls; other reads of an unchanging register change nothing.
    void repeat_reads(uint32_t offset, unsigned width, uint64_t times) override;
    // UTRSTAT and UFSTAT.
    bool steady_reads(uint32_t offset, unsigned width) const override;

   private:
    struct RxByte {
        uint8_t value;
        bool paced;           // typed: waits for the receive register to be free
        bool frame_error;     // stop bit 0
        uint64_t arrival_ps;  // raw: fixed arrival on the line
    };
    struct TxByte {
        uint8_t value;
        uint64_t written_ps;
    };
    struct Looped {
        uint8_t value;
        uint64_t arrival_ps;
    };
    static const Register<Uart> kRegisters[];

    bool fifo_on() const;
    bool loop_back() const;
    size_t rx_capacity() const { return fifo_on() ? kFifoSize : 1; }
    size_t rx_trigger() const;
    size_t tx_trigger() const;
    bool rx_interrupts() const;
    bool tx_interrupts() const;
    void update_tx();
    void update_rx();
    void store_rx(const RxByte& byte, uint64_t at);
    void error(uint32_t bits);
    void update_levels();
    uint64_t timeout_ps() const;
    uint32_t status();
    uint32_t read_status() { return status(); }
    uint32_t read_errors();
    uint32_t read_fifo_status();
    uint32_t read_rx();
    void write_tx(uint32_t value);
    void write_fifo_control(uint32_t value);

    const Clock& clock_;
    std::string name_;
    InterruptController& interrupts_;
    unsigned rx_source_, tx_source_;
    RegisterFile<Uart> regs_;

    std::deque<TxByte> tx_fifo_;
    uint64_t shift_done_ps_ = 0;

    std::deque<RxByte> rx_queue_;
    std::deque<uint8_t> rx_fifo_;
    std::deque<Looped> looped_;  // sent in loop-back mode, on their way to the receiver
    uint64_t rx_free_ps_ = 0;    // when the line may deliver the next typed byte
    uint64_t raw_line_ps_ = 0;   // arrival time of the last raw byte queued
    uint64_t last_rx_ps_ = 0;    // arrival of the last byte stored
    bool timeout_fired_ = false;
    size_t overruns_ = 0;
    uint32_t error_status_ = 0;
    uint64_t idle_polls_ = 0;

    std::string output_;
    std::vector<uint64_t> output_times_;
    std::function<void(uint8_t, uint64_t)> tx_listener_;
};

}  // namespace sim
