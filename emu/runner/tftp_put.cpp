/*
 * Sends one file by TFTP over a non-blocking loopback socket, one packet in flight at a time.
 * start() sends the write request, then the caller drives the transfer through repeated service()
 * calls, which match acknowledgements against block_ and send the next block or repeat packet_.
 * The transfer ends in done or failed, and both close the socket.
 */
#include "runner/tftp_put.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace emu::runner {
namespace {

constexpr uint16_t kWriteRequest = 2;
constexpr uint16_t kData = 3;
constexpr uint16_t kAck = 4;
constexpr uint16_t kError = 5;

// Appends the high byte first, the order TFTP uses: block 258 becomes 1, 2.
void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

}  // namespace

TftpPut::~TftpPut() {
    close_socket();
}

void TftpPut::close_socket() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Makes a second call harmless, so the destructor may run after fail() or a finished
        // upload has closed the socket.
        fd_ = -1;
    }
}

bool TftpPut::start(uint16_t port, const std::string& name, const std::vector<uint8_t>& data,
                    uint64_t now_ps, std::string& error) {
    close_socket();
    // Non-blocking, so that the receive loop in service() ends when no datagram is waiting.
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        error = std::string("no UDP socket: ") + std::strerror(errno);
        return false;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0, which lets the system pick a free one.
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        error = std::string("no loopback UDP port: ") + std::strerror(errno);
        close_socket();
        return false;
    }
    port_ = port;
    data_ = data;
    // The write request is acknowledged as block 0, so service() needs no separate case for it.
    block_ = 0;
    last_sent_ = false;
    retries_ = 0;
    detail_.clear();
    packet_.clear();
    Put16(packet_, kWriteRequest);
    packet_.insert(packet_.end(), name.begin(), name.end());
    packet_.push_back(0);
    for (char c : std::string("octet")) {
        packet_.push_back(static_cast<uint8_t>(c));
    }
    packet_.push_back(0);
    // Set before sending, because send_packet() may call fail(), whose state must stand.
    state_ = UploadState::running;
    sent_ps_ = now_ps;
    send_packet();
    return true;
}

void TftpPut::send_packet() {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port_);
    if (::sendto(fd_, packet_.data(), packet_.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to) < 0) {
        fail(std::string("cannot send to the board's forwarded port: ") + std::strerror(errno));
    }
}

void TftpPut::send_block() {
    ++block_;
    size_t from = static_cast<size_t>(block_ - 1) * kBlock;
    // With 1024 bytes, block 3 starts at 1024 and has length 0. That empty block is needed, since
    // only a short block tells the receiver that the file has ended.
    size_t len = std::min(kBlock, data_.size() - from);
    packet_.clear();
    Put16(packet_, kData);
    Put16(packet_, block_);
    packet_.insert(packet_.end(), data_.begin() + static_cast<std::ptrdiff_t>(from),
                   data_.begin() + static_cast<std::ptrdiff_t>(from + len));
    last_sent_ = len < kBlock;
    retries_ = 0;
    send_packet();
}

void TftpPut::fail(const std::string& why) {
    state_ = UploadState::failed;
    detail_ = why;
    close_socket();
}

void TftpPut::service(uint64_t now_ps) {
    while (state_ == UploadState::running) {
        uint8_t answer[kBlock + 4];
        ssize_t n = ::recv(fd_, answer, sizeof answer, 0);
        // An empty queue and a receive error both end the loop; the retry timer below then
        // decides.
        if (n < 0) {
            break;
        }
        if (n >= 4 && Get16(answer) == kError) {
            // The message may lack its closing zero, so the search stops at the bytes received.
            std::string text(
                reinterpret_cast<char*>(answer + 4),
                strnlen(reinterpret_cast<char*>(answer + 4), static_cast<size_t>(n) - 4));
            fail("the board answered error " + std::to_string(Get16(answer + 2)) + ": " + text);
            return;
        }
        if (n < 4 || Get16(answer) != kAck || Get16(answer + 2) != block_) {
            continue;  // a late duplicate or something else: wait for the right one
        }
        sent_ps_ = now_ps;
        if (last_sent_) {
            state_ = UploadState::done;
            close_socket();
            return;
        }
        // The block number has 16 bits and would wrap to 0 next. The largest file that fits is
        // 65534 full blocks and 511 bytes.
        if (block_ == 0xffff) {
            fail("the file needs more than 65535 blocks");
            return;
        }
        send_block();
    }
    // Checked again because sending a block in the loop may have failed the upload.
    if (state_ == UploadState::running && now_ps - sent_ps_ >= kRetryPs) {
        // With five retries 500 ms apart, an unanswered packet fails the upload 3 s after it was
        // first sent.
        if (retries_ == kRetries) {
            fail("no acknowledgement of " + (block_ == 0 ? std::string("the write request")
                                                         : "block " + std::to_string(block_)));
            return;
        }
        ++retries_;
        sent_ps_ = now_ps;
        send_packet();
    }
}

}  // namespace emu::runner
