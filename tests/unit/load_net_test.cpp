// Network download commands on the simulated board with its Ethernet controller, driven by a
// TFTP client on the wire: load, netrun, the ESC key and other keys during the wait, and puts
// that arrive while no command waits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bal.h"
#include "load_net_support.h"
#include "main.h"
#include "tftp.h"

namespace {

using korax_test::Bytes;
using korax_test::ConsoleHooks;
using korax_test::Escape;
using korax_test::HostBoard;
using korax_test::MakeImage;
using korax_test::RunCommand;
using korax_test::StartConsole;
using korax_test::StartNetworkCommands;
using korax_test::TftpPut;
using korax_test::WaitPrompt;

// Where load without an argument and netrun store the file; the prompts print it as c008000.
constexpr uint32_t kDefault = 0x0c008000;

// Returns a copy, so a snapshot taken in a call action keeps the memory as it was then. The range
// must lie in SDRAM, as the pointer is not checked.
Bytes Sdram(HostBoard& hb, uint32_t addr, size_t n) {
    const uint8_t* p = hb.board().sdram(addr, static_cast<uint32_t>(n));
    return Bytes(p, p + n);
}

// Runs a download command to its end (no idle limit: the wait polls the console for ever).
int Command(HostBoard& hb, cmdproc handler, const std::string& line) {
    // No handler result tested here is 99, so a command that never came back cannot pass for one
    // that returned 0 or -1.
    int result = 99;
    EXPECT_TRUE(hb.Run([&] { result = RunCommand(handler, line); }, 0, 20000))
        << line << ": " << hb.halt_reason();
    return result;
}

TEST(Load, StoresAPutAtTheDefaultAddress) {
    HostBoard hb;
    StartNetworkCommands(hb);
    ConsoleHooks hooks(hb.board());
    // 1000 bytes make one full block of 512 and a short one of 488, which ends the transfer. With
    // the write request counted as block 0 the acknowledgements are 0, 1, 2.
    const Bytes file = MakeImage(1000, 0xEA00003E);
    TftpPut put(hb.board(), hooks, "Press ESC key to exit\r\n", file, "app.bin");
    EXPECT_EQ(Command(hb, LoadFile2Mem, "load"), 0);
    EXPECT_TRUE(put.finished());
    EXPECT_EQ(
        Escape(hb.TakeOutput()),
        Escape(WaitPrompt("c008000") + "Begin to receive filename: app.bin, transtype: octet.\r\n"
                                       "TFTP transfer finished, and receive 3e8 bytes.\r\n"));
    EXPECT_EQ(Sdram(hb, kDefault, file.size()), file);
    EXPECT_EQ(put.acks(), (std::vector<uint16_t>{0, 1, 2}));
    EXPECT_EQ(put.retransmissions(), 0);  // lock-step, nothing lost
    EXPECT_EQ(download_len, 1000u);
    // Both are back at 0 after a successful load, which leaves the receiver disarmed until the
    // next command sets it up.
    EXPECT_EQ(download_begin, 0u);
    EXPECT_EQ(download_end, 0u);
    EXPECT_TRUE(hb.calls().empty());
}

TEST(Load, StoresAtTheGivenAddressAndSaysSo) {
    HostBoard hb;
    StartNetworkCommands(hb);
    ConsoleHooks hooks(hb.board());
    // 1536 is exactly three blocks. TFTP ends on a block shorter than 512 bytes, so an empty
    // fourth one must follow and be acknowledged, which is why the list below runs to 4.
    const Bytes file = MakeImage(1536, 0x12345678);
    TftpPut put(hb.board(), hooks, "Press ESC key to exit\r\n", file, "big.bin");
    EXPECT_EQ(Command(hb, LoadFile2Mem, "load 0c100000"), 0);
    EXPECT_EQ(
        Escape(hb.TakeOutput()),
        Escape(WaitPrompt("c100000") + "Begin to receive filename: big.bin, transtype: octet.\r\n"
                                       "TFTP transfer finished, and receive 600 bytes.\r\n"));
    EXPECT_EQ(Sdram(hb, 0x0c100000, file.size()), file);
    // The default address must stay unwritten when another one is given.
    EXPECT_EQ(Sdram(hb, kDefault, 16), Bytes(16, 0));
    EXPECT_EQ(put.acks(), (std::vector<uint16_t>{0, 1, 2, 3, 4}));
}

TEST(Load, EscEndsTheWaitAndDisarmsTheReceiver) {
    HostBoard hb;
    StartNetworkCommands(hb);
    ConsoleHooks hooks(hb.board());
    hooks.When("Press ESC key to exit\r\n", [&] { hb.console().type("\x1b"); });
    // Leaving with ESC returns 0 just as a finished load does, so the result does not tell the two
    // apart; the output and download_begin do.
    EXPECT_EQ(Command(hb, LoadFile2Mem, "load"), 0);
    EXPECT_EQ(Escape(hb.TakeOutput()), Escape(WaitPrompt("c008000") + "\r\n"));
    EXPECT_EQ(download_begin, 0u);
}

TEST(Load, KeysOtherThanEscAreIgnored) {
    HostBoard hb;
    StartNetworkCommands(hb);
    ConsoleHooks hooks(hb.board());
    // Carriage return, delete, backspace and the tail of an arrow key sequence are included. A
    // real arrow key would begin with ESC and end the wait.
    hooks.When("Press ESC key to exit\r\n", [&] { hb.console().type("abc\r yn\x7f\x08[A"); });
    const Bytes file = MakeImage(700, 0);
    TftpPut put(hb.board(), hooks, "", file, "f");
    EXPECT_EQ(Command(hb, LoadFile2Mem, "load"), 0);
    EXPECT_EQ(Escape(hb.TakeOutput()),
              Escape(WaitPrompt("c008000") + "Begin to receive filename: f, transtype: octet.\r\n"
                                             "TFTP transfer finished, and receive 2bc bytes.\r\n"));
    EXPECT_EQ(Sdram(hb, kDefault, file.size()), file);
    EXPECT_FALSE(hb.console().input_pending());  // every key was taken and dropped
}

TEST(Load, AddressesOutsideTheDownloadAreaAreRefused) {
    // Not hex, a prefix, a flash address, the monitor's first address, the top of the address
    // space and the end of SDRAM. Unlike comload, which falls back to the default address for zz
    // and 0x100, load refuses them.
    for (const char* line :
         {"load zz", "load 0x100", "load 1000", "load c7c0000", "load ffffffff", "load c800000"}) {
        HostBoard hb;
        StartNetworkCommands(hb);
        hb.board().set_trace(true);
        EXPECT_EQ(Command(hb, LoadFile2Mem, line), -1) << line;
        EXPECT_EQ(Escape(hb.TakeOutput()), Escape("give error address\r\n")) << line;
        EXPECT_EQ(download_begin, 0u) << line;
        for (const sim::Access& a : hb.board().trace())
            EXPECT_FALSE(a.addr >= 0x06000000 && a.addr < 0x06001000) << line;  // NIC untouched
    }
}

TEST(Load, AFileReachingTheMonitorIsRefusedAndTheWaitGoesOnUntilEsc) {
    // 512 bytes end exactly at 0x0c7c0000; the second block would reach the monitor, so the
    // receiver answers it with an error and the transfer never finishes.
    HostBoard hb;
    StartNetworkCommands(hb);
    // A marker over the first 0x400 bytes of the monitor's memory. The rejected second block holds
    // 488 bytes, so a store of any of it would fall inside the marker.
    std::memset(hb.board().sdram(0x0c7c0000, 0x400), 0x5a, 0x400);
    ConsoleHooks hooks(hb.board());
    const Bytes file = MakeImage(1000, 0);
    TftpPut put(hb.board(), hooks, "Press ESC key to exit\r\n", file, "big");
    bool esc = false;
    hooks.EveryPoll([&] {
        // Opcode 5 is the TFTP error packet. ESC is typed once it has been seen, and the flag
        // keeps later polls from typing it again, since the frame stays in the list.
        for (const korax_test::ParsedFrame& f : put.board_frames())
            if (f.udp && f.tftp_op == 5 && !esc) {
                esc = true;
                hb.console().type("\x1b");
            }
    });
    // The result is 0 because the wait ended through ESC; the refusal itself is told to the TFTP
    // client, not to the console.
    EXPECT_EQ(Command(hb, LoadFile2Mem, "load c7bfe00"), 0);
    EXPECT_FALSE(put.finished());
    EXPECT_EQ(Escape(hb.TakeOutput()),
              Escape(WaitPrompt("c7bfe00") +
                     "Begin to receive filename: big, transtype: octet.\r\n\r\n"));
    EXPECT_EQ(Sdram(hb, 0x0c7bfe00, 512), Bytes(file.begin(), file.begin() + 512));
    EXPECT_EQ(Sdram(hb, 0x0c7c0000, 0x400), Bytes(0x400, 0x5a));
    EXPECT_EQ(download_begin, 0u);
}

TEST(NetDownloadWait, ALengthBeyondTheDownloadAreaIsNotReportedAsSuccess) {
    // Whatever the receiver reports, the wait itself holds a file that would reach the monitor
    // for a failure, so netrun, appprog and biosprg never use a cut image.
    HostBoard hb;
    StartNetworkCommands(hb);
    ConsoleHooks hooks(hb.board());
    hooks.When("Press ESC key to exit\r\n", [] {
        // The hook plays the receiver by setting its globals: a length of 0x400 and the end flag
        // that finishes the wait. From 0x0c7bff00 there are just 0x100 bytes up to 0x0c7c0000, so
        // the wait must return 0 and name that smaller count.
        download_len = 0x400;
        download_end = 1;
    });
    int ok = 99;
    ASSERT_TRUE(hb.Run([&] { ok = NetDownloadWait(0x0c7bff00, "Press ESC key to exit\n"); }, 0));
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(Escape(hb.TakeOutput()),
              Escape(WaitPrompt("c7bff00") +
                     "The image reaches the monitor at 0xc7c0000: only 0x100 bytes were "
                     "stored!\r\n"));
    EXPECT_EQ(download_begin, 0u);
    EXPECT_EQ(download_end, 0u);
}

TEST(Netrun, StartsTheReceivedCode) {
    HostBoard hb;
    StartNetworkCommands(hb);
    ConsoleHooks hooks(hb.board());
    const Bytes file = MakeImage(84, 0xEA000000);
    // netrun prints one more empty line after the prompt, and the trigger includes it so that the
    // put starts when the prompt is complete.
    TftpPut put(hb.board(), hooks, "Press ESC key to exit\r\n\r\n", file, "korax_app.bin");
    Bytes at_start;
    // The copy is made at the moment of the call, which proves that the complete image was in
    // place before control passed to it.
    hb.set_call_action([&](uint32_t) { at_start = Sdram(hb, kDefault, file.size()); });
    EXPECT_EQ(Command(hb, Net_Load_Run, "netrun extra words"), 0);
    EXPECT_EQ(Escape(hb.TakeOutput()),
              Escape(WaitPrompt("c008000", true) +
                     "Begin to receive filename: korax_app, transtype: octet.\r\n"
                     "TFTP transfer finished, and receive 54 bytes.\r\n"
                     "Now run the received codes from address 0xc008000!\r\n\r\n"));
    EXPECT_EQ(hb.calls(), std::vector<uint32_t>{kDefault});
    EXPECT_EQ(at_start, file);
}

TEST(Netrun, EscStartsNothing) {
    HostBoard hb;
    StartNetworkCommands(hb);
    ConsoleHooks hooks(hb.board());
    // The x has to be dropped and the ESC behind it still recognised. Nothing may be called
    // afterwards, although netrun normally ends in a call.
    hooks.When("Press ESC key to exit\r\n\r\n", [&] { hb.console().type("x\x1b"); });
    EXPECT_EQ(Command(hb, Net_Load_Run, "netrun"), 0);
    EXPECT_EQ(Escape(hb.TakeOutput()), Escape(WaitPrompt("c008000", true) + "\r\n"));
    EXPECT_TRUE(hb.calls().empty());
    EXPECT_EQ(download_begin, 0u);
}

TEST(Load, APutWhileNoCommandWaitsIsIgnored) {
    HostBoard hb;
    StartNetworkCommands(hb);
    {
        // A first download leaves the controller configured and receiving.
        ConsoleHooks hooks(hb.board());
        // The inner scope matters: the destructor of put removes its transmit listener, which
        // makes room for the one set below.
        TftpPut put(hb.board(), hooks, "Press ESC key to exit\r\n", MakeImage(10, 1), "first");
        Command(hb, LoadFile2Mem, "load");
    }
    hb.TakeOutput();
    std::memset(hb.board().sdram(kDefault, 600), 0xcc, 600);
    // Now the shell only waits for keys, and a put arrives: nothing answers, nothing is stored.
    std::vector<sim::Frame> sent;
    // Any frame the board sends from here on is collected, so even an ARP reply would fail the
    // test.
    hb.board().nic().set_tx_listener([&](const sim::Frame& f) { sent.push_back(f); });
    const korax_test::Peer peer;
    // The three frames are handed over without waiting for answers, because none are expected.
    hb.board().nic().receive(peer.ArpRequest(korax_test::kBoardIp));
    hb.board().nic().receive(peer.Wrq("stale"));
    hb.board().nic().receive(peer.Data(1, Bytes(100, 0xee)));
    hb.Run([] { ShellIn(); }, 0, 50);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(Sdram(hb, kDefault, 600), Bytes(600, 0xcc));
    hb.board().nic().set_tx_listener(nullptr);
    hb.TakeOutput();
    // The same put during the next load is stored; the stale frames are gone with the reset.
    ConsoleHooks hooks(hb.board());
    // The stale data block was 100 bytes of 0xee. This image has the same length but differs from
    // its second byte on, so leftovers of the old frame would be noticed.
    const Bytes file = MakeImage(100, 0xee);
    TftpPut put(hb.board(), hooks, "Press ESC key to exit\r\n", file, "stale");
    EXPECT_EQ(Command(hb, LoadFile2Mem, "load"), 0);
    EXPECT_EQ(
        Escape(hb.TakeOutput()),
        Escape(WaitPrompt("c008000") + "Begin to receive filename: stale, transtype: octet.\r\n"
                                       "TFTP transfer finished, and receive 64 bytes.\r\n"));
    EXPECT_EQ(Sdram(hb, kDefault, 100), file);
    EXPECT_EQ(put.acks(), (std::vector<uint16_t>{0, 1}));
}

// A host that went away in the middle of its put binds no later wait: after ESC the next load
// serves another host's put, and the abandoned client's late blocks store nothing.
TEST(Load, ATransferAbandonedBeforeEscDoesNotLockOutTheNextHost) {
    HostBoard hb;
    StartNetworkCommands(hb);
    korax_test::Peer gone;
    gone.ip = 0xc0a81009;
    gone.mac[5] = 0x09;
    gone.port = 4321;
    {
        ConsoleHooks hooks(hb.board());
        hooks.When("Press ESC key to exit\r\n", [&] {
            hb.board().nic().receive(gone.Wrq("a.bin"));
            hb.board().nic().receive(gone.Data(1, Bytes(512, 0xaa)));
        });
        hooks.When("Begin to receive filename: a.bin, transtype: octet.\r\n",
                   [&] { hb.console().type("\x1b"); });
        EXPECT_EQ(Command(hb, LoadFile2Mem, "load c100000"), 0);
        EXPECT_EQ(Escape(hb.TakeOutput()),
                  Escape(WaitPrompt("c100000") +
                         "Begin to receive filename: a.bin, transtype: octet.\r\n\r\n"));
        EXPECT_EQ(Sdram(hb, 0x0c100000, 512), Bytes(512, 0xaa));
    }
    ConsoleHooks hooks(hb.board());
    hooks.When("Press ESC key to exit\r\n",
               [&] { hb.board().nic().receive(gone.Data(2, Bytes(512, 0xbb))); });
    const Bytes file = MakeImage(1300, 0xEA00003E);
    TftpPut put(hb.board(), hooks, "Press ESC key to exit\r\n", file, "b.bin");
    EXPECT_EQ(Command(hb, LoadFile2Mem, "load"), 0);
    EXPECT_TRUE(put.finished());
    EXPECT_EQ(
        Escape(hb.TakeOutput()),
        Escape(WaitPrompt("c008000") + "Begin to receive filename: b.bin, transtype: octet.\r\n"
                                       "TFTP transfer finished, and receive 514 bytes.\r\n"));
    EXPECT_EQ(Sdram(hb, kDefault, file.size()), file);
    EXPECT_EQ(put.acks(), (std::vector<uint16_t>{0, 1, 2, 3}));
    EXPECT_EQ(Sdram(hb, 0x0c100200, 512), Bytes(512, 0)) << "the late block went nowhere";
    EXPECT_EQ(download_len, 1300u);
}

}  // namespace
