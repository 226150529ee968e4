// Skipping the monitor's waiting loops changes nothing the board or its user can see: the same
// script of typed lines, a TFTP put and two serial loads (one with bytes, one left to give up
// after its poll budget), at fixed guest times, gives the same instruction count, guest time,
// console bytes and loaded data with and without it. So does a program that waits in three
// ways while a timer runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "cli_support.h"
#include "emu_fixture.h"
#include "host_board.h"
#include "test_peer.h"

namespace {

using korax_system::BiosImage;
using korax_test::Bytes;
using korax_test::Escape;

constexpr uint32_t kDownloadAddr = 0x0c008000;
constexpr uint64_t kStepPs = 100 * sim::kPsPerUs;

uint64_t Ms(uint64_t ms) {
    return ms * sim::kPsPerMs;
}

struct Outcome {
    uint64_t instructions = 0;
    uint64_t ps = 0;
    uint64_t mmio_reads = 0;
    uint64_t skipped = 0;
    std::string console;
    Bytes loaded;
    Bytes serial;
    int blocks_acked = 0;
};

Bytes TestFile() {
    Bytes file(3000);
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    return file;
}

// The peer answers what the board sent during the last step: ARP requests for its address,
// and each acknowledgement with the next block.
void Answer(emu::Machine& m, const korax_test::Peer& peer, std::vector<sim::Frame>& sent,
            const Bytes& file, int& acked) {
    std::vector<sim::Frame> frames;
    frames.swap(sent);
    for (const sim::Frame& raw : frames) {
        const korax_test::ParsedFrame f = korax_test::Parse(raw);
        if (f.arp && f.arp_op == 1 && f.arp_tpa == peer.ip) {
            m.board().nic().receive(peer.ArpReply(f.arp_sha, f.arp_spa));
        } else if (f.udp && f.tftp_op == 4 && f.tftp_block == acked) {
            const size_t from = static_cast<size_t>(acked) * 512;
            if (from > file.size())
                continue;  // the last block was acknowledged
            const size_t to = std::min(file.size(), from + 512);
            ++acked;
            m.board().nic().receive(peer.Data(static_cast<uint16_t>(acked),
                                              Bytes(file.begin() + from, file.begin() + to)));
        }
    }
}

Outcome Script(bool skip) {
    emu::MachineConfig config;
    config.skip_waiting_loops = skip;
    emu::Machine m(config, emu::MakeCpu);
    Outcome run;
    if (!m.load(0, BiosImage()))
        return run;
    m.power_on();
    std::vector<sim::Frame> sent;
    m.board().nic().set_tx_listener([&sent](const sim::Frame& f) { sent.push_back(f); });
    const korax_test::Peer peer;
    const Bytes file = TestFile();
    int acked = 0;
    const uint8_t* sdram = m.board().sdram(kDownloadAddr, static_cast<uint32_t>(file.size()));
    for (uint64_t t = kStepPs; t <= Ms(5500); t += kStepPs) {
        if (m.now_ps() < t)
            m.run_for(t - m.now_ps());
        Answer(m, peer, sent, file, acked);
        if (t == Ms(1000))
            m.board().uart(0).type("help\r");
        if (t == Ms(1500))
            m.board().uart(0).type("load\r");
        if (t == Ms(1800))
            m.board().nic().receive(peer.ArpRequest(korax_test::kBoardIp));
        if (t == Ms(1810))
            m.board().nic().receive(peer.Wrq("ff.bin"));
        if (t == Ms(2100))
            run.loaded.assign(sdram, sdram + file.size());
        if (t == Ms(2200))
            m.board().uart(0).type("comload\r");
        if (t == Ms(2400))
            m.board().uart(0).type("abc");
        if (t == Ms(2600))
            m.board().uart(0).type("comload\r");  // nothing follows: the budget runs out
        if (t == Ms(5300))
            m.board().uart(0).type("xyz");
    }
    m.board().sync();
    run.instructions = m.instructions();
    run.ps = m.now_ps();
    run.mmio_reads = m.stats().mmio_reads;
    run.skipped = m.stats().skipped_instructions;
    run.console = m.board().uart(0).output();
    run.serial.assign(sdram, sdram + 3);
    run.blocks_acked = acked;
    return run;
}

TEST(FastForward, SameRunWithAndWithoutSkippingWaitingLoops) {
    if (!korax_system::MissingImages().empty())
        GTEST_SKIP() << korax_system::MissingImages();
    const Outcome full = Script(false);
    const Outcome skipped = Script(true);
    // The script did what it says: commands answered, the file loaded whole.
    EXPECT_NE(full.console.find("help\r\n"), std::string::npos) << Escape(full.console);
    for (const char* text : {"TFTP transfer finished, and receive bb8 bytes.\r\n\\>",
                             "Received 0x3 bytes from serial port.\r\n\\>comload\r\n",
                             "Received 0x0 bytes from serial port.\r\n\\>xyz"})
        EXPECT_NE(full.console.find(text), std::string::npos) << text << Escape(full.console);
    EXPECT_TRUE(full.serial == Bytes({'a', 'b', 'c'}));
    EXPECT_EQ(full.blocks_acked, 6);
    EXPECT_TRUE(full.loaded == TestFile());
    EXPECT_EQ(full.skipped, 0u);
    EXPECT_GT(skipped.skipped, full.instructions / 2);  // most of the run is waiting

    EXPECT_EQ(skipped.instructions, full.instructions);
    EXPECT_EQ(skipped.ps, full.ps);
    EXPECT_EQ(skipped.mmio_reads, full.mmio_reads);
    EXPECT_EQ(Escape(skipped.console), Escape(full.console));
    EXPECT_TRUE(skipped.loaded == full.loaded);
    EXPECT_TRUE(skipped.serial == full.serial);
    EXPECT_EQ(skipped.blocks_acked, full.blocks_acked);
}

struct ProgOutcome {
    uint64_t instructions = 0;
    uint64_t ps = 0;
    uint64_t skipped = 0;
    uint64_t host_waits = 0;
    std::string console;
    std::vector<uint64_t> cycles;  // instruction count and word and value of each write cycle
    Bytes flash;
};

// The monitor's prog of a little more than two sectors at the prompt, run to the next prompt.
ProgOutcome Prog(bool skip) {
    emu::MachineConfig config;
    config.skip_waiting_loops = skip;
    emu::Machine m(config, emu::MakeCpu);
    ProgOutcome run;
    if (!m.load(0, BiosImage()))
        return run;
    m.power_on();
    Bytes data(0x2100);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 5);
    m.load(kDownloadAddr, data);
    m.board().flash().set_cycle_listener([&run, &m](uint32_t word, uint16_t value) {
        run.cycles.push_back(m.instructions());
        run.cycles.push_back(static_cast<uint64_t>(word) << 16 | value);
    });
    sim::Uart& uart = m.board().uart(0);
    EXPECT_TRUE(korax_system::RunToPrompt(m));
    uart.type("prog 101000 c008000 2100\r");
    EXPECT_TRUE(m.run_until([&] { return uart.output().find("[y/n]") != std::string::npos; },
                            sim::kPsPerSecond));
    uart.type("y");
    EXPECT_TRUE(
        m.run_until([&] { return uart.output().find("program ok\r\n\\>") != std::string::npos; },
                    2 * sim::kPsPerSecond));
    m.board().flash().set_cycle_listener(nullptr);
    m.board().sync();
    run.instructions = m.instructions();
    run.ps = m.now_ps();
    run.skipped = m.stats().skipped_instructions;
    run.host_waits = m.stats().host_waits;
    run.console = uart.output();
    run.flash.assign(m.board().flash().data(), m.board().flash().data() + sim::NorFlash::kSize);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), run.flash.begin() + 0x101000));
    return run;
}

