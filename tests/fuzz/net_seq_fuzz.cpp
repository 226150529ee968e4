// Sequences of frames from two peers through the controller model into the receive service:
// write requests, data blocks in and out of order, duplicates, errors, acknowledgements, ARP
// and pings in between, raw frames and hostile ring records, with guest time passing between
// them, so that the TFTP receiver, the address cache and the ring handling meet each other's
// states across frames. Frames are built with the test peer's own code, checksums right unless
// the input spoils them.
//
// Input: a setup byte, then operations: an opcode byte and the argument bytes its kind takes
// (missing bytes read as 0).
//   setup bits 0-1: download address: normal, just below the monitor, 0, top of SDRAM
//         bit 2: receiver disarmed; bit 3: no gateway, class A address for the board;
//         bit 4: the second peer is in the address cache too
//   opcode bits 0-3: kind (table in Step below); bit 4: from the second peer; bit 5: a wrong
//         UDP checksum; bit 6: no time after the frame (answers meet a busy transmitter);
//         bit 7: from the peer's other port
//
// Oracle: every store the monitor makes into SDRAM lies inside the download area, nothing is stored
// into the flash, and the monitor's own memory (its image, stacks and handler table at the top of
// SDRAM) compares equal, in one memcmp, with what it held before.
#include <cstddef>
#include <cstdint>
#include <cstdio>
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
#include "test_peer.h"
#include "tftp.h"

