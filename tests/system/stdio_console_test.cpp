// korax-emu's console on its own stdin/stdout, as the user's terminal program: the board's bytes
// reach a terminal unchanged (no CR added), the emulator's notes end in CR LF themselves, the
// terminal's keys become the keys of the board's line editor, and the board's GB2312 text is
// shown in the locale's charset. Transcripts are compared with the same session on the
// in-process board.
#include <fcntl.h>
#include <iconv.h>
#include <stdlib.h>
#include <termios.h>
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

using korax_system::ReadUntil;

// The boot up to the prompt, then what `keys` bring up to the next prompt, on the in-process
// board.
struct Session {
    std::string boot, reply;
};
Session BoardSession(const std::string& keys) {
    emu::Machine m({}, emu::MakeCpu);
    EXPECT_TRUE(korax_system::BootToPrompt(m));
    sim::Uart& uart = m.board().uart(0);
    Session s{korax_system::Output(m), ""};
    uart.type(keys);
    EXPECT_TRUE(m.run_until(
        [&] {
            return uart.output().find("\\>", s.boot.size()) != std::string::npos &&
                   korax_system::AtPrompt(m);
        },
        5 * sim::kPsPerSecond));
    s.reply = korax_system::Output(m).substr(s.boot.size());
    return s;
}

std::string Utf8FromGb2312(const std::string& text) {
    iconv_t cd = iconv_open("UTF-8", "GB2312");
    std::string in = text, out(text.size() * 3, '\0');
    char* from = in.data();
    char* to = out.data();
    size_t from_left = in.size(), to_left = out.size();
    EXPECT_NE(iconv(cd, &from, &from_left, &to, &to_left), static_cast<size_t>(-1));
    iconv_close(cd);
    out.resize(out.size() - to_left);
    return out;
}

// The emulator with its console on `in`/`out` and its notes on `err`, in locale `lc_all`.
pid_t StartOnStdio(const std::string& serial, const char* lc_all, int in, int out, int err) {
    setenv("LC_ALL", lc_all, 1);
    const pid_t pid = korax_system::Spawn({KORAX_EMU_EXE, "-bios", KORAX_BIOS_BIN, "-serial",
                                           serial, "--fast", "-nic", "none", "--no-board-log"},
                                          in, out, err);
    unsetenv("LC_ALL");
    return pid;
}

class StdioConsole : public testing::Test {
   protected:
    void SetUp() override {
        if (!korax_system::MissingImages().empty())
            GTEST_SKIP() << korax_system::MissingImages();
    }
};

// A pseudo terminal as the user's terminal: the emulator puts it into raw mode; the master
// side sees exactly what the terminal would show.
struct Terminal {
    int master = -1;
    std::string slave;
    Terminal() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        fcntl(master, F_SETFD, FD_CLOEXEC);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
            slave = ptsname(master);
    }
    ~Terminal() {
        if (master >= 0)
            close(master);
    }
};

