// Ping through a tap: a network namespace made by the test holds a tap device with the board's
// gateway address 192.168.16.1/24, the emulator is attached to it, and the namespace's ping
// reaches the board. The board answers only while a network download waits.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "host_board.h"
#include "host_tools.h"
#include "net_support.h"

namespace {

using net_test::Sh;
using net_test::TestNamespace;

using korax_test::Escape;
using net_system::NetBoard;

// Runs the board while the namespace's ping sends `count` echo requests to the board.
struct PingResult {
    int exit_code = -1;
    std::string output;
};
PingResult Ping(NetBoard& b, const std::string& ns, int count) {
    net_test::Child ping({"ip", "netns", "exec", ns, "ping", "-n", "-c", std::to_string(count),
                          "-i", "0.2", "-W", "1", "192.168.16.8"});
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    b.machine().run_until([&] { return ping.done() || std::chrono::steady_clock::now() > end; },
                          3600 * net_system::kPsPerSecond);
    ping.stop();
    return {ping.exit_code(), ping.output()};
}

TEST(TapPing, AnsweredWhileLoadWaitsNotBeforeNorAfter) {
    TestNamespace ns("korax-ping-", "kp0");
    if (!ns.ok()) {
        if (std::getenv("CI")) {
            FAIL() << "CI must be able to make a network namespace with a tap device";
        }
        GTEST_SKIP() << "cannot make a network namespace with a tap device here (needs root)";
    }
    NetBoard b("tap,ifname=kp0,netns=" + ns.name());
    if (!b.ready()) {
        GTEST_SKIP() << b.error();
    }
    // Before any download command the controller is not even configured.
    const PingResult fresh = Ping(b, ns.name(), 2);
    EXPECT_NE(fresh.output.find("2 packets transmitted, 0 received"), std::string::npos)
        << fresh.output;

    ASSERT_TRUE(b.type_until("load\r", "Press ESC key to exit\r\n"));
    const PingResult waiting = Ping(b, ns.name(), 3);
    EXPECT_EQ(waiting.exit_code, 0) << waiting.output;
    EXPECT_NE(waiting.output.find("3 packets transmitted, 3 received"), std::string::npos)
        << waiting.output;

    // ESC ends the wait; back at the prompt the board no longer answers.
    b.machine().board().uart(0).type("\x1b");
    ASSERT_TRUE(b.run_to_prompt());
    EXPECT_EQ(Escape(b.take_output()),
              Escape("load\r\nNow begin address for download, use address 0xc008000\r\n"
                     "Load image file from host\r\n"
                     "Type tftp -i 192.168.16.8 put filename at the host PC\r\n"
                     "Press ESC key to exit\r\n\r\n\\>"));
    const PingResult idle = Ping(b, ns.name(), 3);
    EXPECT_NE(idle.exit_code, 0) << idle.output;
    EXPECT_NE(idle.output.find("3 packets transmitted, 0 received"), std::string::npos)
        << idle.output;
}

}  // namespace
