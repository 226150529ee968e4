// The network stack on the simulated controller at 64 MHz: guest time of the controller reset,
// of one receive-service call per TFTP block and per echo request, and how fast the host runs
// a 1 MiB TFTP transfer through the receive service.
#include <chrono>
#include <cstdio>

#include "44blib.h"
#include "main.h"
#include "ne2000.h"
#include "test_peer.h"
#include "tftp.h"

namespace {

using korax_test::Bytes;

double GuestMs(korax_test::NetRig& rig, const std::function<void()>& body) {
    const double start = rig.hb().now_ms();
    rig.hb().Run(body, 0, 600000);
    return rig.hb().now_ms() - start;
}

}  // namespace

int main() {
    korax_test::NetRig rig;
    rig.hb().Run([] { ChangePllValue(56, 2, 1); });
    std::printf("MCLK %d Hz\n", MCLK);
    std::printf("ResetNic: %.2f ms guest\n", GuestMs(rig, ResetNic));

    korax_test::Peer peer;
    download_addr = 0x0c008000;
    download_begin = 1;
    rig.Introduce(peer);
    rig.nic().receive(peer.Wrq("bench.bin"));
    std::printf("write request (start message included): %.2f ms guest\n", GuestMs(rig, NetSever));
    rig.Take();

    const Bytes block(512, 0x5a);
    rig.nic().receive(peer.Data(1, block));
    const double block_ms = GuestMs(rig, NetSever);
    rig.Take();
    std::printf(
        "one 512-byte block taken, stored and acknowledged: %.3f ms guest "
        "(%.0f KB/s at most in lock-step)\n",
        block_ms, 0.5 / (block_ms / 1000.0));

    rig.nic().receive(peer.Ping(1, 1, Bytes(1472, 1)));
    std::printf("echo request with 1472 bytes answered: %.3f ms guest\n", GuestMs(rig, NetSever));
    rig.Take();

    // 1 MiB in lock-step, host time.
    rig.nic().receive(peer.Wrq("big.bin"));
    rig.Serve();
    rig.Take();
    rig.Console();
    const int blocks = 2048;
    const auto t0 = std::chrono::steady_clock::now();
    const double g0 = rig.hb().now_ms();
    for (int b = 1; b <= blocks + 1; ++b) {
        rig.Deliver(peer.Data(static_cast<uint16_t>(b), b <= blocks ? block : Bytes{}));
        rig.Take();
    }
    const double host_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf(
        "1 MiB transfer: %.2f s host (%.1f MB/s), %.0f ms guest incl. 2 ms idle per "
        "block; download_len 0x%x\n",
        host_s, 1.048576 / host_s, rig.hb().now_ms() - g0, download_len);
    return 0;
}
