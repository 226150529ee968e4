// A TFTP "put" to the monitor's receiver (the board is the server) with libcurl.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "progress.h"

namespace koraxctl {

struct TftpResult {
    std::string error;      // empty on success
    bool answered = false;  // the server took the write request
    double seconds = 0;     // how long it took
};
// Sends `bytes` as file `name` to host:port, giving up after `timeout_ms` without an answer.
TftpResult TftpPut(const std::string& host, uint16_t port, const std::string& name,
                   const std::vector<uint8_t>& bytes, Progress& progress, int timeout_ms);

}  // namespace koraxctl
