// The board's keys worked from the host: presses of a given length, keys held through a reset,
// two keys at once, keys held from power-on (--hold-keys) and Ctrl-A K on the terminal. The
// monitor waits at its prompt for a pressed key to come up again, then says "boot from
// flash...".
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "cli_support.h"
#include "frontend/board_keys.h"
#include "options/options.h"
#include "emu_fixture.h"

namespace {

constexpr uint64_t kMs = sim::kPsPerMs;
const std::string kBoot = "boot from flash...\r\n";

// What the monitor says when a key came up: the boot line, its word on the flash, the prompt.
void ExpectKeyTaken(const std::string& reply) {
    EXPECT_EQ(reply.rfind(kBoot, 0), 0u) << reply;
    EXPECT_EQ(reply.find("\\>"), reply.size() - 2) << reply;
}

TEST(BoardKeys, PressesHoldsAndReleases) {
    sim::Board board;
    emu::BoardKeys keys(board.ports());
    auto downs = [&] {
        std::string s;
        for (int k = 1; k <= 4; ++k) s += board.ports().key_pressed(k) ? char('0' + k) : '.';
        return s;
    };
    keys.press(1, 0, 200 * kMs);
    keys.hold(3);
    EXPECT_EQ(downs(), "1.3.");
    keys.update(199 * kMs);
    EXPECT_EQ(downs(), "1.3.");
    keys.update(200 * kMs);
    EXPECT_EQ(downs(), "..3.") << "the press is over, the hold is not";
    keys.update(3600000 * kMs);
    EXPECT_EQ(downs(), "..3.");
    EXPECT_TRUE(keys.toggle(4));
    EXPECT_FALSE(keys.toggle(3));
    EXPECT_EQ(downs(), "...4");
    keys.press(4, 0, 10 * kMs);  // a press of a held key ends it after its time
    keys.update(10 * kMs);
    EXPECT_EQ(downs(), "....");
    keys.hold(0);
    keys.hold(5);
    EXPECT_FALSE(keys.toggle(9));
    EXPECT_EQ(downs(), "....") << "no such keys";
    keys.hold(2);
    board.power_on_reset();
    EXPECT_EQ(downs(), ".2..") << "a held key stays down through a power cycle";
}

class HeldKeys : public testing::Test {
   protected:
    void SetUp() override {
        if (!korax_system::MissingImages().empty())
            GTEST_SKIP() << korax_system::MissingImages();
        m_.load(0, korax_system::BiosImage());
        m_.power_on();
    }
    // Runs `ps` of guest time with the keys kept up to date; the output since the last call.
    std::string Run(uint64_t ps) {
        const uint64_t end = m_.now_ps() + ps;
        while (m_.now_ps() < end) {
            keys_.update(m_.now_ps());
            m_.run_for(kMs);
        }
        const std::string out = korax_system::Output(m_);
        const std::string fresh = out.substr(seen_);
        seen_ = out.size();
        return fresh;
    }
    emu::Machine m_{{}, emu::MakeCpu};
    emu::BoardKeys keys_{m_.board().ports()};
    size_t seen_ = 0;
};

TEST_F(HeldKeys, AKeyHeldThroughAResetIsTakenWhenItComesUp) {
    ASSERT_TRUE(korax_system::RunToPrompt(m_));
    Run(0);
    keys_.hold(2);
    m_.warm_reset();
    const std::string held = Run(3000 * kMs);
    EXPECT_NE(held.find("\\>"), std::string::npos) << "the monitor started again";
    EXPECT_EQ(held.find(kBoot), std::string::npos) << "and waits while the key is down";
    keys_.release(2);
    ExpectKeyTaken(Run(100 * kMs));
}

TEST_F(HeldKeys, TwoKeysAtOnceWaitForTheLastToComeUp) {
    ASSERT_TRUE(korax_system::RunToPrompt(m_));
    Run(0);
    keys_.hold(1);
    keys_.hold(3);
    EXPECT_EQ(Run(1000 * kMs), "");
    keys_.release(1);
    EXPECT_EQ(Run(1000 * kMs), "") << "key 3 still down";
    keys_.release(3);
    ExpectKeyTaken(Run(100 * kMs));
}

// --hold-keys on the command line gives the transcript of the same press on the board.
TEST_F(HeldKeys, HeldFromPowerOnOnTheCommandLine) {
    keys_.press(2, m_.now_ps(), 1500 * kMs);
    const std::string board = Run(2500 * kMs);
    const size_t taken = board.find("\\>" + kBoot);
    ASSERT_NE(taken, std::string::npos) << board;
    const size_t again = board.find("\\>", taken + 2);
    ASSERT_NE(again, std::string::npos) << board;

    int from_emu[2];
    ASSERT_EQ(pipe2(from_emu, O_CLOEXEC), 0);
    const int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = korax_system::Spawn(
        {KORAX_EMU_EXE, "-bios", KORAX_BIOS_BIN, "-serial", "stdio,charset=raw", "--fast", "-nic",
         "none", "--no-board-log", "--hold-keys", "2:1500", "--time-limit", "2500"},
        null_in, from_emu[1], -1);
    close(from_emu[1]);
    close(null_in);
    korax_system::Reaper reaper{pid};
    std::string shown = korax_system::ReadUntil(from_emu[0], kBoot);
    shown += korax_system::ReadUntil(from_emu[0], "\\>");
    EXPECT_EQ(shown, board.substr(0, again + 2));
    EXPECT_EQ(korax_system::Wait(pid), 0);
    reaper.pid = 0;
    close(from_emu[0]);
}

// Ctrl-A K2 holds key 2 (said on stderr), the board waits; Ctrl-A K2 again lets it go.
TEST_F(HeldKeys, CtrlAKOnTheTerminalHoldsAndLetsGo) {
    int to_emu[2], from_emu[2], err[2];
    ASSERT_EQ(pipe2(to_emu, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(from_emu, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    const pid_t pid =
        korax_system::Spawn({KORAX_EMU_EXE, "-bios", KORAX_BIOS_BIN, "-serial", "stdio,charset=raw",
                             "--fast", "-nic", "none", "--no-board-log"},
                            to_emu[0], from_emu[1], err[1]);
    for (int fd : {to_emu[0], from_emu[1], err[1]}) close(fd);
    korax_system::Reaper reaper{pid};
    ASSERT_NE(korax_system::ReadUntil(from_emu[0], "\\>").find("\\>"), std::string::npos);
    ASSERT_EQ(write(to_emu[1], "\x01K2", 3), 3);
    const std::string held = korax_system::ReadUntil(err[0], "held\r\n");
    EXPECT_NE(held.find("korax-emu: board key 2 held\r\n"), std::string::npos) << held;
    EXPECT_EQ(korax_system::ReadUntil(from_emu[0], kBoot, 1), "") << "nothing while it is down";
    ASSERT_EQ(write(to_emu[1], "\x01K2", 3), 3);
    const std::string released = korax_system::ReadUntil(err[0], "released\r\n");
    EXPECT_NE(released.find("korax-emu: board key 2 released\r\n"), std::string::npos) << released;
    std::string taken = korax_system::ReadUntil(from_emu[0], kBoot);
    ExpectKeyTaken(taken + korax_system::ReadUntil(from_emu[0], "\\>"));
    ASSERT_EQ(write(to_emu[1], "\x01x", 2), 2);
    EXPECT_EQ(korax_system::Wait(pid), 0);
    reaper.pid = 0;
    for (int fd : {to_emu[1], from_emu[0], err[0]}) close(fd);
}

TEST(BoardKeysOptions, HoldKeysOnTheCommandLine) {
    const struct {
        const char* value;
        bool ok;
        std::vector<int> keys;
        uint64_t ms;
    } kCases[] = {
        {"2", true, {2}, 0},       {"1,3:1500", true, {1, 3}, 1500},
        {"4:0x10", true, {4}, 16}, {"5", false, {}, 0},
        {"1,", false, {}, 0},      {"12", false, {}, 0},
        {":100", false, {}, 0},    {"1:0", false, {}, 0},
        {"1:soon", false, {}, 0},
    };
    for (const auto& c : kCases) {
        emu::Options o;
        std::string error;
        EXPECT_EQ(emu::ParseOptions({"--hold-keys", c.value}, o, error), c.ok) << c.value;
        if (c.ok) {
            EXPECT_EQ(o.hold_keys, c.keys) << c.value;
            EXPECT_EQ(o.hold_keys_ms, c.ms) << c.value;
        } else {
            EXPECT_NE(error.find("--hold-keys"), std::string::npos) << error;
        }
    }
}

}  // namespace
