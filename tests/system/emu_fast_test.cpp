// korax-emu --fast with a board that only waits (the idle prompt): it runs ahead in long steps,
// each one engine run with its loop skipped, stops exactly at the time limit, and two runs of
// the same command line count the same instructions.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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

}  // namespace