// The polls after each erased sector and programmed word are skipped: every write cycle to the
// chip at the same instruction count, the same console bytes at the end, the same flash.
TEST(FastForward, SameProgWithAndWithoutSkippingWaitingLoops) {
    if (!korax_system::MissingImages().empty())
        GTEST_SKIP() << korax_system::MissingImages();
    const ProgOutcome full = Prog(false);
    const ProgOutcome skipped = Prog(true);
    for (const char* text :
         {"Erase sector 0x101000\tok\r\n", "Erase sector 0x103000\tok\r\n", "program ok\r\n\\>"})
        EXPECT_NE(full.console.find(text), std::string::npos) << text << Escape(full.console);
    EXPECT_EQ(full.skipped, 0u);
    EXPECT_GT(skipped.skipped, full.instructions / 2);  // most of the command is polling

    EXPECT_EQ(skipped.instructions, full.instructions);
    EXPECT_EQ(skipped.ps, full.ps);
    EXPECT_EQ(Escape(skipped.console), Escape(full.console));
    EXPECT_TRUE(skipped.cycles == full.cycles) << "the write cycles differ";
    EXPECT_TRUE(skipped.flash == full.flash) << "the flash differs";
    // The chip ends each poll (its budget never runs out): none of them waits for the host.
    EXPECT_EQ(skipped.host_waits, 0u);
}