TEST_F(StdioConsole, BoardBytesReachTheTerminalUnchangedAndNotesEndInCrLf) {
    const Session board = BoardSession("help\r");
    for (const char* serial : {"stdio,charset=raw", "stdio"}) {
        SCOPED_TRACE(serial);
        Terminal term;
        ASSERT_FALSE(term.slave.empty());
        const int tty = open(term.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(tty, 0);
        // The C locale has no characters beyond ASCII: the GB2312 bytes are shown as they are.
        const pid_t pid = StartOnStdio(serial, "C", tty, tty, tty);
        korax_system::Reaper reaper{pid};
        close(tty);
        std::string shown = ReadUntil(term.master, "\\>");
        // The notes before the terminal went raw (the terminal adds CR there) come first.
        const size_t boot = shown.find(board.boot.substr(0, 8));
        ASSERT_NE(boot, std::string::npos) << Escape(shown);
        for (size_t i = shown.find('\n'); i < boot; i = shown.find('\n', i + 1))
            EXPECT_EQ(shown.substr(i - 2, 2) != "\r\r" && shown[i - 1] == '\r', true)
                << Escape(shown.substr(0, boot));
        EXPECT_EQ(Escape(shown.substr(boot)), Escape(board.boot));
        ASSERT_EQ(write(term.master, "help\r", 5), 5);
        EXPECT_EQ(Escape(ReadUntil(term.master, "\\>")), Escape(board.reply));
        // Notes while the terminal is raw, on lines of their own: the statistics first end the
        // prompt's line and show the host time so far; the list then needs no new line.
        ASSERT_EQ(write(term.master, "\x01s", 2), 2);
        const std::string stats = ReadUntil(term.master, "flash reads through the chip ");
        const std::string stats_end = stats + ReadUntil(term.master, "\n");
        EXPECT_EQ(stats_end.rfind("\r\nkorax-emu: guest instructions ", 0), 0u)
            << Escape(stats_end);
        EXPECT_EQ(stats_end.substr(stats_end.size() - 2), "\r\n") << Escape(stats_end);
        size_t lines = 0;
        for (size_t at = 2; at < stats_end.size(); at = stats_end.find('\n', at) + 1, ++lines)
            EXPECT_EQ(stats_end.compare(at, 11, "korax-emu: "), 0) << Escape(stats_end.substr(at));
        EXPECT_EQ(lines, 4u) << Escape(stats_end);
        const size_t host = stats_end.find("host time ");
        ASSERT_NE(host, std::string::npos) << Escape(stats_end);
        EXPECT_GT(std::stod(stats_end.substr(host + 10)), 0.0) << Escape(stats_end);
        const size_t mips = stats_end.find(" MIPS");
        ASSERT_NE(mips, std::string::npos);
        EXPECT_GT(std::stod(stats_end.substr(stats_end.rfind(' ', mips - 1) + 1)), 0.0)
            << Escape(stats_end);
        ASSERT_EQ(write(term.master, "\x01?", 2), 2);
        const std::string note = ReadUntil(term.master, "\n");
        EXPECT_EQ(note.rfind("korax-emu: Ctrl-A x quit", 0), 0u) << Escape(note);
        EXPECT_EQ(note.substr(note.size() - 2), "\r\n") << Escape(note);
        EXPECT_NE(note[note.size() - 3], '\r') << Escape(note);
        // After the board's prompt again, the list too starts on a line of its own.
        ASSERT_EQ(write(term.master, "\r", 1), 1);
        EXPECT_NE(ReadUntil(term.master, "\\>").find("\\>"), std::string::npos);
        ASSERT_EQ(write(term.master, "\x01h", 2), 2);
        const std::string list = ReadUntil(term.master, "statistics\r\n");
        EXPECT_EQ(list.rfind("\r\nkorax-emu: Ctrl-A x quit", 0), 0u) << Escape(list);
        ASSERT_EQ(write(term.master, "\x01x", 2), 2);
        EXPECT_EQ(korax_system::Wait(pid), 0);
        reaper.pid = 0;
        // The terminal as it was.
        termios t{};
        const int again = open(term.slave.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(again, 0);
        ASSERT_EQ(tcgetattr(again, &t), 0);
        EXPECT_TRUE((t.c_lflag & ICANON) && (t.c_oflag & OPOST));
        close(again);
    }
}

// Keys as the terminal sends them, the bytes the board's editor gets (by default), and with
// keys=raw the terminal's bytes unchanged: the transcripts are the board's for those bytes.
TEST_F(StdioConsole, TerminalKeysAreTranslatedUnlessRaw) {
    const struct {
        const char* what;
        std::string typed;
        std::string board;
    } kCases[] = {
        {"Backspace", "x\x7fhelp\r", "x\x08help\r"},
        {"Home and End", "elp\x1b[1~h\x1bOF\r", "elp\x1b[Hh\x1b[K\r"},
        {"Home and End, other terminals", "elp\x1bOHh\x1b[4~\r", "elp\x1b[Hh\x1b[K\r"},
    };
    for (const auto& c : kCases) {
        for (const bool raw : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (raw ? ", keys=raw" : ""));
            const Session board = BoardSession(raw ? c.typed : c.board);
            int to_emu[2], from_emu[2];
            ASSERT_EQ(pipe2(to_emu, O_CLOEXEC), 0);
            ASSERT_EQ(pipe2(from_emu, O_CLOEXEC), 0);
            const pid_t pid = StartOnStdio(raw ? "stdio,keys=raw,charset=raw" : "stdio,charset=raw",
                                           "C", to_emu[0], from_emu[1], -1);
            korax_system::Reaper reaper{pid};
            close(to_emu[0]);
            close(from_emu[1]);
            EXPECT_EQ(Escape(ReadUntil(from_emu[0], "\\>")), Escape(board.boot));
            ASSERT_EQ(write(to_emu[1], c.typed.data(), c.typed.size()),
                      static_cast<ssize_t>(c.typed.size()));
            EXPECT_EQ(Escape(ReadUntil(from_emu[0], "\\>")), Escape(board.reply));
            close(to_emu[1]);  // end of input: the emulator ends
            EXPECT_EQ(korax_system::Wait(pid), 0);
            reaper.pid = 0;
            close(from_emu[0]);
        }
    }
}

// In a UTF-8 locale the banner's GB2312 lines are shown in UTF-8; charset=raw shows the bytes.
TEST_F(StdioConsole, BoardTextIsShownInTheLocalesCharsetUnlessRaw) {
    const Session board = BoardSession("\r");
    ASSERT_NE(board.boot.find("\xa1\xef"), std::string::npos) << "the banner has GB2312 text";
    for (const bool raw : {false, true}) {
        int from_emu[2], to_emu[2];
        ASSERT_EQ(pipe2(to_emu, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(from_emu, O_CLOEXEC), 0);
        const pid_t pid = StartOnStdio(raw ? "stdio,charset=raw" : "stdio", "C.UTF-8", to_emu[0],
                                       from_emu[1], -1);
        korax_system::Reaper reaper{pid};
        close(to_emu[0]);
        close(from_emu[1]);
        const std::string shown = ReadUntil(from_emu[0], "\\>");
        EXPECT_EQ(Escape(shown), Escape(raw ? board.boot : Utf8FromGb2312(board.boot)))
            << (raw ? "raw" : "converted");
        close(to_emu[1]);
        EXPECT_EQ(korax_system::Wait(pid), 0);
        reaper.pid = 0;
        close(from_emu[0]);
    }
}

}  // namespace
