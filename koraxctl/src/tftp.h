// A TFTP "put" to the monitor's receiver (the board is the server) with libcurl.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "progress.h"

namespace koraxctl {

// Sends `bytes` as file `name` to host:port. Returns an empty string on success, else what
// went wrong.
std::string TftpPut(const std::string& host, uint16_t port, const std::string& name,
                    const std::vector<uint8_t>& bytes, Progress& progress);

}  // namespace koraxctl
