// Stock host TFTP clients (tftp-hpa, atftp, curl) upload to the real monitor image on the
// emulated board through the emulator's user-mode network, as a user would: "load" waits, the
// client puts the file to the loopback port forwarded to the board's port 69.
#include <gtest/gtest.h>

#include <algorithm>

#include "emu_fixture.h"
#include "host_board.h"
#include "net_support.h"

namespace {

using korax_test::Escape;
using net_system::kDownloadAddr;
using net_system::LoadTranscript;
using net_system::NetBoard;
using net_test::Client;

// Host port 0 is not the port to send to; tests read the real one from tftp_port() once the board
// is up.
constexpr const char* kUserNet = "user,hostfwd=udp:127.0.0.1:0-:69";
constexpr double kClientLimitS = 120;

// Only the first word of the command, the program's name, is looked at; the port 1 and the names
// "f" just fill the arguments.
bool ClientMissing(Client client) {
    return !net_test::HaveProgram(net_test::PutCommand(client, 1, "f", "f")[0]);
}

// "load" (with `address_arg` if not empty), a put of `file` as `name`, back to the prompt.
std::string Load(NetBoard& b, Client client, const net_test::TestFile& file,
                 const std::string& name, const std::string& address_arg = "") {
    // Without this, older output would precede the command in the returned transcript, and an old
    // ending could satisfy the wait below.
    b.take_output();
    const std::string command = address_arg.empty() ? "load" : "load " + address_arg;
    // The client starts only after this line, when the board is waiting for a file. EXPECT is used
    // since ASSERT needs a function returning void.
    EXPECT_TRUE(b.type_until(command + "\r", "Press ESC key to exit\r\n"))
        << Escape(b.take_output());
    net_test::Child put(net_test::PutCommand(client, b.tftp_port(), file.path, name));
    EXPECT_TRUE(put.started());
    // Runs the guest while the client works, then on to the prompt, so the text returned below
    // ends where LoadTranscript's does.
    EXPECT_TRUE(b.run_with(put, kClientLimitS)) << put.output();
    EXPECT_EQ(put.exit_code(), 0) << net_test::ClientName(client) << ": " << put.output();
    return b.take_output();
}

struct Case {
    Client client;
    size_t size;
};

// Holds no state: each case boots a board of its own.
class TftpUpload : public ::testing::TestWithParam<Case> {};

TEST_P(TftpUpload, FileLandsAtTheLoadAddress) {
    const Case c = GetParam();
    if (ClientMissing(c.client)) {
        GTEST_SKIP() << net_test::ClientName(c.client) << " is not installed";
    }
    NetBoard b(kUserNet);
    if (!b.ready()) {
        GTEST_SKIP() << b.error();
    }
    const std::string name = "up" + std::to_string(c.size) + ".bin";
    // The seed follows the size (1000 gives 31005), so a case gets the same file in each run while
    // different sizes use different seeds.
    const auto file = net_test::MakeTestFile(name, c.size, c.size * 31 + 5);
    const std::string out = Load(b, c.client, file, name);
    EXPECT_EQ(Escape(out), Escape(LoadTranscript("load", kDownloadAddr, name, c.size)));
    // For size 0 this compares nothing, as sdram() returns an empty vector; there the transcript
    // and the client's exit code carry the test.
    EXPECT_TRUE(b.sdram(kDownloadAddr, c.size) == file.bytes) << "SDRAM differs from the file";
    EXPECT_EQ(b.machine().stats().exceptions, 0u);
}

// One size drawn once from a fixed seed, so that a failure repeats.
size_t RandomSize() {
    // One xorshift step on a constant, then a remainder: the result lies in 1 to 300000, never 0,
    // which has a case of its own.
    uint64_t x = 0x6b6f726178ull;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return 1 + static_cast<size_t>(x % 300000);
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    for (Client client : {Client::kTftpHpa, Client::kAtftp, Client::kCurl}) {
        // In TFTP's standard 512-byte blocks, 1000 ends with a short block of 488 bytes, while
        // 1024 and the megabyte fill their last block and need an empty one to mark the end.
        // RandomSize() gives the same value for each client, which keeps the test names stable
        // between runs.
        for (size_t size : {size_t{0}, size_t{1000}, size_t{1024}, size_t{1} << 20, RandomSize()}) {
#ifdef KORAX_NET_SANITIZED
            // Under the sanitizers a megabyte takes 15 s: one client carries it there.
            if (size == size_t{1} << 20 && client != Client::kTftpHpa) {
                continue;
            }
#endif
            cases.push_back({client, size});
        }
    }
    return cases;
}

// GoogleTest refuses a dash in a parameter name, so dashes are cut from the client's name. The
// pair of client and size must be unique, as the name is built from nothing else.
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    std::string client = net_test::ClientName(info.param.client);
    client.erase(std::remove(client.begin(), client.end(), '-'), client.end());
    return client + "_" + std::to_string(info.param.size);
}

