// Helpers for tests that start programs (korax-emu, koraxctl) as a user would: free loopback
// ports, child processes, console reads with a time limit, files and directories of the test's
// own. Plain POSIX: no board, emulator or test framework behind them.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// From <netinet/in.h>, which the users of LoopbackAddress include (left out here: the board's
// network headers name some of its macros, IP_TTL, for their own).
struct sockaddr_in;

namespace korax_system {

// 127.0.0.1:port.
sockaddr_in LoopbackAddress(uint16_t port);
// Binds the socket to a free port on loopback; the port, 0 when it failed.
uint16_t BindLoopback(int fd);
// A loopback TCP port nobody listens on right now.
uint16_t FreePort();
// Starts args[0] (found on PATH unless it has a slash) with args; the descriptors given (>= 0)
// become its stdin, stdout, stderr.
// Descriptors of the test that the child must not keep are best opened with O_CLOEXEC.
pid_t Spawn(const std::vector<std::string>& args, int in = -1, int out = -1, int err = -1);
// A connection to the loopback port, retried for up to 4 s while the program starts.
int Connect(uint16_t port);
// Reads until `text` arrived, the other side closed or `seconds` passed.
std::string ReadUntil(int fd, const std::string& text, int seconds = 10);
// Writes `keys` one byte every `gap_ms` (5 ms), as a person types: the console's bytes reach
// the board at the line's rate, and the monitor (no receive FIFO) loses what a pasted line sends
// faster than it reads. False when a write fails.
bool TypeKeys(int fd, const std::string& keys, int gap_ms = 5);
// Writes `keys` one byte at a time, each printable key but the last after the board echoed the
// one before, so that none is lost however slowly the emulator runs. Returns what the board
// sent meanwhile.
std::string TypeEchoed(int fd, const std::string& keys);
// SIGTERM, then the exit status (-100 - signal when it was killed by one).
int Finish(pid_t pid);
// The exit status of a child that ends by itself (-100 - signal when killed by one).
int Wait(pid_t pid);
// The exit status when the child ends within `seconds` (0: has it ended now?), else -1 and the
// child is left running.
int WaitAWhile(pid_t pid, int seconds);

// Ends a child that a failed assertion left running.
struct Reaper {
    pid_t pid;
    ~Reaper() {
        if (pid > 0)
            Finish(pid);
    }
};

// What a program run to its end printed, and how it ended.
struct Finished {
    int status = -1;  // as Wait() gives it; -1 when the pipes could not be made
    std::string out;
    std::string err;
};
// Runs args with /dev/null as stdin to its end: its stdout (read for up to `seconds`), then its
// stderr, then its exit status. A child still running when an assertion fails is ended.
Finished RunToEnd(const std::vector<std::string>& args, int seconds = 60);

// A whole file; empty when it cannot be read.
std::vector<uint8_t> ReadBinary(const std::string& path);
// Replaces the file with `bytes`.
void WriteBinary(const std::string& path, const std::vector<uint8_t>& bytes);

// A directory of the test's own under /tmp, removed with everything in it.
class TempDir {
   public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // Empty when none could be made.
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // The names of what is in it, sorted.
    std::vector<std::string> names() const;

   private:
    std::string path_;
};

}  // namespace korax_system
