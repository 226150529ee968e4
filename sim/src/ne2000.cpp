#include "sim/ne2000.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace {

// Register map (register n at offset n << 1). Pages 0 and 1 are what the board's driver uses,
// page 2 reads back the page-0 configuration, page 3 (RTL8019AS set-up) is tagged.
//
// reg  page 0 read   page 0 write  page 1 r/w   page 2 read
// 0x00 CR            CR            CR           CR
// 0x01 CLDA0         PSTART        PAR0         PSTART
// 0x02 CLDA1         PSTOP         PAR1         PSTOP
// 0x03 BNRY          BNRY          PAR2         -
// 0x04 TSR           TPSR          PAR3         TPSR
// 0x05 NCR (0)       TBCR0         PAR4         -
// 0x06 FIFO (0)      TBCR1         PAR5         -
// 0x07 ISR           ISR (w1c)     CURR         -
// 0x08 CRDA0         RSAR0         MAR0         -
// 0x09 CRDA1         RSAR1         MAR1         -
// 0x0a ID0 'P'       RBCR0         MAR2         -
// 0x0b ID1 'p'       RBCR1         MAR3         -
// 0x0c RSR           RCR           MAR4         RCR
// 0x0d CNTR0 (rc)    TCR           MAR5         TCR
// 0x0e CNTR1 (rc)    DCR           MAR6         DCR
// 0x0f CNTR2 (rc)    IMR           MAR7         IMR
// 0x10 data port (remote DMA), 0x18 reset port
// Reset state: CR 0x21 (stopped, DMA aborted), ISR 0x80 (RST), everything else 0.
// ISR.RST is not stored: it reads 1 exactly while the controller is stopped.
constexpr unsigned kCr = 0x00;
constexpr unsigned kPstart = 0x01;
constexpr unsigned kPstop = 0x02;
constexpr unsigned kBnry = 0x03;
constexpr unsigned kTpsr = 0x04;  // TSR on read
constexpr unsigned kTbcr0 = 0x05;
constexpr unsigned kTbcr1 = 0x06;
constexpr unsigned kIsr = 0x07;
constexpr unsigned kRsar0 = 0x08;
constexpr unsigned kRsar1 = 0x09;
constexpr unsigned kRbcr0 = 0x0a;
constexpr unsigned kRbcr1 = 0x0b;
constexpr unsigned kRcr = 0x0c;   // RSR on read
constexpr unsigned kTcr = 0x0d;   // CNTR0 on read
constexpr unsigned kDcr = 0x0e;   // CNTR1 on read
constexpr unsigned kImr = 0x0f;   // CNTR2 on read
constexpr unsigned kCurr = 0x07;  // page 1
constexpr unsigned kDataReg = 0x10;
constexpr unsigned kResetReg = 0x18;

constexpr uint8_t kCrStop = 0x01;
constexpr uint8_t kCrStart = 0x02;
constexpr uint8_t kCrTxp = 0x04;

constexpr uint8_t kIsrPrx = 0x01;
constexpr uint8_t kIsrPtx = 0x02;
constexpr uint8_t kIsrTxe = 0x08;
constexpr uint8_t kIsrOvw = 0x10;
constexpr uint8_t kIsrCnt = 0x20;
constexpr uint8_t kIsrRdc = 0x40;
constexpr uint8_t kIsrRst = 0x80;

constexpr uint8_t kRcrAb = 0x04;
constexpr uint8_t kRcrAm = 0x08;
constexpr uint8_t kRcrPro = 0x10;
constexpr uint8_t kRcrMon = 0x20;
constexpr uint8_t kTcrLoopback = 0x06;
constexpr uint8_t kRsrPrx = 0x01;
constexpr uint8_t kRsrPhy = 0x20;
constexpr uint8_t kTsrPtx = 0x01;

constexpr size_t kMinFrame = 60;
constexpr size_t kMaxFrame = 1514;
constexpr size_t kFcsLen = 4;
constexpr size_t kHeaderLen = 4;
constexpr unsigned kFirstPage = 0x40;
constexpr unsigned kEndPage = 0x80;

