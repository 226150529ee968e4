// Raw mode on a pseudo terminal while the object lives, the terminal as it was afterwards.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include "hostlib/raw_terminal.h"

namespace hostlib {
namespace {

// Owns both ends of a pseudo terminal; RawTerminal works on the slave, so mode() reads the
// settings there.
struct Pty {
    Pty() { EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
    ~Pty() {
        close(slave);
        close(master);
    }
    termios mode() const {
        termios t{};
        EXPECT_EQ(tcgetattr(slave, &t), 0);
        return t;
    }
    int master = -1, slave = -1;
};

// Line editing, echo and signal keys all on; without this start, finding them off later would
// prove nothing.
bool Cooked(const termios& t) {
    return (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_lflag & ISIG);
}

TEST(RawTerminal, RawWhileItLivesThenAsBefore) {
    const struct {
        RawTerminal::Output output;
        bool crlf;
    } kCases[] = {{RawTerminal::Output::AsIs, false}, {RawTerminal::Output::NewlineToCrLf, true}};
    for (const auto& c : kCases) {
        Pty pty;
        const termios before = pty.mode();
        ASSERT_TRUE(Cooked(before));
        {
            // The inner scope runs the destructor before the settings are read again, while pty
            // still holds the slave open.
            RawTerminal raw(pty.slave, c.output);
            EXPECT_TRUE(raw.raw());
            const termios t = pty.mode();
            EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
            // ONLCR takes effect only with OPOST, so LF becomes CR LF only when both are set.
            EXPECT_EQ((t.c_oflag & OPOST) && (t.c_oflag & ONLCR), c.crlf);
        }
        const termios after = pty.mode();
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
    }
}

TEST(RawTerminal, LeavesWhatIsNoTerminalAlone) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    {
        // isatty fails on a pipe, so the constructor returns early and raw() stays false.
        RawTerminal raw(fds[0]);
        EXPECT_FALSE(raw.raw());
    }
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
}  // namespace hostlib
