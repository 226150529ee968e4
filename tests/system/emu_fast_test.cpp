// korax-emu --fast with a board that only waits (the idle prompt): it runs ahead in long steps,
// each one engine run with its loop skipped, stops exactly at the time limit, and two runs of
// the same command line count the same instructions. A wait that only the host can end in
// time (a serial load before its first byte) keeps to the wall clock.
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

}  // namespace