// 10 Mbit/s: 800 ns per byte; preamble 8, check sequence 4 and inter-frame gap 12 bytes.
constexpr uint64_t kPsPerByte = 800000;
constexpr uint64_t kWireOverhead = 8 + 4 + 12;

// The Ethernet CRC a byte at a time: every received frame gets one, and a bit at a time it
// cost more than the rest of storing the frame.
struct CrcTable {
    uint32_t entry[256];
    constexpr CrcTable() : entry() {
        for (uint32_t b = 0; b < 256; ++b) {
            uint32_t crc = b;
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
            entry[b] = crc;
        }
    }
};
constexpr CrcTable kCrcTable;

uint32_t Crc32(const uint8_t* p, size_t n) {
    uint32_t crc = 0xffffffffu;
    for (size_t i = 0; i < n; ++i) crc = (crc >> 8) ^ kCrcTable.entry[(crc ^ p[i]) & 0xff];
    return ~crc;
}

// The DP8390 multicast hash: the top 6 bits of the big-endian CRC of the destination.
unsigned MulticastBit(const uint8_t* dest) {
    uint32_t crc = 0xffffffffu;
    for (int i = 0; i < 6; ++i) {
        uint8_t b = dest[i];
        for (int k = 0; k < 8; ++k) {
            const uint32_t carry = ((crc >> 31) ^ b) & 1;
            crc <<= 1;
            b >>= 1;
            if (carry)
                crc = (crc ^ 0x04c11db6u) | carry;
        }
    }
    return crc >> 26;
}

}  // namespace

Ne2000::Ne2000(const Clock& clock) : clock_(clock), mem_(kMemSize, 0) {
    power_on();
}

void Ne2000::power_on() {
    stopped_ = true;
    page_ = 0;
    rd_ = 4;
    pstart_ = pstop_ = bnry_ = curr_ = tpsr_ = 0;
    tbcr_ = rsar_ = rbcr_ = 0;
    isr_ = 0;  // RST reads 1 while the controller is stopped
    imr_ = rcr_ = tcr_ = dcr_ = tsr_ = rsr_ = 0;
    std::fill(std::begin(par_), std::end(par_), 0);
    std::fill(std::begin(mar_), std::end(mar_), 0);
    std::fill(std::begin(cntr_), std::end(cntr_), 0);
    dma_ = Dma::kIdle;
    dma_addr_ = dma_count_ = 0;
    tx_active_ = false;
}

void Ne2000::power_on_reset() {
    std::fill(mem_.begin(), mem_.end(), 0);
    in_reset_ = false;
    power_on();
}

void Ne2000::set_reset_line(bool high) {
    if (high == in_reset_)
        return;
    in_reset_ = high;
    if (high)
        power_on();
}

void Ne2000::update() {
    if (tx_active_ && clock_.now_ps() >= tx_end_ps_) {
        tx_active_ = false;
        tsr_ = kTsrPtx;
        isr_ |= kIsrPtx;
    }
}

void Ne2000::tag(unsigned reg, bool write, uint8_t value) {
    report(reg << 1, nullptr, write ? Unimp::kWrite : Unimp::kRead, value);
    if (tagged_.size() < 256)
        tagged_.push_back({page_, static_cast<uint8_t>(reg), write, value});
}

uint32_t Ne2000::read(uint32_t offset, unsigned width) {
    if (in_reset_)
        return 0;
    update();
    const unsigned reg = offset >> 1;
    if (reg == kDataReg)
        return data_read(width);
    if (reg == kResetReg) {
        power_on();
        return 0;
    }
    if ((offset & 1) || reg > 0x0f) {
        tag(reg, false, 0);
        return 0;
    }
    return read_reg(reg);
}

bool Ne2000::steady_reads(uint32_t offset, unsigned /*width*/) const {
    const unsigned reg = offset >> 1;
    return in_reset_ || (reg != kDataReg && reg != kResetReg && !(offset & 1) && reg <= 0x0f);
}

