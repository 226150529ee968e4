// Helpers for tests that start the korax-emu program as a user would: free loopback ports,
// child processes, console reads with a time limit.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace korax_system {

// A loopback TCP port nobody listens on right now.
uint16_t FreePort();
// Starts args[0] with args; the descriptors given (>= 0) become its stdin, stdout, stderr.
pid_t Spawn(const std::vector<std::string>& args, int in = -1, int out = -1, int err = -1);
// A connection to the loopback port, retried for up to 4 s while the program starts.
int Connect(uint16_t port);
// Reads until `text` arrived, the other side closed or `seconds` passed.
std::string ReadUntil(int fd, const std::string& text, int seconds = 10);
// Writes `keys` one byte every 5 ms, as a person types: the console's bytes reach the board at
// the line's rate, and the monitor (no receive FIFO) loses what a pasted line sends faster than
// it reads. False when a write fails.
bool TypeKeys(int fd, const std::string& keys);
// Writes `keys` one byte at a time, each printable key but the last after the board echoed the
// one before, so that none is lost however slowly the emulator runs. Returns what the board
// sent meanwhile.
std::string TypeEchoed(int fd, const std::string& keys);
// SIGTERM, then the exit status (-100 - signal when it was killed by one).
int Finish(pid_t pid);
// The exit status of a child that ends by itself (-100 - signal when killed by one).
int Wait(pid_t pid);

// Ends a child that a failed assertion left running.
struct Reaper {
    pid_t pid;
    ~Reaper() {
        if (pid > 0)
            Finish(pid);
    }
};

}  // namespace korax_system
