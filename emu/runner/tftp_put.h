// A TFTP upload ("put") that korax-emu makes itself: the write request and the data blocks go
// as UDP datagrams to a host port that the board's network backend forwards to the board's
// TFTP port (127.0.0.1:6969 by default), and the board's acknowledgements come back the same
// way. It keeps guest time, not wall time: service() is called after every network poll, so
// each block follows the acknowledgement of the last at the same guest time in every run.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "runner/board_port.h"

namespace emu::runner {

class TftpPut {
   public:
    TftpPut() = default;
    TftpPut(const TftpPut&) = delete;
    TftpPut& operator=(const TftpPut&) = delete;
    ~TftpPut();

    // Sends the write request for `name` to 127.0.0.1:`port`; false, with `error`, when no
    // socket could be had.
    bool start(uint16_t port, const std::string& name, const std::vector<uint8_t>& data,
               uint64_t now_ps, std::string& error);
    // Reads what the board answered, sends what comes next, and sends the last packet again
    // when no answer came for kRetryPs of guest time (kRetries times, then gives up).
    void service(uint64_t now_ps);

    UploadState state() const { return state_; }
    // Why it failed.
    const std::string& detail() const { return detail_; }
    // The socket the answers arrive on (-1 before start), for a poll() that waits for them.
    int fd() const { return fd_; }

    static constexpr uint64_t kRetryPs = 500ull * 1000000000ull;  // 500 ms
    static constexpr int kRetries = 5;
    static constexpr size_t kBlock = 512;

   private:
    void send_block();
    void send_packet();
    void fail(const std::string& why);
    void close_socket();

    int fd_ = -1;
    uint16_t port_ = 0;
    std::vector<uint8_t> data_;
    std::vector<uint8_t> packet_;  // the last one sent, for a retry
    uint16_t block_ = 0;           // the block in packet_ (0: the write request)
    bool last_sent_ = false;       // packet_ holds the block shorter than kBlock
    uint64_t sent_ps_ = 0;
    int retries_ = 0;
    UploadState state_ = UploadState::idle;
    std::string detail_;
};

}  // namespace emu::runner
