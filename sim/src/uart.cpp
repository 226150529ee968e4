#include "sim/uart.h"

#include <algorithm>
#include <limits>

namespace sim {
namespace {

constexpr uint32_t kUlcon = 0x00;
constexpr uint32_t kUcon = 0x04;
constexpr uint32_t kUfcon = 0x08;
constexpr uint32_t kUbrdiv = 0x28;

constexpr uint32_t kStatusRxReady = 0x1;
constexpr uint32_t kStatusTxBufferEmpty = 0x2;
constexpr uint32_t kStatusTxEmpty = 0x4;
constexpr uint32_t kErrorOverrun = 0x1;
constexpr uint32_t kErrorFrame = 0x4;

constexpr uint32_t kUconLoopBack = 1u << 5;
constexpr uint32_t kUconErrorInterrupt = 1u << 6;
constexpr uint32_t kUconRxTimeout = 1u << 7;
constexpr uint32_t kUconRxLevel = 1u << 8;
constexpr uint32_t kUconTxLevel = 1u << 9;
constexpr uint32_t kUfconEnable = 0x1;
constexpr uint32_t kUfconRxReset = 0x2;
constexpr uint32_t kUfconTxReset = 0x4;

// Extra bit in the sources mask of next_request_ps: it asks for changes of state even when no
// interrupt is enabled for them.
constexpr uint32_t kAnyChange = 1u << 31;
constexpr uint64_t kNever = kNoEvent;

}  // namespace

// The UFCON mask 0xf1 leaves out bits 1 and 2, the FIFO resets, which write_fifo_control takes
// from the written value instead.
const Register<Uart> Uart::kRegisters[] = {
    {0x00, "ULCON", 0, 0x7f},
    {0x04, "UCON", 0, 0x3ff},
    {0x08, "UFCON", 0, 0xf1, 0, nullptr, &Uart::write_fifo_control},
    {0x0c, "UMCON", 0, 0x11},
    {0x10, "UTRSTAT", 0x06, 0, 0, &Uart::read_status},
    {0x14, "UERSTAT", 0, 0, 0, &Uart::read_errors},
    {0x18, "UFSTAT", 0, 0, 0, &Uart::read_fifo_status},
    {0x1c, "UMSTAT", 0},
    {0x20, "UTXH", 0, 0xff, 0, nullptr, &Uart::write_tx, true},
    {0x24, "URXH", 0, 0, 0, &Uart::read_rx},
    {0x28, "UBRDIV", 0, 0xffff},
};

Uart::Uart(const Clock& clock, std::string_view name, InterruptController& interrupts, int index)
    : clock_(clock),
      name_(name),
      interrupts_(interrupts),
      rx_source_(index ? kIrqUrxd1 : kIrqUrxd0),
      tx_source_(index ? kIrqUtxd1 : kIrqUtxd0),
      regs_(*this, kRegisters) {}

void Uart::reset() {
    regs_.reset();
    tx_fifo_.clear();
    shift_done_ps_ = clock_.now_ps();
    rx_queue_.clear();
    rx_fifo_.clear();
    looped_.clear();
    timeout_fired_ = false;
    error_status_ = 0;
    idle_polls_ = 0;
    interrupts_.set_level(rx_source_, false);
    interrupts_.set_level(tx_source_, false);
}

// The result is at least 1 because char_time_ps divides by it. With a 64 MHz clock and UBRDIV 34
// the divisor is 35 * 16 = 560 and the result 114285.
uint32_t Uart::baud() const {
    const uint64_t div = (regs_.get(kUbrdiv) & 0xffff) + 1;
    return static_cast<uint32_t>(std::max<uint64_t>(1, clock_.hz() / (div * 16)));
}

// The leading 1 is the start bit. ULCON 0x03 gives 1 + 8 + 0 + 1 = 10 bits, about 86.8 us at
// 115200 baud.
uint64_t Uart::char_time_ps() const {
    const uint32_t lcon = regs_.get(kUlcon);
    const unsigned data_bits = 5 + (lcon & 3);
    const unsigned stop_bits = (lcon & 4) ? 2 : 1;
    const unsigned parity_bits = (lcon & 0x20) ? 1 : 0;
    const unsigned bits = 1 + data_bits + parity_bits + stop_bits;
    return bits * kPsPerSecond / baud();
}

bool Uart::loop_back() const {
    return regs_.get(kUcon) & kUconLoopBack;
}

bool Uart::fifo_on() const {
    return regs_.get(kUfcon) & kUfconEnable;
}

size_t Uart::rx_trigger() const {
    return 4 * (((regs_.get(kUfcon) >> 4) & 3) + 1);  // 4, 8, 12, 16 bytes
}

size_t Uart::tx_trigger() const {
    return 4 * ((regs_.get(kUfcon) >> 6) & 3);  // empty, 4, 8, 12 bytes
}

bool Uart::rx_interrupts() const {
    return (regs_.get(kUcon) & 3) == 1;
}

bool Uart::tx_interrupts() const {
    return ((regs_.get(kUcon) >> 2) & 3) == 1;
}

// Must run after each change to a FIFO, UFCON or UCON, or the lines keep an old state. With UFCON
// 0x51 the receive level is active from 8 bytes up and the transmit level at 4 bytes or fewer.
// With the FIFO off, one held byte or an empty holding register decides.
void Uart::update_levels() {
    const uint32_t ucon = regs_.get(kUcon);
    const bool rx_level = fifo_on() ? rx_fifo_.size() >= rx_trigger() : !rx_fifo_.empty();
    const bool tx_level = fifo_on() ? tx_fifo_.size() <= tx_trigger() : tx_fifo_.empty();
    interrupts_.set_level(rx_source_, rx_interrupts() && (ucon & kUconRxLevel) && rx_level);
    interrupts_.set_level(tx_source_, tx_interrupts() && (ucon & kUconTxLevel) && tx_level);
}

void Uart::update_tx() {
    const uint64_t now = clock_.now_ps();
    bool moved = false;
    while (!tx_fifo_.empty() && now >= shift_done_ps_) {
        const TxByte byte = tx_fifo_.front();
        tx_fifo_.pop_front();
        const uint64_t start = std::max(shift_done_ps_, byte.written_ps);
        shift_done_ps_ = start + char_time_ps();
        if (loop_back()) {
            // The receiver has it once its last bit is shifted out; the line sees nothing.
            looped_.push_back({byte.value, shift_done_ps_});
        } else {
            output_.push_back(static_cast<char>(byte.value));
            output_times_.push_back(start);
            if (tx_listener_)
                tx_listener_(byte.value, start);
        }
        const size_t trigger = fifo_on() ? tx_trigger() : 0;
        if (tx_fifo_.size() == trigger && tx_interrupts() && !(regs_.get(kUcon) & kUconTxLevel))
            interrupts_.raise(tx_source_);
        moved = true;
    }
    if (moved)
        update_levels();
}

// Bits pile up until read_errors returns and clears them. Both ports raise the same error source.
void Uart::error(uint32_t bits) {
    error_status_ |= bits;
    if (regs_.get(kUcon) & kUconErrorInterrupt)
        interrupts_.raise(kIrqUerr01);
}

// The caller passes the arrival time in at, not the time of the call, so that the receive time-out
// counts from when the byte really came.
void Uart::store_rx(const RxByte& byte, uint64_t at) {
    if (rx_fifo_.size() >= rx_capacity()) {
        ++overruns_;
        error(kErrorOverrun);
        if (fifo_on())
            return;            // the FIFO keeps what it holds
        rx_fifo_.pop_front();  // the unread byte is overwritten
    }
    rx_fifo_.push_back(byte.value);
    if (byte.frame_error)
        error(kErrorFrame);
    last_rx_ps_ = at;
    timeout_fired_ = false;
    const bool pulse = rx_interrupts() && !(regs_.get(kUcon) & kUconRxLevel);
    // In FIFO mode the pulse comes only as the fill reaches the trigger exactly; without the FIFO
    // each stored byte pulses.
    if (pulse && (!fifo_on() || rx_fifo_.size() == rx_trigger()))
        interrupts_.raise(rx_source_);
}

void Uart::update_rx() {
    const uint64_t now = clock_.now_ps();
    bool changed = false;
    while (!looped_.empty() && looped_.front().arrival_ps <= now) {
        const Looped byte = looped_.front();
        looped_.pop_front();
        store_rx({byte.value, false, false, byte.arrival_ps}, byte.arrival_ps);
        changed = true;
    }
    while (!rx_queue_.empty()) {
        const RxByte next = rx_queue_.front();
        if (loop_back()) {
            // The receiver listens to the transmitter: typed keys wait, bytes on the wire
            // pass by unheard.
            if (next.paced || next.arrival_ps > now)
                break;
            rx_queue_.pop_front();
            continue;
        }
        if (next.paced) {
            if (!rx_fifo_.empty() || now < rx_free_ps_)
                break;
            rx_queue_.pop_front();
            store_rx(next, now);
            changed = true;
            continue;
        }
        if (next.arrival_ps > now)
            break;
        rx_queue_.pop_front();
        store_rx(next, next.arrival_ps);
        rx_free_ps_ = next.arrival_ps;
        changed = true;
    }
    if (fifo_on()) {
        const uint64_t timeout = timeout_ps();
        if (timeout != kNever && now >= timeout) {
            timeout_fired_ = true;
            interrupts_.raise(rx_source_);
        }
    }
    if (changed)
        update_levels();
}

// When the receive time-out falls due: data in the FIFO, nothing new for three characters.
uint64_t Uart::timeout_ps() const {
    // timeout_fired_ limits this to one time-out per pause in the input; the next stored byte arms
    // it again.
    if (!fifo_on() || rx_fifo_.empty() || timeout_fired_ || !rx_interrupts() ||
        !(regs_.get(kUcon) & kUconRxTimeout))
        return kNever;
    return last_rx_ps_ + 3 * char_time_ps();
}

void Uart::sync() {
    update_tx();
    update_rx();
}

uint64_t Uart::next_request_ps(uint32_t sources) const {
    uint64_t next = kNever;
    const bool tx = (sources & kAnyChange) || (tx_interrupts() && (sources >> tx_source_) & 1);
    const bool rx = (sources & kAnyChange) || (rx_interrupts() && (sources >> rx_source_) & 1) ||
                    ((regs_.get(kUcon) & kUconErrorInterrupt) && (sources >> kIrqUerr01) & 1);
    if (tx && !tx_fifo_.empty())
        next = std::max(shift_done_ps_, tx_fifo_.front().written_ps);
    if ((sources & kAnyChange) && tx_fifo_.empty() && shift_done_ps_ > clock_.now_ps())
        next = std::min(next, shift_done_ps_);
    if (rx && !looped_.empty())
        next = std::min(next, looped_.front().arrival_ps);
    if (rx && !rx_queue_.empty()) {
        const RxByte& front = rx_queue_.front();
        if (!front.paced)
            next = std::min(next, front.arrival_ps);
        else if (rx_fifo_.empty() && !loop_back())
            next = std::min(next, std::max(rx_free_ps_, clock_.now_ps()));
    }
    if (rx)
        next = std::min(next, timeout_ps());
    return next;
}

bool Uart::steady_reads(uint32_t offset, unsigned /*width*/) const {
    return offset == 0x10 || offset == 0x18;
}

// Has the effect of times reads in a row with one real read. If idle_polls_ is 4 and times is
// 1000, the read makes it 5 and the rest bring it to 1004; if the read set it to 0, the port was
// not idle and it stays 0.
void Uart::repeat_reads(uint32_t offset, unsigned width, uint64_t times) {
    if (times == 0)
        return;
    read(offset, width);
    if (offset == 0x10 && idle_polls_ > 0)
        idle_polls_ += times - 1;
}

uint32_t Uart::status() {
    sync();
    uint32_t s = rx_fifo_.empty() ? 0 : kStatusRxReady;
    if (tx_fifo_.empty()) {
        s |= kStatusTxBufferEmpty;
        if (clock_.now_ps() >= shift_done_ps_)
            s |= kStatusTxEmpty;
    }
    // Idle: nothing to receive and nothing in flight, so the reader can only be waiting for
    // input (a poll while the transmitter works may be a wait for the transmitter).
    if (rx_fifo_.empty() && rx_queue_.empty() && (s & kStatusTxEmpty))
        ++idle_polls_;
    else
        idle_polls_ = 0;
    return s;
}

uint32_t Uart::read_errors() {
    sync();
    const uint32_t e = error_status_;
    error_status_ = 0;
    return e;
}

// Three received and five waiting bytes read as 0x53. The count fields are four bits wide, so a
// count of 16 shows as 0 and only bits 8 and 9 tell it from empty.
uint32_t Uart::read_fifo_status() {
    sync();
    const uint32_t rx = static_cast<uint32_t>(rx_fifo_.size());
    const uint32_t tx = static_cast<uint32_t>(tx_fifo_.size());
    return (rx & 0xf) | (tx & 0xf) << 4 | (rx >= kFifoSize) << 8 | (tx >= kFifoSize) << 9;
}

uint32_t Uart::read_rx() {
    sync();
    if (rx_fifo_.empty())
        return regs_.get(0x24);
    const uint8_t byte = rx_fifo_.front();
    rx_fifo_.pop_front();
    regs_.at(0x24) = byte;  // an empty receiver reads the last byte again
    // The next paced byte comes one character time after this read at the earliest, as it would on
    // a real line.
    rx_free_ps_ = std::max(rx_free_ps_, clock_.now_ps()) + char_time_ps();
    update_rx();
    update_levels();
    return byte;
}

// The first update_tx frees the buffer if the shift register has finished by now; the second lets
// an idle shift register take the new byte at once. A byte written to a full FIFO is dropped.
void Uart::write_tx(uint32_t value) {
    update_tx();
    const TxByte byte{static_cast<uint8_t>(value), clock_.now_ps()};
    if (!fifo_on() && !tx_fifo_.empty())
        tx_fifo_.back() = byte;  // a write into a full holding register replaces the byte
    else if (tx_fifo_.size() < kFifoSize)
        tx_fifo_.push_back(byte);
    update_tx();
    update_levels();
}

// Switching the FIFO off can leave more bytes than the port may then hold; the newest ones are
// discarded.
void Uart::write_fifo_control(uint32_t value) {
    if (value & kUfconRxReset)
        rx_fifo_.clear();
    if (value & kUfconTxReset)
        tx_fifo_.clear();
    while (rx_fifo_.size() > rx_capacity()) rx_fifo_.pop_back();
    while (!fifo_on() && tx_fifo_.size() > 1) tx_fifo_.pop_back();
    update_levels();
}

uint32_t Uart::read(uint32_t offset, unsigned /*width*/) {
    return regs_.read(offset);
}

// sync() comes first so that everything already due is handled under the old baud rate, format and
// triggers. UCON has no write handler, so its levels are refreshed here.
void Uart::write(uint32_t offset, unsigned /*width*/, uint32_t value) {
    sync();
    regs_.write(offset, value);
    if (offset == kUcon)
        update_levels();
}

void Uart::type(std::string_view bytes) {
    for (char c : bytes) rx_queue_.push_back({static_cast<uint8_t>(c), true, false, 0});
}

// Bytes follow each other at line rate, also across calls, because raw_line_ps_ keeps the end of
// the last one. With a character time of 87 us, two bytes sent at 0 on an idle line arrive at 87
// and 174 us.
void Uart::send(std::string_view bytes) {
    uint64_t t = std::max(raw_line_ps_, clock_.now_ps());
    for (char c : bytes) {
        t += char_time_ps();
        rx_queue_.push_back({static_cast<uint8_t>(c), false, false, t});
    }
    raw_line_ps_ = t;
}

void Uart::send_frame_error(uint8_t value) {
    const uint64_t t = std::max(raw_line_ps_, clock_.now_ps()) + char_time_ps();
    rx_queue_.push_back({value, false, true, t});
    raw_line_ps_ = t;
}

// Cleared together because entry i of output_times_ belongs to character i of output_.
void Uart::clear_output() {
    output_.clear();
    output_times_.clear();
}

}  // namespace sim