namespace {

using korax_test::Bytes;
using korax_test::Peer;

constexpr uint32_t kSdram = 0x0c000000;
constexpr uint32_t kMonitor = DOWNLOAD_AREA_END;
constexpr uint32_t kFlashEnd = 0x00200000;
constexpr uint32_t kAddrs[4] = {0x0c008000, kMonitor - 1500, 0x00000000, 0x0c7fff00};

struct State {
    korax_fuzz::Rig rig{kMonitor, "NET_FUZZ_TRACE"};
    sim::Board& board = rig.board();
    Peer peers[2];
    uint16_t next_block[2] = {1, 1};
};

State* g;

// Reads argument bytes; past the end of the input they are 0.
struct Reader {
    const uint8_t* p;
    size_t left;
    uint8_t u8() {
        if (!left)
            return 0;
        --left;
        return *p++;
    }
    uint16_t u16() { return static_cast<uint16_t>(u8() << 8 | u8()); }
    Bytes bytes(size_t n) {
        n = std::min(n, left);
        Bytes b(p, p + n);
        p += n;
        left -= n;
        return b;
    }
};

[[noreturn]] void Refuse(const char* what, uint32_t addr, uint32_t len) {
    fprintf(stderr, "%s: %u bytes at 0x%08x (download address 0x%08x)\n", what, len, addr,
            download_addr);
    abort();
}

void CheckStore(uint32_t addr, uint32_t len) {
    if (addr < kFlashEnd)
        Refuse("store into the flash", addr, len);
    if (addr < kSdram || addr >= kSdram + sim::Board::kSdramSize)
        return;  // registers and the controller
    if (addr >= kMonitor || len > kMonitor - addr)
        Refuse("store outside the download area", addr, len);
    g->rig.NoteStored(addr, len);
}

void Setup() {
    g = new State;  // lives for the whole run
    g->peers[1].mac = {0x02, 0, 0, 0, 0, 0x09};
    g->peers[1].ip = 0xc0a81009;
    g->peers[1].port = 3001;
    NodeInit();
    ArpInit();
    ResetNic();
    g->rig.CalibrateDelay();
    if (!g->rig.trace())
        g->rig.ConsoleAlwaysReady();
    g->board.nic().set_tx_listener([](const sim::Frame& f) {
        if (g->rig.trace())
            fprintf(stderr, "sent %zu bytes, type %02x%02x\n", f.size(), f[12], f[13]);
    });
    bal_host::SetStoreHook(CheckStore);
}

void Pause(uint64_t ms) {
    sim::Clock& clk = g->board.clock();
    clk.advance_to_ps(clk.now_ps() + ms * sim::kPsPerMs);
}

void Deliver(const Bytes& frame, bool pause) {
    g->board.nic().receive(frame);
    bal_host::BoardTouched();
    NetSever();
    if (pause)
        Pause(2);
}

// A hostile record in the ring, and one real frame behind it so that the service looks.
void PlantInRing(const Bytes& rec) {
    korax_fuzz::PlantInRing(g->board, rec);
    Deliver(Bytes(korax_test::kBoardMac.begin(), korax_test::kBoardMac.end()), true);
}

// Every input starts with an empty ring, no stale status, and the receiver as at power-on: an
// input's outcome does not depend on the ones before it.
void StartInput(uint8_t setup) {
    korax_fuzz::EmptyRing(g->board);
    g->board.uart(0).clear_output();
    NodeInit();
    TftpInit();
    const bool class_a = setup & 0x08;
    locnode.ip = class_a ? 0x0a000008 : 0xc0a81008;
    locnode.mask = class_a ? 0xff000000 : 0xffffff00;
    locnode.gate = class_a ? 0 : 0xc0a81001;
    ArpInit();
    ArpAddCache(g->peers[0].ip, g->peers[0].mac.data());
    if (setup & 0x10)
        ArpAddCache(g->peers[1].ip, g->peers[1].mac.data());
    download_addr = kAddrs[setup & 3];
    download_begin = (setup & 0x04) ? 0 : 1;
    download_end = 0;
    g->next_block[0] = g->next_block[1] = 1;
}

Bytes Fill(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

Bytes Be16(uint16_t v) {
    return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

void Step(uint8_t op, Reader& in) {
    const int who = (op >> 4) & 1;
    Peer peer = g->peers[who];
    if (op & 0x80)
        peer.port = static_cast<uint16_t>(peer.port + 100);
    korax_test::UdpOptions udp;
    udp.corrupt_checksum = op & 0x20;
    const bool pause = !(op & 0x40);
    uint16_t& next = g->next_block[who];
    auto tftp = [&](const Bytes& payload, const korax_test::IpOptions& ip = {}) {
        Deliver(peer.ToBoard(69, payload, udp, ip), pause);
    };
    switch (op & 0x0f) {
        case 0: {  // write request: name, mode
            const Bytes name = in.bytes(in.u8() % 16);
            static const char* const kModes[] = {"octet", "netascii", "OCTET", "", "mail"};
            const uint8_t m = in.u8();
            tftp(korax_test::TftpWrq(std::string(name.begin(), name.end()), kModes[m % 5]));
            next = 1;
            break;
        }
        case 1:  // the next data block
            tftp(korax_test::TftpData(next, Fill(in.u16() % 600, in.u8())));
            ++next;
            break;
        case 2:  // the block before again (a duplicate)
            tftp(korax_test::TftpData(static_cast<uint16_t>(next - 1), Fill(in.u16() % 600, 1)));
            break;
        case 3: {  // a data block of any number
            const uint16_t block = in.u16();
            tftp(korax_test::TftpData(block, Fill(in.u16() % 600, 2)));
            break;
        }
        case 4: {  // error
            Bytes e = {0, 5};
            const Bytes code = Be16(in.u16());
            e.insert(e.end(), code.begin(), code.end());
            e.push_back('x');
            e.push_back(0);
            tftp(e);
            break;
        }
        case 5: {  // acknowledgement
            Bytes a = {0, 4};
            const Bytes block = Be16(in.u16());
            a.insert(a.end(), block.begin(), block.end());
            tftp(a);
            break;
        }
        case 6: {  // any opcode with some bytes behind it
            Bytes p = Be16(in.u16());
            const Bytes rest = in.bytes(in.u8() % 32);
            p.insert(p.end(), rest.begin(), rest.end());
            tftp(p);
            break;
        }
        case 7:  // the peer asks for the board's address
            Deliver(peer.ArpRequest(korax_test::kBoardIp), pause);
            break;
        case 8:  // the peer answers a request of the board
            Deliver(peer.ArpReply(korax_test::kBoardMac, korax_test::kBoardIp), pause);
            break;
        case 9:  // a request for another host
            Deliver(peer.ArpRequest(0xc0a81000 | in.u8()), pause);
            break;
        case 10:  // ping
            Deliver(peer.Ping(1, in.u8(), Fill(in.u16() % 1480, 3)), pause);
            break;
        case 11:  // UDP to another port
            Deliver(peer.ToBoard(in.u16(), Fill(in.u8(), 4), udp), pause);
            break;
        case 12:  // a raw frame (perhaps a write request)
            Deliver(in.bytes(in.u16() % 1600), pause);
            break;
        case 13:  // time passes
            Pause(in.u8());
            break;
        case 14:  // a hostile record in the ring
            PlantInRing(in.bytes(in.u16() % 1600));
            break;
        case 15: {  // the next block with IP options or fragment flags
            korax_test::IpOptions ip;
            const uint8_t words = in.u8() % 11;
            ip.options.assign(4u * words, 1);
            tftp(korax_test::TftpData(next, Fill(512, 5)), ip);
            ++next;
            break;
        }
    }
}

void CheckAndRestore() {
    if (!g->rig.MonitorIntact())
        abort();
    g->rig.ClearStored();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!g)
        Setup();
    if (size == 0)
        return 0;
    StartInput(data[0]);
    Reader in{data + 1, size - 1};
    while (in.left) Step(in.u8(), in);
    if (g->rig.trace()) {
        g->board.sync();
        fprintf(stderr, "console: %s\n", g->board.uart(0).output().c_str());
    }
    CheckAndRestore();
    return 0;
}