INSTANTIATE_TEST_SUITE_P(Clients, TftpUpload, ::testing::ValuesIn(Cases()), CaseName);

// Loads to an address other than the default, then checks the memory twice: directly through the
// emulator, and as the monitor prints it.
TEST(TftpLoad, AddressArgumentAndTheBoardsOwnDump) {
    if (ClientMissing(Client::kTftpHpa)) {
        GTEST_SKIP() << "tftp-hpa is not installed";
    }
    NetBoard b(kUserNet);
    if (!b.ready()) {
        GTEST_SKIP() << b.error();
    }
    const auto file = net_test::MakeTestFile("dump.bin", 1000, 99);
    const std::string out = Load(b, Client::kTftpHpa, file, "dump.bin", "0c100000");
    EXPECT_EQ(Escape(out), Escape(LoadTranscript("load 0c100000", 0x0c100000, "dump.bin", 1000)));
    EXPECT_TRUE(b.sdram(0x0c100000, 1000) == file.bytes);

    // What the monitor itself shows of that memory.
    b.type_until("md c100000\r", "\r\n\\>");
    std::string dump = b.take_output();
    const std::string echo = "md c100000\r\n";
    ASSERT_EQ(dump.compare(0, echo.size(), echo), 0) << Escape(dump);
    // Cuts the echoed command in front and the two prompt characters at the end, leaving only dump
    // lines, the form ParseDump accepts.
    dump = dump.substr(echo.size(), dump.size() - echo.size() - 2);
    std::vector<uint8_t> shown;
    ASSERT_TRUE(net_system::ParseDump(dump, 0x0c100000, shown)) << Escape(dump);
    ASSERT_GE(shown.size(), 256u);
    // The comparison runs over the shown bytes, so the file must be at least as long as what "md"
    // prints.
    EXPECT_TRUE(std::equal(shown.begin(), shown.end(), file.bytes.begin()))
        << "md shows other bytes than the file's";
}

// The monitor runs the received file by itself here, so the prompt that run_with() waits for comes
// after the application's greeting.
TEST(TftpLoad, NetrunStartsTheUploadedApplication) {
    if (ClientMissing(Client::kTftpHpa)) {
        GTEST_SKIP() << "tftp-hpa is not installed";
    }
    const std::vector<uint8_t> app = korax_system::ReadBinary(KORAX_APP_BIN);
    if (app.empty()) {
        GTEST_SKIP() << "no test application at " << KORAX_APP_BIN;
    }
    NetBoard b(kUserNet);
    if (!b.ready()) {
        GTEST_SKIP() << b.error();
    }
    // Unlike "load", "netrun" prints an empty line after the ESC hint. This and the "Now run" line
    // are why the transcript is spelled out below instead of taken from LoadTranscript.
    ASSERT_TRUE(b.type_until("netrun\r", "Press ESC key to exit\r\n\r\n"));
    net_test::Child put(
        net_test::PutCommand(Client::kTftpHpa, b.tftp_port(), KORAX_APP_BIN, "app.bin"));
    ASSERT_TRUE(b.run_with(put, kClientLimitS)) << put.output();
    EXPECT_EQ(put.exit_code(), 0) << put.output();
    EXPECT_EQ(Escape(b.take_output()),
              Escape("netrun\r\nNow begin address for download, use address 0xc008000\r\n"
                     "Load image file from host\r\n"
                     "Type tftp -i 192.168.16.8 put filename at the host PC\r\n"
                     "Press ESC key to exit\r\n\r\n"
                     "Begin to receive filename: app.bin, transtype: octet.\r\n"
                     "TFTP transfer finished, and receive " +
                     net_system::Hex(app.size()) +
                     " bytes.\r\nNow run the received codes from address 0xc008000!\r\n\r\n"
                     "hello from the application\r\n\\>"));
}

}  // namespace