void Ne2000::repeat_reads(uint32_t offset, unsigned width, uint64_t times) {
    if (steady_reads(offset, width))
        return;
    for (uint64_t i = 0; i < times; ++i) read(offset, width);
}

// The data port read or written many times over, without the register decoding of each
// access: the bytes that lie in the buffer memory short of the ring's end and of the count's
// last byte move in one copy, the rest access by access. Guest time does not pass in between
// (the caller charges it), and nothing the data moves depends on it.
void Ne2000::read_run(uint32_t offset, unsigned width, uint8_t* out, size_t count) {
    if (in_reset_ || (offset >> 1) != kDataReg) {
        Device::read_run(offset, width, out, count);
        return;
    }
    update();
    while (count) {
        const size_t n = dma_span(Dma::kRead, width, count);
        if (n) {
            std::memcpy(out, &mem_[dma_addr_ - kMemStart], n * width);
            dma_skip(static_cast<uint32_t>(n * width));
        } else {
            PutRunValue(out, width, data_read(width));
        }
        const size_t done = n ? n : 1;
        out += done * width;
        count -= done;
    }
}

void Ne2000::write_run(uint32_t offset, unsigned width, const uint8_t* in, size_t count) {
    if (in_reset_ || (offset >> 1) != kDataReg) {
        Device::write_run(offset, width, in, count);
        return;
    }
    update();
    while (count) {
        const size_t n = dma_span(Dma::kWrite, width, count);
        if (n) {
            std::memcpy(&mem_[dma_addr_ - kMemStart], in, n * width);
            dma_skip(static_cast<uint32_t>(n * width));
        } else {
            data_write(width, RunValue(in, width));
        }
        const size_t done = n ? n : 1;
        in += done * width;
        count -= done;
    }
}

// Whole accesses (at most `most`) from the DMA address on that stay inside the buffer memory,
// end before the ring's end (a step onto it wraps) and leave the count above zero.
size_t Ne2000::dma_span(Dma direction, unsigned width, size_t most) const {
    const uint32_t from = dma_addr_;
    if (dma_ != direction || dma_count_ == 0 || from < kMemStart || from >= kMemStart + kMemSize)
        return 0;
    uint32_t end = kMemStart + kMemSize;
    const uint32_t ring_end = static_cast<uint32_t>(pstop_) << 8;
    if (ring_valid() && from < ring_end)
        end = std::min(end, ring_end);
    const uint32_t bytes = std::min<uint32_t>(end - from, dma_count_ - 1u);
    return std::min<size_t>(most, bytes / width);
}

// `bytes` of DMA done within a span: as many steps, of which only the last may reach the ring's
// end.
void Ne2000::dma_skip(uint32_t bytes) {
    dma_addr_ = static_cast<uint16_t>(dma_addr_ + bytes);
    dma_count_ = static_cast<uint16_t>(dma_count_ - bytes);
    if (ring_valid() && dma_addr_ == static_cast<uint16_t>(pstop_ << 8))
        dma_addr_ = static_cast<uint16_t>(pstart_ << 8);
}

void Ne2000::write(uint32_t offset, unsigned width, uint32_t value) {
    if (in_reset_)
        return;
    update();
    const unsigned reg = offset >> 1;
    if (reg == kDataReg) {
        data_write(width, value);
    } else if (reg == kResetReg) {
        power_on();
    } else if ((offset & 1) || reg > 0x0f) {
        tag(reg, true, static_cast<uint8_t>(value));
    } else {
        write_reg(reg, static_cast<uint8_t>(value));
    }
}

