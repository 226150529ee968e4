// Images to the board's SDRAM through the monitor: its network download wait (the board is
// the TFTP server) or its serial receive loop (a raw stream on the console line).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "args.h"
#include "session.h"

namespace koraxctl {

// Starts the network download wait with `command` and puts `bytes` to it; returns once the
// board has reported the whole file.
void TftpUpload(const Args& a, Session& s, const std::string& command,
                const std::vector<uint8_t>& bytes, const std::string& name);
// Starts the serial receive loop with `command` ("comload A" or "comrun") and streams `bytes`
// back to back: the loop takes the whole line rate, and a pause would end the transfer.
void SerialUpload(const Args& a, Session& s, const std::string& command,
                  const std::vector<uint8_t>& bytes);

}  // namespace koraxctl
