#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "runner/tftp_put.h"

namespace emu::runner {
namespace {

constexpr uint64_t kMs = 1000000000ull;

// The receiving end on loopback, as the board's TFTP port looks through the forward: it
// answers the write request and each block with an acknowledgement, written from the protocol
// here rather than from the client's code, and can be told to lose answers.
class Receiver {
   public:
    Receiver() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Receiver() { ::close(fd_); }

    uint16_t port = 0;
    std::string request;            // "name\0mode\0"
    std::vector<uint8_t> received;  // the file, in block order
    int lose_acks_of = -1;          // this block's first acknowledgement is lost
    bool silent = false;
    bool refuse = false;  // answers the request with an error packet
    int packets = 0;

    void serve() {
        uint8_t p[600];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n;
        while ((n = ::recvfrom(fd_, p, sizeof p, 0, reinterpret_cast<sockaddr*>(&from), &len)) >=
               0) {
            ++packets;
            if (silent) {
                continue;
            }
            int op = p[0] << 8 | p[1];
            int block = 0;
            if (op == 2) {
                request.assign(reinterpret_cast<char*>(p + 2), static_cast<size_t>(n) - 2);
                if (refuse) {
                    const uint8_t err[] = {0, 5, 0, 3, 'f', 'u', 'l', 'l', 0};
                    ::sendto(fd_, err, sizeof err, 0, reinterpret_cast<sockaddr*>(&from), len);
                    continue;
                }
            } else if (op == 3) {
                block = p[2] << 8 | p[3];
                if (block == expected_) {
                    received.insert(received.end(), p + 4, p + n);
                    ++expected_;
                }
                if (block == lose_acks_of) {
                    lose_acks_of = -1;
                    continue;
                }
            }
            const uint8_t ack[] = {0, 4, static_cast<uint8_t>(block >> 8),
                                   static_cast<uint8_t>(block)};
            ::sendto(fd_, ack, sizeof ack, 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }

   private:
    int fd_ = -1;
    int expected_ = 1;
};

// Runs the upload in guest-time steps of a millisecond, the receiver answering between them.
uint64_t Upload(Receiver& rx, TftpPut& put, const std::vector<uint8_t>& data) {
    std::string error;
    EXPECT_TRUE(put.start(rx.port, "app.bin", data, 0, error)) << error;
    uint64_t now = 0;
    while (put.state() == UploadState::running && now < 10000 * kMs) {
        now += kMs;
        rx.serve();
        put.service(now);
    }
    return now;
}

std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    }
    return v;
}

TEST(TftpPut, FilesOfEverySizeArriveWholeInBlocks) {
    for (size_t size : {0, 1, 511, 512, 513, 1024, 5000}) {
        SCOPED_TRACE(size);
        Receiver rx;
        TftpPut put;
        Upload(rx, put, Pattern(size));
        EXPECT_EQ(put.state(), UploadState::done) << put.detail();
        EXPECT_EQ(rx.received, Pattern(size));
        EXPECT_EQ(rx.request, std::string("app.bin\0octet\0", 14));
        // The request, every block, and the empty block after a file of whole blocks.
        EXPECT_EQ(rx.packets, static_cast<int>(1 + size / 512 + 1));
    }
}

TEST(TftpPut, ALostAcknowledgementIsAnsweredByTheSameBlockAgain) {
    Receiver rx;
    rx.lose_acks_of = 2;
    TftpPut put;
    Upload(rx, put, Pattern(1500));
    EXPECT_EQ(put.state(), UploadState::done) << put.detail();
    EXPECT_EQ(rx.received, Pattern(1500));
    EXPECT_EQ(rx.packets, 1 + 3 + 1);
}

TEST(TftpPut, ASilentBoardFailsTheUploadAfterItsRetries) {
    Receiver rx;
    rx.silent = true;
    TftpPut put;
    uint64_t ended = Upload(rx, put, Pattern(100));
    EXPECT_EQ(put.state(), UploadState::failed);
    EXPECT_EQ(put.detail(), "no acknowledgement of the write request");
    EXPECT_EQ(rx.packets, 1 + TftpPut::kRetries);
    EXPECT_EQ(ended, (TftpPut::kRetries + 1) * TftpPut::kRetryPs);
}

TEST(TftpPut, AnErrorFromTheBoardEndsTheUploadWithItsText) {
    Receiver rx;
    rx.refuse = true;
    TftpPut put;
    Upload(rx, put, Pattern(100));
    EXPECT_EQ(put.state(), UploadState::failed);
    EXPECT_EQ(put.detail(), "the board answered error 3: full");
}

}  // namespace
}  // namespace emu::runner
