// Host TFTP clients upload to the monitor's own network stack (the host build of the firmware
// on the simulated board and its NE2000 model) through the user-mode network backend: the
// whole path from a stock client to SDRAM, without the CPU emulator.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "emu/net/net_backend.h"
#include "nic/nic_port.h"
#include "host_board.h"
#include "host_tools.h"
#include "arp.h"
#include "main.h"
#include "ne2000.h"
#include "tftp.h"

namespace {

using korax_test::Escape;
using korax_test::HostBoard;
using net_test::Client;

constexpr uint32_t kLoadAddr = 0x0c008000;
using Seconds = std::chrono::duration<double>;

struct Upload {
    bool finished = false;   // the receiver reported the end
    bool client_ok = false;  // the client exited 0
    std::string client_output;
    std::string console;
};

// The network download wait as the shell runs it, with the backend polled between passes.
Upload RunUpload(HostBoard& host, emu::net::NetBackend& net, net_test::Child& client,
                 double limit_s) {
    // Runs in two phases under one deadline: the board loop receives the file, then the backend
    // alone is polled until the client exits. Both phases measure from the same start, so limit_s
    // bounds their sum, not each one. An upload that runs out of time still returns a result, with
    // finished false and whatever both sides printed.
    Upload result;
    const auto start = std::chrono::steady_clock::now();
    auto expired = [&] {
        return Seconds(std::chrono::steady_clock::now() - start).count() > limit_s;
    };
    host.Run(
        [&] {
            NodeInit();
            ArpInit();
            download_addr = kLoadAddr;
            // The controller is reset after the node and ARP set-up and before download_begin is
            // raised, so the receive loop starts with all three done and the load address in
            // place.
            ResetNic();
            download_begin = 1;
            download_end = 0;
            for (uint32_t pass = 1; !download_end; ++pass) {
                NetSever();
                // Passes count from 1, so the first poll comes on pass 32, then 64, 96 and so on.
                // The deadline is looked at only on those passes; a stalled transfer therefore
                // ends at the first multiple of 32 after the limit.
                if ((pass & 31) == 0) {
                    net.poll(0);
                    if (expired()) {
                        break;
                    }
                }
            }
            // Must be read before download_end is cleared below. Both flags are globals that
            // outlive this call, so they go back to 0 for the next test case.
            result.finished = download_end != 0;
            download_begin = 0;
            download_end = 0;
        },
        0, 100000000);
    // The last acknowledgement still has to reach the client.
    while (!client.done() && !expired()) {
        // No firmware code runs any more, so this loop can wait up to 5 ms per poll instead of
        // spinning with 0 as above.
        net.poll(5);
    }
    client.stop();
    result.client_ok = client.exit_code() == 0;
    result.client_output = client.output();
    result.console = host.TakeOutput();
    return result;
}

std::unique_ptr<emu::net::NetBackend> OpenUserNet(HostBoard& host, const std::string& extra = "") {
    std::string error;
    auto net = emu::net::OpenNetwork({"user,hostfwd=udp:127.0.0.1:0-:69" + extra}, &error);
    EXPECT_TRUE(net) << error;
    if (net) {
        net->attach(std::make_unique<emu::NicPort>(host.board()));
    }
    return net;
}

// The console text cuts the file name to nine characters and prints the size in hex. For 77777
// bytes, "f77777.bin" becomes "f77777.bi" and the count reads 12fd1; "f1000.bin" is exactly nine
// long and stays whole, with 3e8.
std::string Expected(const std::string& name, size_t size) {
    char end[80];
    std::snprintf(end, sizeof end, "TFTP transfer finished, and receive %zx bytes.\r\n", size);
    return "Begin to receive filename: " + name.substr(0, 9) + ", transtype: octet.\r\n" + end;
}

struct Case {
    Client client;
    size_t size;
};

class BoardTftp : public ::testing::TestWithParam<Case> {};

TEST_P(BoardTftp, UploadLandsInSdram) {
    const Case c = GetParam();
    // Only element 0 of the command, the program to run, is used here; the port and file names are
    // placeholders. A host without this client skips the case instead of failing it.
    if (!net_test::HaveProgram(net_test::PutCommand(c.client, 1, "f", "f")[0])) {
        GTEST_SKIP() << net_test::ClientName(c.client) << " is not installed";
    }
    HostBoard host;
    auto net = OpenUserNet(host);
    ASSERT_TRUE(net);
    const std::string name = "f" + std::to_string(c.size) + ".bin";
    const auto file = net_test::MakeTestFile(name, c.size, c.size + 7);
    net_test::Child client(
        net_test::PutCommand(c.client, net->forwards()[0].host_port, file.path, name));
    ASSERT_TRUE(client.started());
    const Upload up = RunUpload(host, *net, client, 30);
    const auto& ns = net->stats();
    const auto& nic = host.board().nic().stats();
    // Stops here if the board never saw the end, since memory and console would then only repeat
    // the failure. The counters follow a frame through backend and controller, which shows at what
    // stage the traffic stopped.
    ASSERT_TRUE(up.finished) << up.client_output << "\nbackend: from board " << ns.from_board
                             << " to host " << ns.to_host << " filtered " << ns.filtered
                             << " from host " << ns.from_host << " to board " << ns.to_board
                             << "\nnic: stored " << nic.rx_stored << " not running "
                             << nic.rx_not_running << " filtered " << nic.rx_filtered
                             << " overflow " << nic.rx_overflow << " tx " << nic.tx_frames
                             << " isr " << int(host.board().nic().isr()) << " curr "
                             << int(host.board().nic().curr()) << " bnry "
                             << int(host.board().nic().bnry()) << " started "
                             << host.board().nic().started() << " txing "
                             << host.board().nic().transmitting();
    EXPECT_TRUE(up.client_ok) << up.client_output;
    EXPECT_EQ(download_len, c.size);
    // Asks for one byte more than was uploaded, so the range is not empty even when the size is 0.
    // The extra byte is not compared.
    const uint8_t* sdram = host.board().sdram(kLoadAddr, static_cast<uint32_t>(c.size) + 1);
    ASSERT_NE(sdram, nullptr);
    EXPECT_TRUE(std::vector<uint8_t>(sdram, sdram + c.size) == file.bytes);
    EXPECT_EQ(up.console, Expected(name, c.size)) << "got:\n"
                                                  << Escape(up.console) << "\nwanted:\n"
                                                  << Escape(Expected(name, c.size));
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    for (Client client : {Client::kTftpHpa, Client::kAtftp, Client::kCurl}) {
        // With TFTP's default 512-byte blocks these cover the ways a transfer can end: 0 is a lone
        // empty block, 1000 is 512 + 488, 1024 and 1 MiB are exact multiples that need a closing
        // empty block, and 77777 is 151 full blocks plus 465 bytes.
        for (size_t size :
             {size_t{0}, size_t{1000}, size_t{1024}, size_t{1} << 20, size_t{77777}}) {
            cases.push_back({client, size});
        }
    }
    return cases;
}

// Test names may hold only letters, digits and underscores, so the hyphen of tftp-hpa has to go:
// its 1000-byte case is named tftphpa_1000.
INSTANTIATE_TEST_SUITE_P(Clients, BoardTftp, ::testing::ValuesIn(Cases()), [](const auto& info) {
    return std::string(net_test::ClientName(info.param.client)) == "tftp-hpa"
               ? "tftphpa_" + std::to_string(info.param.size)
               : std::string(net_test::ClientName(info.param.client)) + "_" +
                     std::to_string(info.param.size);
});

}  // namespace
