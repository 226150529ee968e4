#include <gtest/gtest.h>

#include "emu/net/net_backend.h"

namespace emu::net {
namespace {

TEST(NetOptions, DefaultUserModeForwardsTftp) {
    std::string error;
    const auto o = ParseNetOption("user", &error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->kind, NetOptions::Kind::kUser);
    EXPECT_EQ(o->host, 0xc0a81001u);
    EXPECT_EQ(o->network, 0xc0a81000u);
    EXPECT_EQ(o->netmask, 0xffffff00u);
    // With no hostfwd given, a single default rule is supplied: loopback UDP port 6969 to port 69
    // of 192.168.16.8.
    ASSERT_EQ(o->forwards.size(), 1u);
    EXPECT_TRUE(o->forwards[0].udp);
    EXPECT_EQ(o->forwards[0].host_addr, 0x7f000001u);
    EXPECT_EQ(o->forwards[0].host_port, 6969);
    EXPECT_EQ(o->forwards[0].guest_addr, 0xc0a81008u);
    EXPECT_EQ(o->forwards[0].guest_port, 69);
    EXPECT_FALSE(o->faults.active());
}

TEST(NetOptions, UserModeWithRulesAndFaults) {
    std::string error;
    const auto o = ParseNetOption(
        "user,id=n0,hostfwd=udp:127.0.0.1:7000-:69,hostfwd=tcp::8080-192.168.16.9:80,"
        "drop=10,dup=5%,reorder=2.5,seed=42,hold=7",
        &error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->id, "n0");
    // Explicit rules replace the default one; otherwise there would be three.
    ASSERT_EQ(o->forwards.size(), 2u);
    EXPECT_EQ(o->forwards[0].host_port, 7000);
    // The rule leaves the guest address empty ("-:69"), which selects the default board address.
    EXPECT_EQ(o->forwards[0].guest_addr, 0xc0a81008u);
    EXPECT_FALSE(o->forwards[1].udp);
    EXPECT_EQ(o->forwards[1].host_addr, 0x7f000001u);  // empty host address is loopback
    EXPECT_EQ(o->forwards[1].guest_addr, 0xc0a81009u);
    EXPECT_EQ(o->forwards[1].guest_port, 80);
    EXPECT_DOUBLE_EQ(o->faults.drop, 0.10);
    EXPECT_DOUBLE_EQ(o->faults.duplicate, 0.05);
    EXPECT_DOUBLE_EQ(o->faults.reorder, 0.025);
    EXPECT_EQ(o->faults.seed, 42u);
    // The option is given in milliseconds and stored in microseconds, so hold=7 becomes 7000.
    EXPECT_EQ(o->faults.hold_us, 7000u);
}

TEST(NetOptions, OtherNetwork) {
    std::string error;
    const auto o = ParseNetOption("user,net=10.9.0.0/16,host=10.9.0.1,guest=10.9.3.4", &error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->network, 0x0a090000u);
    EXPECT_EQ(o->netmask, 0xffff0000u);
    EXPECT_EQ(o->forwards[0].guest_addr, 0x0a090304u);
}

TEST(NetOptions, TapAndNone) {
    std::string error;
    auto o = ParseNetOption("tap,ifname=ktap0,netns=korax-t1,drop=1", &error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->kind, NetOptions::Kind::kTap);
    EXPECT_EQ(o->ifname, "ktap0");
    EXPECT_EQ(o->netns, "korax-t1");
    // Values are percentages even without the sign, so drop=1 is a share of 0.01, not of 1.
    EXPECT_DOUBLE_EQ(o->faults.drop, 0.01);
    o = ParseNetOption("none", &error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->kind, NetOptions::Kind::kNone);
}

TEST(NetOptions, Rejected) {
    const char* const bad[] = {
        "",
        "slirp",
        "user,",
        "user,foo=1",
        "user,hostfwd=udp:127.0.0.1:6969",
        "user,hostfwd=icmp::1-:2",
        "user,hostfwd=udp::70000-:69",
        "user,hostfwd=udp::6969-:0",
        "user,hostfwd=udp:1.2.3:6969-:69",
        "user,hostfwd=udp::6969-10.0.0.1:69",  // outside the virtual network
        "user,hostfwd=udp::69x-:69",
        "user,drop=60,dup=30,reorder=20",  // more than every frame
        "user,drop=101",
        "user,seed=-3",
        "user,hold=99999999",
        "user,net=192.168.16.0/33",
        "user,net=192.168.16.0/255.0.255.0",
        "user,net=192.168.16.0/31",
        "user,host=192.168.17.1",
        "user,guest=192.168.16.1",  // the virtual host itself
        "user,host=192.168.16.255",
        "user,ifname=tap0",
        "tap",
        "tap,ifname=",
        "tap,ifname=a-name-much-too-long",
        "tap,ifname=../x",
        "tap,ifname=t0,netns=..",
        "tap,ifname=t0,netns=a/b",
        "tap,ifname=t0,hostfwd=udp::1-:2",
        "none,ifname=t0",
        "user,id",
    };
    for (const char* text : bad) {
        // Declared inside the loop so that a message left by the previous entry cannot pass for
        // this one's.
        std::string error;
        EXPECT_FALSE(ParseNetOption(text, &error)) << "'" << text << "'";
        EXPECT_FALSE(error.empty()) << "'" << text << "' gave no reason";
    }
}

TEST(NetOptions, Addresses) {
    EXPECT_EQ(ParseIp("192.168.16.8"), 0xc0a81008u);
    EXPECT_EQ(ParseIp("0.0.0.0"), 0u);
    EXPECT_FALSE(ParseIp("256.1.1.1"));
    EXPECT_FALSE(ParseIp("1.1.1"));
    EXPECT_FALSE(ParseIp("1.1.1.1.1"));
    EXPECT_FALSE(ParseIp("1..1.1"));
    // Four digits in one part are refused even though the value would be 1.
    EXPECT_FALSE(ParseIp("0001.1.1.1"));
    EXPECT_EQ(FormatIp(0xc0a81001), "192.168.16.1");
}

}  // namespace
}  // namespace emu::net
