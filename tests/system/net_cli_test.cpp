// korax-emu started as a user starts it: the console on a loopback TCP port, the user-mode
// network on a free loopback port. The emulator says on its own side (stderr) where a TFTP
// client should go; tftp-hpa puts a file there while "load" waits, and the board's own "md"
// shows it.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "emu_fixture.h"
#include "console_link.h"
#include "host_board.h"
#include "net_support.h"

namespace {

using korax_test::Escape;
using Clock = std::chrono::steady_clock;
using korax_system::FreePort;
using korax_test::ConsoleLink;

TEST(EmulatorCommandLine, SaysWhereToUploadAndTakesTheUpload) {
    const std::string missing = korax_system::MissingImages();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    if (!net_test::HaveProgram("tftp")) {
        GTEST_SKIP() << "tftp-hpa is not installed";
    }
    const uint16_t console_port = FreePort();
    net_test::Child emu({KORAX_EMU_EXE, "-bios", KORAX_BIOS_BIN, "-serial",
                         "tcp:127.0.0.1:" + std::to_string(console_port) + ",nowait", "-nic",
                         "user,hostfwd=udp:127.0.0.1:0-:69", "--no-board-log", "--time-limit",
                         "120000"});
    ASSERT_TRUE(emu.started());
    std::string said;
    const std::string tftp_port = net_system::UploadPort(emu, said);
    ASSERT_FALSE(tftp_port.empty()) << said;

    ConsoleLink console;
    ASSERT_TRUE(console.connect_to(console_port, 10));
    ASSERT_TRUE(console.read_until("\\>", 20)) << Escape(console.take());
    console.take();
    console.send("load\r");
    ASSERT_TRUE(console.read_until("Press ESC key to exit\r\n", 20)) << Escape(console.take());

    const auto file = net_test::MakeTestFile("cli.bin", 300, 3);
    net_test::Child put(
        {"tftp", "-m", "binary", "127.0.0.1", tftp_port, "-c", "put", file.path, "cli.bin"});
    ASSERT_TRUE(console.read_until("\\>", 30)) << Escape(console.take()) << put.output();
    EXPECT_EQ(Escape(console.take()),
              Escape(net_system::LoadTranscript("load", 0x0c008000, "cli.bin", 300)));
    const auto put_end = Clock::now() + std::chrono::seconds(10);
    while (!put.done() && Clock::now() < put_end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(put.exit_code(), 0) << put.output();

    console.send("md c008000\r");
    ASSERT_TRUE(console.read_until("\r\n\\>", 20));
    std::string dump = console.take();
    const std::string echo = "md c008000\r\n";
    ASSERT_EQ(dump.compare(0, echo.size(), echo), 0) << Escape(dump);
    dump = dump.substr(echo.size(), dump.size() - echo.size() - 2);
    std::vector<uint8_t> shown;
    ASSERT_TRUE(net_system::ParseDump(dump, 0x0c008000, shown)) << Escape(dump);
    ASSERT_GE(shown.size(), file.bytes.size());
    EXPECT_TRUE(std::equal(file.bytes.begin(), file.bytes.end(), shown.begin()));
    emu.stop();
}

}  // namespace