uint8_t Ne2000::read_reg(unsigned reg) {
    if (reg == kCr) {
        const uint8_t run = stopped_ ? kCrStop : kCrStart;
        return static_cast<uint8_t>(page_ << 6 | rd_ << 3 | (tx_active_ ? kCrTxp : 0) | run);
    }
    if (page_ == 1) {
        if (reg <= 6)
            return par_[reg - 1];
        if (reg == kCurr)
            return curr_;
        return mar_[reg - 8];
    }
    if (page_ == 2) {
        switch (reg) {
            case kPstart:
                return pstart_;
            case kPstop:
                return pstop_;
            case kTpsr:
                return tpsr_;
            case kRcr:
                return rcr_;
            case kTcr:
                return tcr_;
            case kDcr:
                return dcr_;
            case kImr:
                return imr_;
            default:
                tag(reg, false, 0);
                return 0;
        }
    }
    if (page_ == 3) {
        tag(reg, false, 0);
        return 0;
    }
    switch (reg) {
        case 0x01:
            return static_cast<uint8_t>(curr_ << 8);
        case 0x02:
            return curr_;
        case kBnry:
            return bnry_;
        case kTpsr:
            return tsr_;
        case kIsr:
            return static_cast<uint8_t>(isr_ | (stopped_ ? kIsrRst : 0));
        case kRsar0:
            return static_cast<uint8_t>(dma_addr_);
        case kRsar1:
            return static_cast<uint8_t>(dma_addr_ >> 8);
        case kRbcr0:
            return 0x50;
        case kRbcr1:
            return 0x70;
        case kRcr:
            return rsr_;
        case kTcr:
        case kDcr:
        case kImr: {
            uint8_t& c = cntr_[reg - kTcr];
            const uint8_t v = c;
            c = 0;
            if (!(cntr_[0] & 0x80) && !(cntr_[1] & 0x80) && !(cntr_[2] & 0x80))
                isr_ &= ~kIsrCnt;
            return v;
        }
        default:
            return 0;  // NCR, FIFO
    }
}

void Ne2000::write_reg(unsigned reg, uint8_t value) {
    if (reg == kCr) {
        write_cr(value);
        return;
    }
    if (page_ == 1) {
        if (reg <= 6)
            par_[reg - 1] = value;
        else if (reg == kCurr)
            curr_ = value;
        else
            mar_[reg - 8] = value;
        return;
    }
    if (page_ != 0) {
        tag(reg, true, value);
        return;
    }
    switch (reg) {
        case kPstart:
            pstart_ = value;
            break;
        case kPstop:
            pstop_ = value;
            break;
        case kBnry:
            bnry_ = value;
            break;
        case kTpsr:
            tpsr_ = value;
            break;
        case kTbcr0:
            tbcr_ = static_cast<uint16_t>((tbcr_ & 0xff00) | value);
            break;
        case kTbcr1:
            tbcr_ = static_cast<uint16_t>((tbcr_ & 0x00ff) | value << 8);
            break;
        case kIsr:
            isr_ &= static_cast<uint8_t>(~(value & 0x7f));
            break;
        case kRsar0:
            rsar_ = static_cast<uint16_t>((rsar_ & 0xff00) | value);
            break;
        case kRsar1:
            rsar_ = static_cast<uint16_t>((rsar_ & 0x00ff) | value << 8);
            break;
        case kRbcr0:
            rbcr_ = static_cast<uint16_t>((rbcr_ & 0xff00) | value);
            break;
        case kRbcr1:
            rbcr_ = static_cast<uint16_t>((rbcr_ & 0x00ff) | value << 8);
            break;
        case kRcr:
            rcr_ = value & 0x3f;
            break;
        case kTcr:
            tcr_ = value & 0x1f;
            break;
        case kDcr:
            dcr_ = value & 0x7f;
            break;
        case kImr:
            imr_ = value & 0x7f;
            break;
        default:
            break;
    }
}

