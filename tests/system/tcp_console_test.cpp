// The TCP console: a client that stops reading never holds the board (what does not fit the
// output buffer is lost and counted), and a signal ends the emulator while it waits for its
// first client.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cli_support.h"
#include "emu/console.h"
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
    emu::Machine m;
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
