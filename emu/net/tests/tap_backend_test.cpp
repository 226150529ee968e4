// The tap backend against a tap interface inside a network namespace made for the test, where
// the kernel plays the host 192.168.16.1. Skipped (and saying why) where no namespace can be
// made, e.g. without root.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "emu/net/net_backend.h"
#include "host_tools.h"
#include "wire.h"

namespace emu::net {
namespace {

using net_test::Sh;
using net_test::TestNamespace;

TEST(TapBackend, MissingInterfaceIsReported) {
    std::string error;
    const auto options = ParseNetOption("tap,ifname=korax-none0", &error);
    ASSERT_TRUE(options) << error;
    EXPECT_FALSE(MakeNetBackend(*options, &error));
    EXPECT_NE(error.find("korax-none0"), std::string::npos) << error;
}

TEST(TapBackend, KernelAnswersArpThroughTheTap) {
    TestNamespace ns("korax-nbt-", "kt0");
    if (!ns.ok()) {
        GTEST_SKIP() << "cannot make a network namespace with a tap device here (needs root)";
    }
    std::string error;
    const auto options = ParseNetOption("tap,ifname=kt0,netns=" + ns.name(), &error);
    ASSERT_TRUE(options) << error;
    auto backend = MakeNetBackend(*options, &error);
    ASSERT_TRUE(backend) << error;
    std::vector<Frame> to_board;
    backend->attach([&](const Frame& f) { to_board.push_back(f); });

    const wire::Mac zero{};
    const Frame request =
        wire::Arp(1, wire::kBoardMac, wire::kBoardIp, zero, wire::kHostIp, wire::kBroadcast);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    const Frame* reply = nullptr;
    // Asked again every 200 ms, as an ARP client would: a request sent while the freshly
    // opened tap is still coming up is dropped by the kernel.
    for (int poll = 0; !reply && std::chrono::steady_clock::now() < end; ++poll) {
        if (poll % 10 == 0) {
            backend->send(request);
        }
        backend->poll(20);
        for (const auto& f : to_board) {
            if (wire::IsArp(f, 2)) {
                reply = &f;
            }
        }
    }
    ASSERT_TRUE(reply) << "no ARP reply from the namespace's kernel";
    EXPECT_EQ(wire::ArpSenderIp(*reply), wire::kHostIp);
    EXPECT_EQ(wire::ArpTargetIp(*reply), wire::kBoardIp);
    EXPECT_TRUE(std::equal(wire::kBoardMac.begin(), wire::kBoardMac.end(), reply->begin()));
    // Opening the tap left this thread in its own namespace: no such interface here.
    EXPECT_FALSE(Sh("ip link show kt0"));
}

}  // namespace
}  // namespace emu::net