// A serial load waits about a byte time between bytes: each of those waits is skipped, the
// one after a received byte as well as the first (a loop whose last pass took a byte is not
// a failed candidate). Instruction counts, not time: they repeat.
TEST(FastForward, WaitsBetweenSerialBytesAreSkipped) {
    if (!korax_system::MissingImages().empty())
        GTEST_SKIP() << korax_system::MissingImages();
    emu::Machine m({}, emu::MakeCpu);
    ASSERT_TRUE(korax_system::BootToPrompt(m));
    m.board().uart(0).type("comload\r");
    ASSERT_TRUE(m.run_until(
        [&m] { return korax_system::Output(m).find("comload\r\n") != std::string::npos; },
        Ms(200)));
    // Before the first byte only the host can end the wait, within the loop's budget: its skips
    // say so (a front end that runs ahead of the wall clock holds back for them).
    ASSERT_TRUE(m.run_for(Ms(100)));
    EXPECT_GT(m.stats().host_waits, 0u);
    const uint64_t host_waits_before = m.stats().host_waits;
    const uint64_t run_before = m.instructions();
    const uint64_t skipped_before = m.stats().skipped_instructions;
    m.board().uart(0).type(std::string(2048, 'k'));
    // While bytes come, the next one is on its way: the board's own event ends each wait. (After
    // the last one the budget runs out again unless the host sends more.)
    const uint8_t* late_byte = m.board().sdram(kDownloadAddr + 2000, 1);
    ASSERT_TRUE(m.run_until([late_byte] { return *late_byte == 'k'; }, Ms(2000)));
    EXPECT_EQ(m.stats().host_waits, host_waits_before);
    ASSERT_TRUE(m.run_until(
        [&m] { return korax_system::Output(m).find("Received 0x800 bytes") != std::string::npos; },
        Ms(2000)))
        << Escape(korax_system::Output(m));
    const uint64_t run = m.instructions() - run_before;
    const uint64_t skipped = m.stats().skipped_instructions - skipped_before;
    EXPECT_GT(skipped, run * 9 / 10) << skipped << " of " << run;
}

// The prompt waits without a budget (a key may come at any time): nothing ends by the clock.
TEST(FastForward, ThePromptWaitsForNoDeadline) {
    if (!korax_system::MissingImages().empty())
        GTEST_SKIP() << korax_system::MissingImages();
    emu::Machine m({}, emu::MakeCpu);
    ASSERT_TRUE(korax_system::BootToPrompt(m));
    const uint64_t skipped_before = m.stats().skipped_instructions;
    ASSERT_TRUE(m.run_for(Ms(500)));
    EXPECT_GT(m.stats().skipped_instructions, skipped_before);
    EXPECT_EQ(m.stats().host_waits, 0u);
}

