// The TCP console: a client that stops reading never holds the board (what does not fit the
// output buffer is lost and counted), and a signal ends the emulator while it waits for its
// first client. The TCP and pty consoles' input: a line written in one piece arrives whole by
// default, at the line's rate as on the wire with rx=wire; comload keeps up in both modes.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/engine.h"
#include "cli_support.h"
#include "chardev/console.h"
#include "host_board.h"
#include "emu_fixture.h"
#include "emu_program.h"

namespace {

std::string Drain(int fd) {
    std::string got;
    char buf[4096];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

TEST(TcpConsole, ClientThatStopsReadingLosesTheOverflowAndNeverHoldsTheWriter) {
    const uint16_t port = korax_system::FreePort();
    std::string error;
    auto console = emu::OpenConsole("tcp:127.0.0.1:" + std::to_string(port) + ",nowait", error);
    ASSERT_TRUE(console) << error;
    const volatile sig_atomic_t quit = 0;
    ASSERT_TRUE(console->wait_for_client(quit)) << "nowait: no client needed";
    console->write('x');
    EXPECT_EQ(console->dropped(), 1u) << "no client: lost";

    const int client = socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const sockaddr_in a = korax_system::LoopbackAddress(port);
    ASSERT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    const int listening = console->input_fd();
    for (int i = 0; i < 1000 && console->input_fd() == listening; ++i) {
        console->read_input();  // accepts the client
        usleep(1000);
    }
    ASSERT_NE(console->input_fd(), listening);
    // Far more than the buffer and the sockets hold, with nobody reading.
    const uint64_t lost_before = console->dropped();
    constexpr uint32_t kBytes = 4 * 1024 * 1024;
    std::string sent;
    for (uint32_t i = 0; i < kBytes; ++i) {
        const char c = static_cast<char>('a' + i % 26);
        console->write(static_cast<uint8_t>(c));
        sent += c;
    }
    const uint64_t lost = console->dropped() - lost_before;
    EXPECT_GT(lost, 0u);
    // Now the client reads: what it gets starts with what the console took, in order.
    std::string got;
    for (int i = 0; i < 400 && got.size() + lost < kBytes; ++i) {
        console->read_input();  // sends what waits
        got += Drain(client);
        usleep(1000);
    }
    EXPECT_EQ(got.size() + lost, kBytes);
    EXPECT_TRUE(got == sent.substr(0, got.size())) << "the bytes kept are the first ones";
    close(client);
}

namespace {

// The console shows after `line` typed at the prompt, on the in-process board.
std::string ReferenceReply(const std::string& line) {
    emu::Machine m({}, emu::MakeCpu);
    if (!korax_system::BootToPrompt(m))
        return "no prompt";
    const size_t from = korax_system::Output(m).size();
    m.board().uart(0).type(line);
    m.run_until(
        [&m, from] {
            const std::string out = korax_system::Output(m);
            return out.size() > from + 3 && out.compare(out.size() - 3, 3, "\n\\>") == 0;
        },
        2 * sim::kPsPerSecond);
    return korax_system::Output(m).substr(from);
}

// korax-emu with its console on BACKEND (tcp or pty) plus `flags`; the console's descriptor
// once the boot reached the prompt (-1 if it did not).
struct ConsoleRun {
    korax_system::Reaper reaper{0};
    int fd = -1;
    ~ConsoleRun() {
        if (fd >= 0)
            close(fd);
    }
    bool start(const std::string& backend, const std::string& flags) {
        int err[2];
        if (pipe2(err, O_CLOEXEC) != 0)
            return false;
        const uint16_t port = korax_system::FreePort();
        const std::string serial =
            (backend == "tcp" ? "tcp:127.0.0.1:" + std::to_string(port) : backend) + flags;
        reaper.pid = korax_system::Spawn({KORAX_EMU_EXE, "-bios", KORAX_BIOS_BIN, "-serial", serial,
                                          "--fast", "-nic", "none", "--no-board-log"},
                                         -1, -1, err[1]);
        close(err[1]);
        if (backend == "tcp") {
            fd = korax_system::Connect(port);
        } else {
            std::string note = korax_system::ReadUntil(err[0], "serial on ");
            note += korax_system::ReadUntil(err[0], "\n");
            const size_t at = note.find("serial on ");
            if (at == std::string::npos)
                return false;
            const std::string path = note.substr(at + 10, note.find_first_of("\r\n", at) - at - 10);
            fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            termios t{};
            tcgetattr(fd, &t);
            cfmakeraw(&t);
            tcsetattr(fd, TCSANOW, &t);
        }
        close(err[0]);
        return fd >= 0 && korax_system::ReadUntil(fd, "\\>", 20).find("\\>") != std::string::npos;
    }
};

}  // namespace

// A script writes its line in one piece: by default every byte reaches the monitor; with
// rx=wire the bytes come back to back at the line's rate and the monitor, echoing each, loses
// the ones that arrive while it is busy, as on the real line.
TEST(ConsoleInput, ALineWrittenInOnePieceArrivesWholeUnlessWireExact) {
    if (!korax_system::MissingImages().empty())
        GTEST_SKIP() << korax_system::MissingImages();
    const std::string line = "md c100000\r";
    const std::string expected = ReferenceReply(line);
    ASSERT_NE(expected.find("0c100000"), std::string::npos) << korax_test::Escape(expected);
    const struct {
        const char* backend;
        const char* flags;
        bool whole;
    } kCases[] = {
        {"tcp", "", true}, {"tcp", ",rx=paced", true}, {"tcp", ",rx=wire", false},
        {"pty", "", true}, {"pty", ",rx=wire", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.backend) + c.flags);
        ConsoleRun run;
        ASSERT_TRUE(run.start(c.backend, c.flags));
        ASSERT_EQ(write(run.fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        std::string shown = korax_system::ReadUntil(run.fd, "\n\\>", c.whole ? 10 : 2);
        if (c.whole) {
            EXPECT_EQ(korax_test::Escape(shown), korax_test::Escape(expected));
            continue;
        }
        EXPECT_EQ(shown.find("md c100000"), std::string::npos) << korax_test::Escape(shown);
        EXPECT_NE(shown, expected);
    }
}

// comload on 4 KiB written at once: in both modes every byte arrives.
TEST(ConsoleInput, SerialDownloadAtTheLineRateInBothModes) {
    if (!korax_system::MissingImages().empty())
        GTEST_SKIP() << korax_system::MissingImages();
    for (const char* flags : {"", ",rx=wire"}) {
        SCOPED_TRACE(flags);
        ConsoleRun run;
        ASSERT_TRUE(run.start("tcp", flags));
        korax_system::TypeEchoed(run.fd, "comload\r");
        ASSERT_NE(korax_system::ReadUntil(run.fd, "\r\n").find("\r\n"), std::string::npos);
        std::string data(4096, '\0');
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + (i >> 8));
        ASSERT_EQ(write(run.fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        EXPECT_EQ(korax_test::Escape(korax_system::ReadUntil(run.fd, "\\>", 20)),
                  korax_test::Escape("Received 0x1000 bytes from serial port.\r\n\\>"));
    }
}

using TcpConsoleCli = korax_system::EmuProgramTest;

TEST_F(TcpConsoleCli, SignalsEndTheWaitForTheFirstClient) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        int err[2];
        ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
        const uint16_t port = korax_system::FreePort();
        const pid_t pid = korax_system::Spawn(
            {KORAX_EMU_EXE, "-bios", KORAX_BIOS_BIN, "-pflash", flash_, "-serial",
             "tcp:127.0.0.1:" + std::to_string(port), "-nic", "none", "--no-board-log"},
            -1, -1, err[1]);
        close(err[1]);
        korax_system::Reaper reaper{pid};
        const std::string note = korax_system::ReadUntil(err[0], "serial on tcp:");
        ASSERT_NE(note.find("serial on tcp:127.0.0.1:" + std::to_string(port)), std::string::npos)
            << note;
        usleep(50000);  // into the wait
        kill(pid, sig);
        const int status = korax_system::WaitAWhile(pid, 10);
        EXPECT_EQ(status, 0);
        if (status != -1)
            reaper.pid = 0;
        close(err[0]);
        // The fresh flash file is whole.
        EXPECT_EQ(korax_system::ReadBinary(flash_).size(), sim::NorFlash::kSize);
    }
}

// Nobody connected: the board's output is lost, and --stats says how much.
TEST_F(TcpConsoleCli, StatsCountTheOutputNobodyRead) {
    emu::Machine m({}, emu::MakeCpu);
    ASSERT_TRUE(korax_system::BootToPrompt(m));
    const size_t boot = korax_system::Output(m).size();
    int err[2];
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    const pid_t pid = korax_system::Spawn(
        {KORAX_EMU_EXE, "-bios", KORAX_BIOS_BIN, "-serial",
         "tcp:127.0.0.1:" + std::to_string(korax_system::FreePort()) + ",nowait", "-nic", "none",
         "--no-board-log", "--fast", "--time-limit", "3000", "--stats"},
        -1, -1, err[1]);
    close(err[1]);
    korax_system::Reaper reaper{pid};
    const std::string line =
        "console output lost (nobody reading) " + std::to_string(boot) + " bytes";
    const std::string notes = korax_system::ReadUntil(err[0], line);
    EXPECT_NE(notes.find(line), std::string::npos) << notes;
    EXPECT_EQ(korax_system::Wait(pid), 0);
    reaper.pid = 0;
    close(err[0]);
}

}  // namespace
