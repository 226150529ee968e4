// korax-emu --fast with a board that only waits (the idle prompt): it runs ahead in long steps,
// each one engine run with its loop skipped, stops exactly at the time limit, and two runs of
// the same command line count the same instructions. A wait that only the host can end in
// time (a serial load before its first byte) keeps to the wall clock. Paced or --fast, with
// waiting loops skipped or not, the same inputs give the same run to the instruction; paced with
// a debugger attached, guest time keeps to the wall clock.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli_support.h"
#include "emu_fixture.h"

namespace {

struct Stats {
    unsigned long long instructions = 0;
    double guest_s = 0;
    unsigned long long skips = 0;
    std::string text;
};

// One run to its time limit, console and network off, and the figures of its --stats.
Stats RunFor(unsigned limit_ms) {
    Stats s;
    int err[2];
    if (pipe(err) != 0)
        return s;
    const pid_t pid =
        korax_system::Spawn({KORAX_EMU_EXE, "-bios", KORAX_BIOS_BIN, "-serial", "none", "-nic",
                             "none", "--fast", "--time-limit", std::to_string(limit_ms), "--stats"},
                            -1, -1, err[1]);
    close(err[1]);
    korax_system::Reaper reaper{pid};
    s.text = korax_system::ReadUntil(err[0], "\x04", 30);  // to the end
    close(err[0]);
    EXPECT_EQ(korax_system::Wait(pid), 0) << s.text;
    reaper.pid = 0;
    const size_t at = s.text.find("guest instructions ");
    const size_t skipped = s.text.find("waiting loops skipped ");
    if (at == std::string::npos || skipped == std::string::npos ||
        std::sscanf(s.text.c_str() + at, "guest instructions %llu, guest time %lf s",
                    &s.instructions, &s.guest_s) != 2 ||
        std::sscanf(s.text.c_str() + skipped, "waiting loops skipped %llu times", &s.skips) != 1)
        ADD_FAILURE() << "no statistics: " << s.text;
    return s;
}

TEST(EmuFast, IdlePromptRunsAheadInLongStepsToTheExactLimit) {
    if (!korax_system::MissingImages().empty())
        GTEST_SKIP() << korax_system::MissingImages();
    const Stats short_run = RunFor(2500);
    const Stats long_run = RunFor(10000);
    const Stats again = RunFor(10000);
    EXPECT_DOUBLE_EQ(short_run.guest_s, 2.5) << short_run.text;
    EXPECT_DOUBLE_EQ(long_run.guest_s, 10.0) << long_run.text;
    EXPECT_EQ(again.instructions, long_run.instructions) << "nothing but guest time decides";
    EXPECT_EQ(again.skips, long_run.skips);
    // 7.5 s at the prompt: with a step of a millisecond that would be two skips per millisecond;
    // the long steps take one or two per step of up to 16 ms.
    EXPECT_LT(long_run.skips - short_run.skips, 750u) << long_run.text;
}

// The serial receive loop gives up after its poll budget, about two seconds of the board's
// time. With --fast the host could count that out in milliseconds, before a sender that
// starts after the echo of the command has sent anything; it is paced instead. Without a
// network backend the wait sleeps as well (nothing else would wake it).
TEST(EmuFast, SerialLoadWaitsInRealTimeForItsSender) {
    if (!korax_system::MissingImages().empty())
        GTEST_SKIP() << korax_system::MissingImages();
    const std::vector<std::string> networks[] = {{"-nic", "none"}, {}};
    for (const auto& network : networks) {
        SCOPED_TRACE(network.empty() ? "user network" : "no network");
        const uint16_t port = korax_system::FreePort();
        std::vector<std::string> args = {KORAX_EMU_EXE,  "-bios",
                                         KORAX_BIOS_BIN, "--fast",
                                         "-serial",      "tcp:127.0.0.1:" + std::to_string(port)};
        args.insert(args.end(), network.begin(), network.end());
        korax_system::Reaper emu{korax_system::Spawn(args)};
        const int fd = korax_system::Connect(port);
        ASSERT_GE(fd, 0);
        ASSERT_NE(korax_system::ReadUntil(fd, "\\>", 20).find("\\>"), std::string::npos);
        korax_system::TypeEchoed(fd, "comload\r");
        ASSERT_NE(korax_system::ReadUntil(fd, "\r\n").find("\r\n"), std::string::npos);
        usleep(300 * 1000);  // a sender that takes its time to start
        std::string data(4096, '\0');
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
        ASSERT_EQ(send(fd, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
        EXPECT_EQ(korax_system::ReadUntil(fd, "\\>", 20),
                  "Received 0x1000 bytes from serial port.\r\n\\>");
        close(fd);
    }
}

struct Outcome {
    std::string console;
    unsigned long long instructions = 0;
    double guest_s = 0;
    double host_s = 0;
    std::string log;
};

// One run to its time limit with `extra` options: what the console showed and the statistics.
Outcome RunToLimit(const std::vector<std::string>& extra) {
    Outcome o;
    std::vector<std::string> args = {KORAX_EMU_EXE, "-bios",          KORAX_BIOS_BIN, "-nic",
                                     "none",        "--no-board-log", "--stats"};
    args.insert(args.end(), extra.begin(), extra.end());
    const korax_system::Finished run = korax_system::RunToEnd(args);
    o.console = run.out;
    o.log = run.err;
    EXPECT_EQ(run.status, 0) << o.log;
    const size_t at = o.log.find("guest instructions ");
    if (at == std::string::npos ||
        std::sscanf(o.log.c_str() + at, "guest instructions %llu, guest time %lf s, host time %lf",
                    &o.instructions, &o.guest_s, &o.host_s) != 3)
        ADD_FAILURE() << "no statistics: " << o.log;
    return o;
}

// A program started from power-on counts the passes of its poll of board key 1, held for 700 ms
// from power-on, then waits in three ways while a timer runs (see tests/guest/timer_polls.S) and
// prints what it saw; the run ends at its time limit. The key is let go and the run ends at the
// same instruction whether the board is paced or not and whether its waiting loops are skipped:
// the same report, the same count of instructions.
TEST(EmuFast, PacedAndFastRunsAreTheSameToTheInstruction) {
    if (!korax_system::MissingImages().empty())
        GTEST_SKIP() << korax_system::MissingImages();
    const std::string program = std::string(KORAX_GUEST_DIR) + "/timer_polls.bin";
    const std::vector<std::string> inputs = {
        "-serial",     "stdio", "--image", program + "@0x0c470000",    "--start",      "0x0c470000",
        "--hold-keys", "1:700", "-rtc",    "base=2026-06-01T12:00:00", "--time-limit", "1100"};
    const std::vector<std::string> modes[] = {
        {"--fast"}, {"--fast", "--no-idle-skip"}, {}, {"--no-idle-skip"}};
    std::vector<Outcome> runs;
    for (const auto& mode : modes) {
        std::vector<std::string> args = inputs;
        args.insert(args.end(), mode.begin(), mode.end());
        runs.push_back(RunToLimit(args));
    }
    const Outcome& first = runs.front();
    // Eight lines of eight hex digits; the first is the passes while the key was down: 700 ms at
    // the reset clock's 51.2 MHz, two cycles an instruction, four instructions a pass.
    ASSERT_EQ(first.console.size(), 8u * 10) << first.console;
    const unsigned long passes = std::stoul(first.console.substr(0, 8), nullptr, 16);
    EXPECT_GT(passes, 4400000u);
    EXPECT_LT(passes, 4500000u);
    EXPECT_DOUBLE_EQ(first.guest_s, 1.1);
    for (size_t i = 1; i < runs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(runs[i].console, first.console);
        EXPECT_EQ(runs[i].instructions, first.instructions);
    }
}

// Attached and let run, a debugger does not change the pace: the board's clock follows the wall
// clock (a loaded host only makes it fall behind, never run ahead).
TEST(EmuFast, PacedBoardWithADebuggerAttachedKeepsToTheWallClock) {
    if (!korax_system::MissingImages().empty())
        GTEST_SKIP() << korax_system::MissingImages();
    int err[2];
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    const pid_t pid = korax_system::Spawn(
        {KORAX_EMU_EXE, "-bios", KORAX_BIOS_BIN, "-serial", "none", "-nic", "none",
         "--no-board-log", "-gdb", "tcp::0", "--time-limit", "1500", "--stats"},
        -1, -1, err[1]);
    close(err[1]);
    korax_system::Reaper reaper{pid};
    std::string log = korax_system::ReadUntil(err[0], "gdb on 127.0.0.1:");
    const size_t at = log.find("gdb on 127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << log;
    if (log.find('\n', at) == std::string::npos)
        log += korax_system::ReadUntil(err[0], "\n");
    const int fd = korax_system::Connect(static_cast<uint16_t>(std::stoi(log.substr(at + 17))));
    ASSERT_GE(fd, 0);
    const std::string go = "$c#63";
    ASSERT_EQ(write(fd, go.data(), go.size()), static_cast<ssize_t>(go.size()));
    log += korax_system::ReadUntil(err[0], "\x04", 30);
    close(err[0]);
    close(fd);
    EXPECT_EQ(korax_system::Wait(pid), 0) << log;
    reaper.pid = 0;
    double guest_s = 0, host_s = 0;
    const size_t stats = log.find("guest time ");
    ASSERT_NE(stats, std::string::npos) << log;
    ASSERT_EQ(
        std::sscanf(log.c_str() + stats, "guest time %lf s, host time %lf", &guest_s, &host_s), 2)
        << log;
    EXPECT_DOUBLE_EQ(guest_s, 1.5);
    // Boot runs before the debugger attaches; from then on the host time is at least the guest's.
    EXPECT_GT(host_s, 1.3) << log;
}

}  // namespace
