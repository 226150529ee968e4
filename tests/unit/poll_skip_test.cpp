// Poll loops that pass their wait in one step (bal_host::SetPollSkip): the same console bytes at
// the same guest times, the same frames, the same time at the end and at a deadline, as when
// every poll really runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "44b.h"
#include "44blib.h"
#include "bal_host.h"
#include "flash.h"
#include "host_board.h"
#include "main.h"
#include "ne2000.h"
#include "test_peer.h"

namespace {

using korax_test::Bytes;
using korax_test::HostBoard;

struct Outcome {
    std::string console;
    std::vector<uint64_t> byte_times;
    std::vector<Bytes> frames;
    uint64_t end_ps = 0;
    std::string halt;
    uint64_t skipped = 0;
};

std::string Describe(const Outcome& o) {
    return korax_test::Escape(o.console) + " frames " + std::to_string(o.frames.size()) + " end " +
           std::to_string(o.end_ps) + " ps, halt '" + o.halt + "'";
}

void ExpectSame(const Outcome& skipped, const Outcome& polled) {
    EXPECT_EQ(skipped.console, polled.console) << Describe(skipped) << "\n" << Describe(polled);
    EXPECT_EQ(skipped.byte_times, polled.byte_times);
    EXPECT_EQ(skipped.frames, polled.frames);
    EXPECT_EQ(skipped.end_ps, polled.end_ps);
    EXPECT_EQ(skipped.halt, polled.halt);
    EXPECT_GT(skipped.skipped, 0u) << "no wait was skipped: " << Describe(skipped);
    EXPECT_EQ(polled.skipped, 0u);
}

// Console output at 115200 baud with the delay loop calibrated short (against a watchdog that
// says the loop is slow): every byte waits for the transmitter.
Outcome Console(bool skip, uint64_t max_ms) {
    HostBoard hb;
    Outcome o;
    hb.Run(
        [&] {
            hb.board().override_read(rWTCNT, [] { return 0u; });
            Delay(0);
            hb.board().clear_overrides();
            bal_host::SetPollSkip(skip);
            Uart_Init(0, 115200);
            for (U32 sector = 0x1f0000; sector < 0x1f8000; sector += 0x1000)
                Uart_Printf("Erase sector 0x%x\tok\nprogram ok\n", sector);
            Uart_TxEmpty(0);
        },
        0, max_ms);
    o.halt = hb.halt_reason();
    o.skipped = bal_host::SkippedPolls();
    hb.board().sync();
    o.console = hb.console().output();
    o.byte_times = hb.console().output_times();
    o.end_ps = hb.board().clock().now_ps();
    return o;
}

TEST(PollSkip, ConsoleBytesLeaveAtTheSameTimes) {
    ExpectSame(Console(true, 60000), Console(false, 60000));
}

// The deadline falls in the middle of the text (about 30 ms of it): the run stops at the same
// access.
TEST(PollSkip, StopsAtTheSameDeadline) {
    const Outcome skipped = Console(true, 10);
    ExpectSame(skipped, Console(false, 10));
    EXPECT_EQ(skipped.halt, "guest time limit");
}

// A sector erased and programmed: the driver polls the toggle bit, whose value alternates.
Outcome Flash(bool skip) {
    HostBoard hb;
    Outcome o;
    hb.Run([&] {
        hb.board().override_read(rWTCNT, [] { return 0u; });
        Delay(0);
        hb.board().clear_overrides();
        Uart_Init(0, 2000000);
        bal_host::SetPollSkip(skip);
        U16 words[64];
        for (U16 i = 0; i < 64; ++i) words[i] = static_cast<U16>(i * 0x0101 + 0x1234);
        SectorProg(0x3000, words, sizeof words);
        Uart_TxEmpty(0);
    });
    o.skipped = bal_host::SkippedPolls();
    hb.board().sync();
    o.console = hb.console().output();
    o.byte_times = hb.console().output_times();
    o.end_ps = hb.board().clock().now_ps();
    const uint8_t* f = hb.board().flash().data();
    o.frames.push_back(Bytes(f + 0x3000, f + 0x4000));
    return o;
}

TEST(PollSkip, FlashOperationsEndAtTheSameTimes) {
    const Outcome skipped = Flash(true);
    ExpectSame(skipped, Flash(false));
    EXPECT_EQ(skipped.console, "Erase sector 0x3000\tok\r\nprogram ok\r\n");
}

// A ping answered, then two more arriving while the answer is still on the wire: the service
// reads the second (its data words all alike) with the transmitter busy, so its answer is
// dropped, and waits for the transmitter before the third.
Outcome Pings(bool skip) {
    korax_test::NetRig rig;
    korax_test::Peer peer;
    rig.StartDownload();
    rig.Introduce(peer);
    rig.Take();
    Outcome o;
    for (uint16_t seq = 1; seq <= 3; ++seq) {
        rig.nic().receive(peer.Ping(7, seq, Bytes(1400, 0)));
        if (seq == 2)
            continue;
        rig.hb().Run([&] {
            bal_host::SetPollSkip(skip);
            NetSever();
            o.skipped += bal_host::SkippedPolls();
        });
    }
    o.end_ps = rig.hb().board().clock().now_ps();
    // The IP identification counts on from run to run: left out, with the header checksum.
    for (const korax_test::ParsedFrame& f : rig.Take()) {
        Bytes raw = f.raw;
        raw[18] = raw[19] = raw[24] = raw[25] = 0;
        o.frames.push_back(raw);
    }
    o.console = rig.Console();
    return o;
}

TEST(PollSkip, BackloggedAnswersLeaveAtTheSameTimes) {
    const Outcome skipped = Pings(true);
    ExpectSame(skipped, Pings(false));
    EXPECT_EQ(skipped.frames.size(), 2u);
}

}  // namespace