// Page and remote-DMA bits always take effect; STP stops, STA starts (a value with neither
// leaves the running state alone); TXP starts a transmission of a started controller.
void Ne2000::write_cr(uint8_t value) {
    page_ = value >> 6;
    if (value & kCrStop) {
        stopped_ = true;
    } else if (value & kCrStart) {
        stopped_ = false;
    }
    const uint8_t rd = (value >> 3) & 7;
    rd_ = rd;
    if (rd == 1 || rd == 2) {
        dma_ = rd == 1 ? Dma::kRead : Dma::kWrite;
        dma_addr_ = rsar_;
        dma_count_ = rbcr_;
        if (dma_count_ == 0) {
            dma_ = Dma::kIdle;
            isr_ |= kIsrRdc;
        }
    } else if (rd != 0) {
        dma_ = Dma::kIdle;  // abort / complete (and send-packet, which is not modelled)
    }
    if ((value & kCrTxp) && !stopped_ && !tx_active_)
        start_tx();
}

void Ne2000::start_tx() {
    const uint32_t start = static_cast<uint32_t>(tpsr_) << 8;
    const uint32_t end = kMemStart + kMemSize;
    size_t n = 0;
    if (start >= kMemStart && start < end)
        n = std::min<uint32_t>(tbcr_, end - start);
    if (n == 0) {
        tsr_ = 0;
        isr_ |= kIsrTxe;
        return;
    }
    tx_active_ = true;
    const uint64_t bytes = std::max<size_t>(n, kMinFrame) + kWireOverhead;
    tx_end_ps_ = clock_.now_ps() + bytes * kPsPerByte;
    if (tcr_ & kTcrLoopback)
        return;
    ++stats_.tx_frames;
    if (tx_listener_) {
        // One buffer for every frame sent: the listener copies what it keeps.
        tx_frame_.assign(mem_.begin() + (start - kMemStart),
                         mem_.begin() + (start - kMemStart + n));
        tx_listener_(tx_frame_);
    }
}

uint8_t Ne2000::mem_read(uint16_t addr) {
    if (addr < kMemStart || addr >= kMemStart + kMemSize) {
        ++stats_.dma_outside;
        return 0xff;
    }
    return mem_[addr - kMemStart];
}

void Ne2000::mem_write(uint16_t addr, uint8_t value) {
    if (addr < kMemStart || addr >= kMemStart + kMemSize) {
        ++stats_.dma_outside;
        return;
    }
    mem_[addr - kMemStart] = value;
}

// One byte of remote DMA done: advance, wrapping at the ring end, and finish at count 0.
void Ne2000::dma_step() {
    ++dma_addr_;
    if (ring_valid() && dma_addr_ == static_cast<uint16_t>(pstop_ << 8))
        dma_addr_ = static_cast<uint16_t>(pstart_ << 8);
    if (--dma_count_ == 0) {
        dma_ = Dma::kIdle;
        isr_ |= kIsrRdc;
    }
}

uint32_t Ne2000::data_read(unsigned width) {
    // Most reads lie within a span (see dma_span): those take their bytes at once.
    if (dma_span(Dma::kRead, width, 1)) {
        const uint32_t value = RunValue(&mem_[dma_addr_ - kMemStart], width);
        dma_skip(width);
        return value;
    }
    uint32_t value = 0;
    for (unsigned i = 0; i < width && dma_ == Dma::kRead; ++i) {
        value |= static_cast<uint32_t>(mem_read(dma_addr_)) << (8 * i);
        dma_step();
    }
    return value;
}

void Ne2000::data_write(unsigned width, uint32_t value) {
    for (unsigned i = 0; i < width && dma_ == Dma::kWrite; ++i) {
        mem_write(dma_addr_, static_cast<uint8_t>(value >> (8 * i)));
        dma_step();
    }
}

bool Ne2000::ring_valid() const {
    return pstart_ >= kFirstPage && pstop_ <= kEndPage && pstart_ < pstop_;
}

bool Ne2000::accepts(const Frame& frame) const {
    const uint8_t* dest = frame.data();
    if (rcr_ & kRcrPro)
        return true;
    if (!(dest[0] & 1))
        return std::equal(dest, dest + 6, par_);
    if (std::all_of(dest, dest + 6, [](uint8_t b) { return b == 0xff; }))
        return rcr_ & kRcrAb;
    if (!(rcr_ & kRcrAm))
        return false;
    const unsigned bit = MulticastBit(dest);
    return mar_[bit >> 3] & (1u << (bit & 7));
}

