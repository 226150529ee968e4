// Unrelated traffic during an upload: datagrams for another port of the board while a file is
// put. The board drops them, the file arrives byte for byte, and the put takes no longer than
// without them plus the wire time of that traffic.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

// The board's stack names its default time to live IP_TTL too; the socket option is not used.
#undef IP_TTL
#include "engine/engine.h"
#include "../unit/load_net_support.h"
#include "emu_fixture.h"
#include "host_board.h"
#include "net_support.h"

namespace {

using korax_test::Escape;
using net_system::kDownloadAddr;
using net_system::NetBoard;
using net_test::Client;

constexpr uint16_t kNoisePort = 7777;  // a board port nothing listens on

// Sends one small datagram every `period` to 127.0.0.1:port until stopped.
class Noise {
   public:
    Noise(uint16_t port, std::chrono::microseconds period) {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        const sockaddr_in to = korax_system::LoopbackAddress(port);
        thread_ = std::thread([this, to, period] {
            const char payload[32] = "unrelated traffic";
            auto next = std::chrono::steady_clock::now();
            while (!stop_) {
                if (sendto(fd_, payload, sizeof payload, 0, reinterpret_cast<const sockaddr*>(&to),
                           sizeof to) > 0)
                    ++sent_;
                next += period;
                std::this_thread::sleep_until(next);
            }
        });
    }
    ~Noise() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    uint64_t sent() const { return sent_; }

   private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> sent_{0};
    std::thread thread_;
};

uint16_t HostPortFor(NetBoard& b, uint16_t guest_port) {
    for (const auto& rule : b.net().forwards())
        if (rule.udp && rule.guest_port == guest_port)
            return rule.host_port;
    return 0;
}

// One put of `file` by tftp-hpa during "load", checked on the console and in SDRAM.
void Put(NetBoard& b, const net_test::TestFile& file) {
    EXPECT_TRUE(b.type_until("load\r", "Press ESC key to exit\r\n"));
    net_test::Child put(net_test::PutCommand(Client::kTftpHpa, b.tftp_port(), file.path, "f"));
    EXPECT_TRUE(b.run_with(put, 120)) << put.output();
    EXPECT_EQ(put.exit_code(), 0) << put.output();
    const std::string out = b.take_output();
    EXPECT_NE(out.find("TFTP transfer finished, and receive " + net_system::Hex(file.bytes.size()) +
                       " bytes.\r\n\\>"),
              std::string::npos)
        << Escape(out);
    EXPECT_TRUE(b.sdram(kDownloadAddr, file.bytes.size()) == file.bytes);
}

// A stock client through the user-mode network while datagrams for another port of the board
// flood it at 40,000 per second: the put completes and the file is exact.
TEST(NetNoise, PutThroughAFloodOfUnrelatedDatagramsIsExact) {
    if (!net_test::HaveProgram(net_test::PutCommand(Client::kTftpHpa, 1, "f", "f")[0]))
        GTEST_SKIP() << "tftp-hpa is not installed";
    NetBoard b("user,hostfwd=udp:127.0.0.1:0-:69,hostfwd=udp:127.0.0.1:0-:7777");
    if (!b.ready())
        GTEST_SKIP() << b.error();
    const uint16_t noise_port = HostPortFor(b, kNoisePort);
    ASSERT_NE(noise_port, 0);
    const auto file = net_test::MakeTestFile("noise.bin", 256 * 1024, 7);
    const uint64_t before = b.net().stats().to_board;
    {
        Noise noise(noise_port, std::chrono::microseconds(25));
        Put(b, file);
        EXPECT_GT(noise.sent(), 0u);
    }
    // The board got the unrelated datagrams too, not only the put's own frames.
    EXPECT_GT(b.net().stats().to_board - before, file.bytes.size() / 512 + 10);
}

// --- the same in guest time, repeatable: an in-process client and frames put on the wire by
// the test, so that the put's duration can be compared with and without the traffic.

struct GuestPut {
    uint64_t ps = 0;  // guest time from the first frame of the put to its last acknowledgement
    uint64_t noise_frames = 0;
    std::string output;
};

// "load", a put of `file` by a client answering within 200 us, and a frame for another port of
// the board every `noise_period_ps` of guest time (0: none) from the prompt of the wait on.
GuestPut PutInGuestTime(const korax_test::Bytes& file, uint64_t noise_period_ps) {
    GuestPut r;
    emu::Machine m({}, emu::MakeCpu);
    EXPECT_TRUE(korax_system::BootToPrompt(m));
    m.board().uart(0).clear_output();
    korax_test::ConsoleHooks hooks(m.board());
    korax_test::TftpPut put(m.board(), hooks, "Press ESC key to exit\r\n", file, "noise.bin");
    korax_test::Peer other;
    other.ip = 0xc0a81002;
    other.mac = {0x02, 0, 0, 0, 0, 0x02};
    const korax_test::Bytes noise = other.ToBoard(kNoisePort, korax_test::Bytes(18, 0x5a));
    uint64_t begin = 0, next_noise = 0;
    hooks.EveryPoll([&] {
        const uint64_t now = m.board().clock().now_ps();
        if (!begin && !put.acks().empty())
            begin = now;
        if (noise_period_ps && !put.finished() && now >= next_noise) {
            if (!next_noise)
                next_noise = now;
            m.board().nic().receive(noise);
            ++r.noise_frames;
            next_noise += noise_period_ps;
        }
        if (put.finished() && !r.ps)
            r.ps = now - begin;
    });
    m.board().uart(0).type("load\r");
    EXPECT_TRUE(m.run_until([&] { return put.finished() && korax_system::AtPrompt(m); },
                            120 * sim::kPsPerSecond));
    EXPECT_TRUE(put.finished());
    const uint8_t* stored = m.board().sdram(kDownloadAddr, static_cast<uint32_t>(file.size()));
    EXPECT_TRUE(stored && korax_test::Bytes(stored, stored + file.size()) == file);
    r.output = m.board().uart(0).output();
    return r;
}

// Frames that arrive together are all taken at the next service: unrelated traffic costs a put
// the time the board needs to drop it, not a wait for further frames behind every block.
TEST(NetNoise, UnrelatedTrafficDoesNotHoldBlocksBackInTheRing) {
    if (!korax_system::MissingImages().empty())
        GTEST_SKIP() << korax_system::MissingImages();
    const korax_test::Bytes file = korax_test::MakeImage(256 * 1024, 0xea000000);
    const GuestPut quiet = PutInGuestTime(file, 0);
    for (uint64_t per_second : {500, 2000, 5000}) {
        SCOPED_TRACE(per_second);
        const GuestPut noisy = PutInGuestTime(file, sim::kPsPerSecond / per_second);
        EXPECT_GT(noisy.noise_frames, 0u);
        EXPECT_EQ(Escape(noisy.output), Escape(quiet.output));
        // A 60-byte frame takes 67 us of a 10 Mbit/s wire: the put may take that long per
        // frame of traffic on top of its own time, and no more.
        const uint64_t wire_ps = noisy.noise_frames * 67 * sim::kPsPerUs;
        EXPECT_LE(noisy.ps, quiet.ps + wire_ps)
            << "quiet " << quiet.ps / sim::kPsPerMs << " ms, with " << noisy.noise_frames
            << " frames " << noisy.ps / sim::kPsPerMs << " ms";
    }
}

}  // namespace
