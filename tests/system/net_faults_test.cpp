// Uploads through a faulty user-mode link: a share of the frames in each direction is dropped,
// duplicated or held back, from a fixed seed. tftp-hpa's retransmissions (one second apart)
// drive the recovery; the file must arrive byte for byte all the same.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "host_board.h"
#include "net_support.h"

namespace {

using korax_test::Escape;
using net_system::kDownloadAddr;
using net_system::NetBoard;

// tftp-hpa takes its retransmission time only from an interactive command, so the commands
// come on its standard input through a shell.
std::vector<std::string> TftpHpaWithRetransmitEverySecond(uint16_t port, const std::string& file,
                                                          const std::string& name) {
    return {"sh",
            "-c",
            "printf 'binary\\nrexmt 1\\ntimeout 10\\nput %s %s\\nquit\\n' \"$1\" \"$2\" | tftp "
            "127.0.0.1 \"$3\"",
            "tftp",
            file,
            name,
            std::to_string(port)};
}

struct FaultRun {
    std::string console;
    emu::net::NetStats stats;
    bool identical = false;
};

FaultRun PutThroughFaults(const std::string& faults, size_t size, double limit_s) {
    FaultRun run;
    NetBoard b("user,hostfwd=udp:127.0.0.1:0-:69," + faults);
    if (!b.ready()) {
        ADD_FAILURE() << b.error();
        return run;
    }
    const auto file = net_test::MakeTestFile("faulty.bin", size, 4242);
    EXPECT_TRUE(b.type_until("load\r", "Press ESC key to exit\r\n"));
    net_test::Child put(TftpHpaWithRetransmitEverySecond(b.tftp_port(), file.path, "faulty.bin"));
    EXPECT_TRUE(b.run_with(put, limit_s)) << put.output();
    run.console = b.take_output();
    run.stats = b.net().stats();
    run.identical = b.sdram(kDownloadAddr, size) == file.bytes;
    return run;
}

// A write request repeated by the client (its acknowledgement lost, or the request doubled on
// the way) starts the transfer over and prints the start line again: keep one of them.
std::string OneStartLine(std::string console) {
    const std::string start = "Begin to receive filename: faulty.bi, transtype: octet.\r\n";
    const size_t first = console.find(start);
    if (first != std::string::npos) {
        for (size_t again;
             (again = console.find(start, first + start.size())) != std::string::npos;) {
            console.erase(again, start.size());
        }
    }
    return console;
}

// The file in SDRAM as sent, and the console as after a put without faults.
void ExpectWholeFileLoaded(const FaultRun& run, size_t size) {
    EXPECT_TRUE(run.identical) << "SDRAM differs from the file";
    EXPECT_EQ(Escape(OneStartLine(run.console)),
              Escape(net_system::LoadTranscript("load", kDownloadAddr, "faulty.bin", size)));
}

void ExpectFaultsHappened(const emu::net::FaultStats& s, const char* direction) {
    EXPECT_GT(s.dropped, 0u) << direction;
    EXPECT_GT(s.duplicated, 0u) << direction;
    EXPECT_GT(s.reordered, 0u) << direction;
}

TEST(LinkFaults, TenPercentLossDuplicationAndReordering) {
    if (!net_test::HaveProgram("tftp")) {
        GTEST_SKIP() << "tftp-hpa is not installed";
    }
    // Each lost frame costs a one-second retransmission, so this file is kept small; the
    // large file below goes through the faults that cost no time.
    constexpr size_t kSize = 32 * 1024;
    const FaultRun run = PutThroughFaults("drop=10,dup=10,reorder=10,seed=11", kSize, 150);
    ExpectWholeFileLoaded(run, kSize);
    ExpectFaultsHappened(run.stats.egress, "board to host");
    ExpectFaultsHappened(run.stats.ingress, "host to board");
}

TEST(LinkFaults, MegabyteThroughDuplicationAndReordering) {
    if (!net_test::HaveProgram("tftp")) {
        GTEST_SKIP() << "tftp-hpa is not installed";
    }
    constexpr size_t kSize = 1 << 20;
    const FaultRun run = PutThroughFaults("dup=10,reorder=10,hold=2,seed=12", kSize, 150);
    ExpectWholeFileLoaded(run, kSize);
    for (const auto* s : {&run.stats.egress, &run.stats.ingress}) {
        EXPECT_GT(s->duplicated, 100u);
        EXPECT_GT(s->reordered, 100u);
    }
}

// The megabyte through every fault at 10 % takes minutes (about 400 one-second client
// retransmissions), too long for every run: KORAX_NET_SOAK=1 runs it.
TEST(LinkFaults, SoakMegabyteThroughTenPercentOfEveryFault) {
    if (!std::getenv("KORAX_NET_SOAK")) {
        GTEST_SKIP() << "set KORAX_NET_SOAK=1 to run (several minutes)";
    }
    if (!net_test::HaveProgram("tftp")) {
        GTEST_SKIP() << "tftp-hpa is not installed";
    }
    constexpr size_t kSize = 1 << 20;
    const FaultRun run = PutThroughFaults("drop=10,dup=10,reorder=10,seed=13", kSize, 1500);
    ExpectWholeFileLoaded(run, kSize);
    ExpectFaultsHappened(run.stats.egress, "board to host");
    ExpectFaultsHappened(run.stats.ingress, "host to board");
    std::printf(
        "egress: %llu dropped, %llu duplicated, %llu held of %llu; ingress: %llu dropped, "
        "%llu duplicated, %llu held of %llu\n",
        static_cast<unsigned long long>(run.stats.egress.dropped),
        static_cast<unsigned long long>(run.stats.egress.duplicated),
        static_cast<unsigned long long>(run.stats.egress.reordered),
        static_cast<unsigned long long>(run.stats.egress.offered),
        static_cast<unsigned long long>(run.stats.ingress.dropped),
        static_cast<unsigned long long>(run.stats.ingress.duplicated),
        static_cast<unsigned long long>(run.stats.ingress.reordered),
        static_cast<unsigned long long>(run.stats.ingress.offered));
}

}  // namespace
