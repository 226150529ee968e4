// The example application (examples/ticker) on the emulated board as a user runs it: put into
// SDRAM with netrun from a host TFTP client, or started with run; a key on the console stops it
// early. Either way it hands the board back to the monitor's prompt.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "emu_fixture.h"
#include "host_board.h"
#include "net_support.h"

namespace {

using korax_test::Escape;
using net_system::NetBoard;
using net_test::Client;

// The ticker's whole run, and the monitor's prompt after it.
const std::string kRun =
    "\r\nticker: timer 0 at 100 Hz, any key stops\r\n"
    "tick 1\r\ntick 2\r\ntick 3\r\ntick 4\r\ntick 5\r\n"
    "ticker: done after 500 ticks\r\n";
const std::string kTicks = kRun + "\\>";

const std::vector<uint8_t>& Example() {
    static const std::vector<uint8_t> image = korax_system::ReadBinary(KORAX_EXAMPLE_BIN);
    return image;
}

TEST(Example, NetrunLoadsTheTickerAndItReturnsToThePrompt) {
    if (Example().empty())
        GTEST_SKIP() << "no example application at " << KORAX_EXAMPLE_BIN;
    if (!net_test::HaveProgram(net_test::PutCommand(Client::kTftpHpa, 1, "f", "f")[0]))
        GTEST_SKIP() << "tftp-hpa is not installed";
    NetBoard b("user,hostfwd=udp:127.0.0.1:0-:69");
    if (!b.ready())
        GTEST_SKIP() << b.error();
    ASSERT_TRUE(b.type_until("netrun\r", "Press ESC key to exit\r\n\r\n"));
    b.take_output();
    net_test::Child put(
        net_test::PutCommand(Client::kTftpHpa, b.tftp_port(), KORAX_EXAMPLE_BIN, "ticker"));
    // The put, then the ticker's five seconds up to the prompt (in guest time: slow hosts and
    // the sanitizers take longer than the run's host-time limit).
    if (!b.run_with(put, 120)) {
        ASSERT_TRUE(korax_system::RunToPrompt(b.machine(), 10 * sim::kPsPerSecond));
    }
    EXPECT_EQ(put.exit_code(), 0) << put.output();
    EXPECT_EQ(
        Escape(b.take_output()),
        Escape("Begin to receive filename: ticker, transtype: octet.\r\n"
               "TFTP transfer finished, and receive " +
               net_system::Hex(Example().size()) +
               " bytes.\r\nNow run the received codes from address 0xc008000!\r\n\r\n" + kTicks));
    // The board as the monitor had it: nothing unmasked, the timer stopped.
    sim::Board& board = b.machine().board();
    EXPECT_EQ(board.interrupts().mask(), 0x07ffffffu);
    EXPECT_FALSE(board.pwm_timers().running(0));
    EXPECT_EQ(board.pwm_timers().underflows(0), 500u);
}

TEST(Example, AKeyStopsTheTickerEarly) {
    if (!korax_system::MissingImages().empty())
        GTEST_SKIP() << korax_system::MissingImages();
    if (Example().empty())
        GTEST_SKIP() << "no example application at " << KORAX_EXAMPLE_BIN;
    emu::Machine m({}, emu::MakeCpu);
    ASSERT_TRUE(korax_system::BootToPrompt(m));
    ASSERT_TRUE(m.load(0x0c008000, Example()));
    sim::Uart& console = m.board().uart(0);
    console.clear_output();
    console.type("run\ry");
    ASSERT_TRUE(
        m.run_until([&] { return console.output().find("tick 2\r\n") != std::string::npos; },
                    3 * sim::kPsPerSecond));
    console.type("q");
    ASSERT_TRUE(korax_system::RunToPrompt(m, sim::kPsPerSecond));
    const std::string out = console.output();
    const std::string head =
        "\r\nticker: timer 0 at 100 Hz, any key stops\r\ntick 1\r\ntick 2\r\n"
        "key: stop\r\nticker: done after 2";
    const size_t at = out.find("\r\nticker:");
    ASSERT_NE(at, std::string::npos) << Escape(out);
    EXPECT_EQ(Escape(out.substr(at, head.size())), Escape(head));
    EXPECT_EQ(out.substr(out.size() - 10), " ticks\r\n\\>");
    EXPECT_EQ(m.board().interrupts().mask(), 0x07ffffffu);
}

// The example built with debug information is byte for byte the example built without.
TEST(Example, DebugInformationLeavesTheImageAsItIs) {
    if (Example().empty())
        GTEST_SKIP() << "no example application at " << KORAX_EXAMPLE_BIN;
    const std::vector<uint8_t> plain = korax_system::ReadBinary(KORAX_EXAMPLE_PLAIN_BIN);
    ASSERT_FALSE(plain.empty()) << KORAX_EXAMPLE_PLAIN_BIN;
    EXPECT_TRUE(plain == Example());
    const std::vector<uint8_t> elf = korax_system::ReadBinary(KORAX_EXAMPLE_ELF);
    const std::string text(elf.begin(), elf.end());
    EXPECT_NE(text.find(".debug_info"), std::string::npos);
    EXPECT_NE(text.find(".debug_line"), std::string::npos);
}

// The same image programmed into the flash at 0 (prog at 0 applies the reset redirection, as
// appprog does) on a board with its resident monitor copy: boot starts it, and after a power
// cycle a board key at the prompt does; each run ends back in the monitor.
TEST(Example, FlashedTheTickerStartsWithBootOrABoardKey) {
    if (!korax_system::MissingImages().empty())
        GTEST_SKIP() << korax_system::MissingImages();
    if (Example().empty())
        GTEST_SKIP() << "no example application at " << KORAX_EXAMPLE_BIN;
    constexpr uint32_t kResident = 0x1f0000, kBackup = 0xf000;
    std::vector<uint8_t> flash(sim::NorFlash::kSize, 0xff);
    const std::vector<uint8_t>& bios = korax_system::BiosImage();
    std::copy(bios.begin(), bios.end(), flash.begin());
    std::copy(flash.begin(), flash.begin() + kBackup, flash.begin() + kResident);
    emu::Machine m({}, emu::MakeCpu);
    ASSERT_TRUE(m.load(0, flash));
    m.power_on();
    ASSERT_TRUE(korax_system::RunToPrompt(m));
    ASSERT_TRUE(m.load(0x0c008000, Example()));
    korax_system::TakeOutput(m);
    char prog[64];
    std::snprintf(prog, sizeof prog, "prog 0 c008000 %zx\ry", Example().size());
    const std::string programmed = korax_system::Keys(m, prog);
    EXPECT_NE(programmed.find("program ok"), std::string::npos) << Escape(programmed);
    EXPECT_EQ(korax_system::Word(m, 0), 0xea07bffeu) << "the reset redirection";
    // boot: the ticker from the flash, then boot's question again without its text ("n").
    sim::Uart& console = m.board().uart(0);
    console.type("boot\ry");
    ASSERT_TRUE(m.run_until([&] { return console.output().find("ticks\r\n") != std::string::npos; },
                            10 * sim::kPsPerSecond))
        << Escape(console.output());
    std::string booted = korax_system::TakeOutput(m);
    booted += korax_system::Keys(m, "n");
    EXPECT_EQ(Escape(booted),
              Escape("boot\r\nboot from flash, are you sure? [y/n]y\r\n" + kRun + "n\r\n\\>"));
    // A board key at the prompt after a power cycle.
    m.power_on();
    ASSERT_TRUE(korax_system::RunToPrompt(m));
    korax_system::TakeOutput(m);
    m.board().ports().set_key(1, true);
    m.run_for(100 * sim::kPsPerMs);
    m.board().ports().set_key(1, false);
    ASSERT_TRUE(m.run_until([&] { return console.output().find("ticks\r\n") != std::string::npos; },
                            10 * sim::kPsPerSecond))
        << Escape(console.output());
    EXPECT_EQ(Escape(korax_system::TakeOutput(m)), Escape("boot from flash...\r\n" + kRun));
    EXPECT_EQ(Escape(korax_system::Keys(m, "\r")), Escape("\r\n\\>")) << "the shell goes on";
    EXPECT_EQ(m.stats().exceptions, 0u);
}

}  // namespace
