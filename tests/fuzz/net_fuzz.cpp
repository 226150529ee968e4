// Arbitrary frames through the controller model into the receive service, with a download
// armed and one peer already in the address cache, so that answers are built and sent.
//
// Input: a flags byte, then records of a 2-byte big-endian length (taken mod 2048) and that
// many bytes (fewer at the end of the input). Flags:
//   bit 0: leave no time between frames (answers meet a busy transmitter)
//   bit 1: fix up the IPv4 header checksum and the ICMP/UDP checksums before delivery
//   bits 2-3: download address: normal, just below the monitor, 0, top of SDRAM
//   bit 4: write the records into the receive ring directly (a hostile ring header) instead
//          of receiving them through the address filter
//   bit 5: receiver disarmed (no download waiting)
//   bit 6: no gateway and a class A address for the board (peers off the subnet are asked
//          for directly)
// The monitor's own memory (0x0c7c0000 up) carries a pattern that must survive every input
// (one memcmp).
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "44b.h"
#include "44blib.h"
#include "arp.h"
#include "bal_host.h"
#include "fuzz_support.h"
#include "main.h"
#include "node.h"
#include "ne2000.h"
#include "sim/board.h"
#include "tftp.h"

namespace {

constexpr uint32_t kMonitor = 0x0c7c0000;
constexpr uint8_t kPeerMac[6] = {0x02, 0, 0, 0, 0, 0x05};
constexpr uint32_t kPeerIp = 0xc0a81005;
constexpr uint32_t kAddrs[4] = {0x0c008000, kMonitor - 1500, 0x00000000, 0x0c7fff00};

korax_fuzz::Rig* g_rig;
size_t g_sent;  // frames the board transmitted during this input

void Setup() {
    g_rig = new korax_fuzz::Rig(kMonitor, "NET_FUZZ_TRACE");  // lives for the whole run
    NodeInit();
    ArpInit();
    ResetNic();
    g_rig->CalibrateDelay();
    if (!g_rig->trace())
        g_rig->ConsoleAlwaysReady();
    g_rig->board().nic().set_tx_listener([](const sim::Frame& f) {
        ++g_sent;
        if (g_rig->trace())
            fprintf(stderr, "sent %zu bytes, type %02x%02x\n", f.size(), f[12], f[13]);
    });
}

uint16_t Sum(const uint8_t* p, size_t n, uint32_t sum = 0) {
    for (size_t i = 0; i + 1 < n; i += 2) sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
    if (n & 1)
        sum += static_cast<uint32_t>(p[n - 1]) << 8;
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// Valid checksums for whatever the lengths claim, as far as the bytes reach.
void FixChecksums(std::vector<uint8_t>& f) {
    if (f.size() < 34 || f[12] != 0x08 || f[13] != 0x00)
        return;
    const size_t hlen = static_cast<size_t>(f[14] & 0x0f) * 4;
    if (hlen < 20 || 14 + hlen > f.size())
        return;
    Put16(&f[24], 0);
    Put16(&f[24], Sum(&f[14], hlen));
    const size_t total = static_cast<size_t>(f[16] << 8 | f[17]);
    const size_t end = std::min(f.size(), 14 + std::max(total, hlen));
    const size_t at = 14 + hlen;
    if (end < at + 8)
        return;
    if (f[23] == 1) {
        Put16(&f[at + 2], 0);
        Put16(&f[at + 2], Sum(&f[at], end - at));
    } else if (f[23] == 17) {
        uint32_t ph = 0;
        for (int i = 26; i < 34; i += 2) ph += static_cast<uint32_t>(f[i] << 8 | f[i + 1]);
        ph += 17 + static_cast<uint32_t>(end - at);
        Put16(&f[at + 6], 0);
        uint16_t c = Sum(&f[at], end - at, ph);
        Put16(&f[at + 6], c ? c : 0xffff);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!g_rig)
        Setup();
    sim::Board& board = g_rig->board();
    if (size == 0)
        return 0;
    const uint8_t flags = data[0];
    ++data;
    --size;

    korax_fuzz::EmptyRing(board);
    board.uart(0).clear_output();
    TftpInit();  // each input from the receiver's power-on state
    ArpInit();
    ArpAddCache(kPeerIp, kPeerMac);
    download_addr = kAddrs[(flags >> 2) & 3];
    download_begin = (flags & 0x20) ? 0 : 1;
    download_end = 0;
    locnode.ip = (flags & 0x40) ? 0x0a000008 : 0xc0a81008;
    locnode.mask = (flags & 0x40) ? 0xff000000 : 0xffffff00;
    locnode.gate = (flags & 0x40) ? 0 : 0xc0a81001;

    while (size > 0) {
        size_t n = size >= 2 ? static_cast<size_t>((data[0] << 8 | data[1]) & 0x7ff) : 0;
        const size_t skip = size >= 2 ? 2 : size;
        data += skip;
        size -= skip;
        n = std::min(n, size);
        std::vector<uint8_t> frame(data, data + n);
        data += n;
        size -= n;
        if (flags & 0x02)
            FixChecksums(frame);
        if (flags & 0x10) {
            korax_fuzz::PlantInRing(board, frame);
            // The model signals reception only for frames it stored; plant one real frame
            // behind so that the service looks at the ring.
            const uint8_t mine[6] = {0x12, 0x34, 0x56, 0x78, 0x90, 0xab};
            std::vector<uint8_t> poke(mine, mine + 6);
            board.nic().receive(poke);
        } else {
            board.nic().receive(frame);
        }
        bal_host::BoardTouched();
        NetSever();
        if (!(flags & 0x01)) {
            sim::Clock& clk = board.clock();
            clk.advance_to_ps(clk.now_ps() + 2 * sim::kPsPerMs);
        }
    }
    if (g_rig->trace()) {
        board.sync();
        fprintf(stderr, "%zu frames sent; console: %s\n", g_sent, board.uart(0).output().c_str());
    }
    g_sent = 0;
    if (!g_rig->MonitorIntact())
        abort();
    return 0;
}