void Ne2000::count_missed() {
    if (cntr_[2] < 0xff)
        ++cntr_[2];
    if (cntr_[2] & 0x80)
        isr_ |= kIsrCnt;
}

void Ne2000::receive(const Frame& frame) {
    update();
    const bool ring_ok =
        ring_valid() && curr_ >= pstart_ && curr_ < pstop_ && bnry_ >= pstart_ && bnry_ < pstop_;
    if (in_reset_ || stopped_ || (rcr_ & kRcrMon) || !ring_ok) {
        ++stats_.rx_not_running;
        return;
    }
    if (frame.size() > kMaxFrame) {
        ++stats_.rx_oversize;
        return;
    }
    if (frame.size() >= kMinFrame) {
        if (accepts(frame))
            store(frame);
        else
            ++stats_.rx_filtered;
        return;
    }
    rx_padded_.assign(frame.begin(), frame.end());
    rx_padded_.resize(kMinFrame, 0);
    if (accepts(rx_padded_))
        store(rx_padded_);
    else
        ++stats_.rx_filtered;
}

bool Ne2000::has_room(size_t len) const {
    const bool ring_ok =
        ring_valid() && curr_ >= pstart_ && curr_ < pstop_ && bnry_ >= pstart_ && bnry_ < pstop_;
    if (in_reset_ || stopped_ || !ring_ok)
        return true;
    const unsigned ring = pstop_ - pstart_;
    const size_t count = std::max(len, kMinFrame) + kFcsLen;
    const unsigned pages = static_cast<unsigned>((kHeaderLen + count + 255) / 256);
    return pages <= (bnry_ + ring - curr_) % ring;
}

// Stores one accepted frame at CURR: header, frame, check sequence, wrapping at PSTOP. The
// ring page that BNRY names is never written; a frame that needs it sets ISR.OVW instead.
void Ne2000::store(const Frame& padded) {
    const unsigned ring = pstop_ - pstart_;
    const size_t count = padded.size() + kFcsLen;
    const unsigned pages = static_cast<unsigned>((kHeaderLen + count + 255) / 256);
    const unsigned free_pages = (bnry_ + ring - curr_) % ring;
    if (pages > free_pages) {
        ++stats_.rx_overflow;
        isr_ |= kIsrOvw;
        count_missed();
        return;
    }
    const bool group = padded[0] & 1;
    unsigned next = curr_ + pages;
    if (next >= pstop_)
        next -= ring;
    const uint8_t stat = static_cast<uint8_t>(kRsrPrx | (group ? kRsrPhy : 0));
    const uint32_t fcs = Crc32(padded.data(), padded.size());

    uint32_t at = static_cast<uint32_t>(curr_) << 8;
    auto put = [&](uint8_t b) {
        mem_[at - kMemStart] = b;
        if (++at == static_cast<uint32_t>(pstop_) << 8)
            at = static_cast<uint32_t>(pstart_) << 8;
    };
    put(stat);
    put(static_cast<uint8_t>(next));
    put(static_cast<uint8_t>(count));
    put(static_cast<uint8_t>(count >> 8));
    for (uint8_t b : padded) put(b);
    for (int i = 0; i < 4; ++i) put(static_cast<uint8_t>(fcs >> (8 * i)));

    curr_ = static_cast<uint8_t>(next);
    rsr_ = stat;
    isr_ |= kIsrPrx;
    ++stats_.rx_stored;
}

uint8_t Ne2000::peek(uint32_t addr) const {
    if (addr < kMemStart || addr >= kMemStart + kMemSize)
        return 0xff;
    return mem_[addr - kMemStart];
}

void Ne2000::poke(uint32_t addr, std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes) {
        if (addr >= kMemStart && addr < kMemStart + kMemSize)
            mem_[addr - kMemStart] = b;
        ++addr;
    }
}

}  // namespace sim
