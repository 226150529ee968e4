#include "sim/uart.h"

#include <algorithm>
#include <array>

namespace sim {
namespace {

// offset, name, reset value
constexpr std::array<RegisterInfo, 11> kRegisters{{
    {0x00, "ULCON", 0x00},
    {0x04, "UCON", 0x00},
    {0x08, "UFCON", 0x00},
    {0x0c, "UMCON", 0x00},
    {0x10, "UTRSTAT", 0x06},  // read-only: computed
    {0x14, "UERSTAT", 0x00},  // read-only: cleared by reading
    {0x18, "UFSTAT", 0x00},   // FIFOs are not modelled: always empty
    {0x1c, "UMSTAT", 0x00},
    {0x20, "UTXH", 0x00},  // write-only
    {0x24, "URXH", 0x00},  // read-only
    {0x28, "UBRDIV", 0x00},
}};

constexpr uint32_t kStatusRxReady = 0x1;
constexpr uint32_t kStatusTxBufferEmpty = 0x2;
constexpr uint32_t kStatusTxEmpty = 0x4;
constexpr uint32_t kErrorOverrun = 0x1;

}  // namespace

Uart::Uart(const Clock& clock, std::string_view name)
    : clock_(clock), name_(name), regs_(kRegisters) {}

void Uart::reset() {
    regs_.reset();
    tx_holding_ = false;
    shift_done_ps_ = clock_.now_ps();
    rx_queue_.clear();
    rx_ready_ = false;
    error_status_ = 0;
    idle_polls_ = 0;
}

uint32_t Uart::baud() const {
    const uint64_t div = (regs_.get(0x28) & 0xffff) + 1;
    return static_cast<uint32_t>(std::max<uint64_t>(1, clock_.hz() / (div * 16)));
}

uint64_t Uart::char_time_ps() const {
    const uint32_t lcon = regs_.get(0x00);
    const unsigned data_bits = 5 + (lcon & 3);
    const unsigned stop_bits = (lcon & 4) ? 2 : 1;
    const unsigned parity_bits = (lcon & 0x20) ? 1 : 0;
    const unsigned bits = 1 + data_bits + parity_bits + stop_bits;
    return bits * kPsPerSecond / baud();
}

void Uart::update_tx() {
    const uint64_t now = clock_.now_ps();
    if (tx_holding_ && now >= shift_done_ps_) {
        const uint64_t start = std::max(shift_done_ps_, tx_written_ps_);
        shift_done_ps_ = start + char_time_ps();
        tx_holding_ = false;
        output_.push_back(static_cast<char>(tx_byte_));
        output_times_.push_back(start);
        if (tx_listener_)
            tx_listener_(tx_byte_, start);
    }
}

void Uart::update_rx() {
    const uint64_t now = clock_.now_ps();
    while (!rx_queue_.empty()) {
        RxByte& next = rx_queue_.front();
        if (next.paced) {
            if (rx_ready_ || now < rx_free_ps_)
                return;
            rx_byte_ = next.value;
            rx_ready_ = true;
            rx_queue_.pop_front();
            return;
        }
        if (next.arrival_ps > now)
            return;
        if (rx_ready_) {
            ++overruns_;
            error_status_ |= kErrorOverrun;
        } else {
            rx_byte_ = next.value;
            rx_ready_ = true;
        }
        rx_free_ps_ = next.arrival_ps;
        rx_queue_.pop_front();
    }
}

void Uart::sync() {
    update_tx();
    update_rx();
}

uint32_t Uart::status() {
    sync();
    uint32_t s = rx_ready_ ? kStatusRxReady : 0;
    if (!tx_holding_) {
        s |= kStatusTxBufferEmpty;
        if (clock_.now_ps() >= shift_done_ps_)
            s |= kStatusTxEmpty;
    }
    // Idle: nothing to receive and nothing in flight, so the reader can only be waiting for
    // input (a poll while the transmitter works may be a wait for the transmitter).
    if (!rx_ready_ && rx_queue_.empty() && (s & kStatusTxEmpty))
        ++idle_polls_;
    else
        idle_polls_ = 0;
    return s;
}

uint64_t Uart::next_event_ps() const {
    uint64_t next = kNoEvent;
    if (tx_holding_ || shift_done_ps_ > clock_.now_ps())
        next = shift_done_ps_;
    if (!rx_queue_.empty()) {
        const RxByte& byte = rx_queue_.front();
        if (!byte.paced)
            next = std::min(next, byte.arrival_ps);
        else if (!rx_ready_)
            next = std::min(next, rx_free_ps_);
    }
    return next;
}

void Uart::repeat_reads(uint32_t offset, unsigned width, uint64_t times) {
    if (times == 0)
        return;
    read(offset, width);
    if (offset == 0x10 && idle_polls_ > 0)
        idle_polls_ += times - 1;
}

uint32_t Uart::read(uint32_t offset, unsigned /*width*/) {
    switch (offset) {
        case 0x10:
            return status();
        case 0x14: {
            sync();
            const uint32_t e = error_status_;
            error_status_ = 0;
            return e;
        }
        case 0x24:
            sync();
            if (rx_ready_) {
                rx_ready_ = false;
                rx_free_ps_ = std::max(rx_free_ps_, clock_.now_ps()) + char_time_ps();
            }
            return rx_byte_;
        case 0x20:
            return 0;
        default:
            return regs_.get(offset);
    }
}

void Uart::write(uint32_t offset, unsigned /*width*/, uint32_t value) {
    switch (offset) {
        case 0x20:
            update_tx();
            // A write into a full holding register replaces the waiting byte, as on the part.
            tx_holding_ = true;
            tx_byte_ = static_cast<uint8_t>(value);
            tx_written_ps_ = clock_.now_ps();
            update_tx();
            return;
        case 0x10:
        case 0x14:
        case 0x18:
        case 0x24:
            return;  // read-only
        default:
            regs_.set(offset, value);
    }
}

void Uart::type(std::string_view bytes) {
    for (char c : bytes) rx_queue_.push_back({static_cast<uint8_t>(c), true, 0});
}

void Uart::send(std::string_view bytes) {
    uint64_t t = std::max(raw_line_ps_, clock_.now_ps());
    for (char c : bytes) {
        t += char_time_ps();
        rx_queue_.push_back({static_cast<uint8_t>(c), false, t});
    }
    raw_line_ps_ = t;
}

void Uart::clear_output() {
    output_.clear();
    output_times_.clear();
}

}  // namespace sim