struct TimerOutcome {
    uint64_t instructions = 0;
    uint64_t ps = 0;
    uint64_t skipped = 0;
    uint64_t skips = 0;
    uint64_t underflows = 0;
    uint32_t count = 0;
    std::vector<uint32_t> log;
    std::string console;
};

// The timer program (see tests/guest/timer_polls.S) from the prompt, run for 80 ms.
TimerOutcome TimerPolls(bool skip) {
    constexpr uint32_t kBase = 0x0c470000;
    constexpr uint32_t kLog = 0x0c4ff000;
    const std::string dir = KORAX_GUEST_DIR;
    emu::MachineConfig config;
    config.skip_waiting_loops = skip;
    emu::Machine m(config, emu::MakeCpu);
    TimerOutcome run;
    const std::vector<uint8_t> code = korax_system::ReadBinary(dir + "/timer_polls.bin");
    if (code.empty() || !korax_system::BootToPrompt(m) || !m.load(kBase, code))
        return run;
    m.cpu().set_reg(emu::PC, kBase);
    const uint64_t instructions = m.instructions();
    const uint64_t skipped = m.stats().skipped_instructions;
    const uint64_t skips = m.stats().skips;
    m.run_for(Ms(80));
    m.board().sync();
    run.instructions = m.instructions() - instructions;
    run.ps = m.now_ps();
    run.skipped = m.stats().skipped_instructions - skipped;
    run.skips = m.stats().skips - skips;
    run.underflows = m.board().pwm_timers().underflows(0);
    run.count = m.board().pwm_timers().count(0);
    run.console = m.board().uart(0).output();
    const uint32_t n = korax_system::Word(m, kLog);
    for (uint32_t i = 1; i <= n && i < 16; ++i)
        run.log.push_back(korax_system::Word(m, kLog + 4 * i));
    return run;
}

// A running timer whose request is pending is no event for a loop that does not read its count:
// the delay loop and the final wait are skipped whole, not stopped at each step of the count
// (every other instruction here). The loop that polls TCNTO0 sees every step, each at the same
// pass as without skipping; the requests waited for in INTPND come at the same instruction.
TEST(FastForward, SameRunWithATimerRunningWithAndWithoutSkipping) {
    if (!korax_system::MissingImages().empty())
        GTEST_SKIP() << korax_system::MissingImages();
    const TimerOutcome full = TimerPolls(false);
    const TimerOutcome skipped = TimerPolls(true);
    ASSERT_EQ(full.log.size(), 8u) << "the program did not finish";
    EXPECT_EQ(full.log[0], 0u) << "no key held";
    EXPECT_EQ(full.log[5], 1u << 13) << "the request pending after the delay loop";
    EXPECT_GT(full.log[6], 40u * 100) << "passes of the TCNTO0 loop: about 500 a step";
    EXPECT_GT(full.underflows, 400u);
    EXPECT_EQ(full.skipped, 0u);

    EXPECT_EQ(skipped.log, full.log);
    EXPECT_EQ(skipped.instructions, full.instructions);
    EXPECT_EQ(skipped.ps, full.ps);
    EXPECT_EQ(skipped.underflows, full.underflows);
    EXPECT_EQ(skipped.count, full.count);
    EXPECT_EQ(skipped.console, full.console);
    // Nearly all of it is waiting, and it is skipped in few steps: the 40 steps of the count the
    // third loop waits for, the bytes of the report and a few for the rest; not one per step of
    // the timer (there are over a million).
    EXPECT_GT(skipped.skipped, full.instructions / 100 * 90);
    EXPECT_LT(skipped.skips, 400u);
}

}  // namespace
