// The board's UARTs as korax-emu and its users see them: UART 1 on a second -serial, the log of
// accesses the board does not model, and the monitor's serial download keeping up with bytes
// that arrive at the line's own rate.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "cli_support.h"
#include "emu_fixture.h"
#include "host_board.h"

namespace {

using korax_test::Escape;

const std::string kGuestDir = KORAX_GUEST_DIR;

// UART 1 on the second -serial. The guest echoes slower than the line: a word written in one
// piece comes back whole by default (each byte waits for the read of the one before), and
// with rx=wire it arrives back to back and overruns the guest.
TEST(EmuUarts, SecondSerialIsUart1) {
    if (!korax_system::MissingImages().empty())
        GTEST_SKIP() << korax_system::MissingImages();
    for (const char* mode : {"", ",rx=paced", ",rx=wire"}) {
        SCOPED_TRACE(mode);
        const bool wire = std::string(mode) == ",rx=wire";
        const uint16_t port = korax_system::FreePort();
        const pid_t pid =
            korax_system::Spawn({KORAX_EMU_EXE, "-bios", KORAX_BIOS_BIN, "-serial", "none",
                                 "-serial", "tcp:127.0.0.1:" + std::to_string(port) + mode,
                                 "--image", kGuestDir + "/uart1_echo.bin@0x0c460000", "--start",
                                 "0x0c460000", "--fast", "-nic", "none", "--no-board-log"});
        korax_system::Reaper reaper{pid};
        const int fd = korax_system::Connect(port);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(Escape(korax_system::ReadUntil(fd, "uart1\r\n")), Escape("uart1\r\n"));
        ASSERT_TRUE(korax_system::TypeKeys(fd, "ping"));
        EXPECT_EQ(korax_system::ReadUntil(fd, "ping"), "ping");
        const std::string word = "0123456789abcdef";
        ASSERT_EQ(write(fd, word.data(), word.size()), static_cast<ssize_t>(word.size()));
        const std::string back = korax_system::ReadUntil(fd, word, wire ? 2 : 10);
        if (wire) {
            EXPECT_LT(back.size(), word.size()) << back;
            EXPECT_FALSE(back.empty());
        } else {
            EXPECT_EQ(back, word);
        }
        close(fd);
        EXPECT_EQ(korax_system::Finish(pid), 0);
        reaper.pid = 0;
    }
}

TEST(EmuUarts, OptionsRefuseAThirdSerialAndTwoOnStdio) {
    const std::vector<std::vector<std::string>> bad = {
        {"-serial", "none", "-serial", "none", "-serial", "none"},
        {"-serial", "stdio", "-serial", "stdio"},
    };
    for (const auto& args : bad) {
        std::vector<std::string> cmd = {KORAX_EMU_EXE};
        cmd.insert(cmd.end(), args.begin(), args.end());
        int err[2];
        ASSERT_EQ(pipe(err), 0);
        const pid_t pid = korax_system::Spawn(cmd, -1, -1, err[1]);
        close(err[1]);
        const std::string message = korax_system::ReadUntil(err[0], "\n", 5);
        close(err[0]);
        EXPECT_EQ(korax_system::Wait(pid), 2) << message;
        EXPECT_NE(message.find("serial"), std::string::npos) << message;
    }
}

// The monitor's boot writes registers the board does not model: each is reported once on
// stderr, and --stats counts what was reported.
TEST(EmuUarts, LogUnimpReportsEachRegisterOnceAndStatsCountThem) {
    if (!korax_system::MissingImages().empty())
        GTEST_SKIP() << korax_system::MissingImages();
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    const pid_t pid =
        korax_system::Spawn({KORAX_EMU_EXE, "-bios", KORAX_BIOS_BIN, "-serial", "none", "-nic",
                             "none", "--fast", "--time-limit", "3000", "--log-unimp", "--stats"},
                            -1, -1, err[1]);
    close(err[1]);
    korax_system::Reaper reaper{pid};
    const std::string log = korax_system::ReadUntil(err[0], "\x04", 30);  // to the end
    close(err[0]);
    EXPECT_EQ(korax_system::Wait(pid), 0);
    reaper.pid = 0;
    // Port E has nine pins: the monitor's 0x357 sets a bit it does not have.
    const std::string pdate =
        "sim: ports: write to read-only bits of PDATE at 0x01d2002c (value 0x357)\r\n";
    const size_t first = log.find(pdate);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(pdate, first + 1), std::string::npos) << "reported once";
    size_t reported = 0;
    for (size_t at = log.find("sim: "); at != std::string::npos; at = log.find("sim: ", at + 1))
        ++reported;
    const std::string stats = "korax-emu: unmodelled accesses ";
    const size_t s = log.find(stats);
    ASSERT_NE(s, std::string::npos) << log;
    const std::string tail = log.substr(s + stats.size());
    unsigned long accesses = 0, registers = 0;
    ASSERT_EQ(std::sscanf(tail.c_str(), "%lu, at %lu registers", &accesses, &registers), 2);
    EXPECT_EQ(registers, reported);
    EXPECT_GE(accesses, registers);
}

// comload on bytes sent back to back at 115200 baud: the line never waits for the reader, the
// monitor reads each byte before the next completes, and the download ends one pause (about
// 12 ms) after the last byte.
TEST(EmuUarts, SerialDownloadKeepsUpWithTheLine) {
    if (!korax_system::MissingImages().empty())
        GTEST_SKIP() << korax_system::MissingImages();
    emu::Machine m({}, emu::MakeCpu);
    ASSERT_TRUE(korax_system::BootToPrompt(m));
    sim::Uart& uart = m.board().uart(0);
    uart.type("comload\r");
    ASSERT_TRUE(m.run_until([&] { return uart.output().find("comload\r\n") != std::string::npos; },
                            sim::kPsPerSecond));
    std::string data(16384, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + (i >> 8));
    const uint64_t sent_at = m.now_ps();
    uart.send(data);
    const std::string done = "Received 0x4000 bytes from serial port.\r\n";
    ASSERT_TRUE(m.run_until([&] { return uart.output().find(done) != std::string::npos; },
                            5 * sim::kPsPerSecond))
        << Escape(
               uart.output().substr(uart.output().size() > 200 ? uart.output().size() - 200 : 0));
    // When the report's first byte went out: the download's end pause after the last byte.
    const size_t report = uart.output().rfind(done);
    const uint64_t took = uart.output_times()[report] - sent_at;
    const uint64_t line = data.size() * uart.char_time_ps();
    EXPECT_EQ(uart.overruns(), 0u);
    EXPECT_GE(took, line);
    EXPECT_LT(took, line + 15 * sim::kPsPerMs) << "line " << line << " ps, took " << took;
    const uint8_t* stored = m.board().sdram(0x0c008000, static_cast<uint32_t>(data.size()));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored), data.size()), data);
}

}  // namespace
