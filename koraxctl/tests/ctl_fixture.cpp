#include "ctl_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

namespace ctl_test {

std::string MissingImages() {
    for (const char* path : {KORAX_BIOS_BIN, KORAX_APP_BIN})
        if (access(path, R_OK) != 0)
            return std::string("no board image at ") + path;
    return "";
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> bytes(n);
    // The standard fixes mt19937's sequence, so a seed gives the same bytes on each platform.
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(gen());
    return bytes;
}

uint32_t WordAt(const std::vector<uint8_t>& b, size_t at) {
    // Lowest byte first: 78 56 34 12 reads as 0x12345678. The top byte is cast before its shift
    // because 0x80 << 24 doesn't fit an int. at + 3 must lie inside b.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

void PutWord(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

Result RunCtl(const std::vector<std::string>& args) {
    int out[2], err[2];
    Result r;
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return r;
    // A generous time-out for a loaded machine; tests of time-outs give their own -t.
    std::vector<std::string> argv = {KORAXCTL_EXE, "-t", "60"};
    argv.insert(argv.end(), args.begin(), args.end());
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = korax_system::Spawn(argv, null, out[1], err[1]);
    close(null);
    // The parent's write ends have to go, or the reads below would never see the end of the
    // output.
    close(out[1]);
    close(err[1]);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(600);
    // Both pipes are polled together, since a child blocked on a full stderr would never finish
    // its stdout.
    pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0 && std::chrono::steady_clock::now() < end) {
        if (poll(p, 2, 200) <= 0)
            continue;
        for (pollfd& f : p) {
            if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP)))
                continue;
            char buf[4096];
            const ssize_t n = read(f.fd, buf, sizeof buf);
            if (n <= 0) {
                close(f.fd);
                // poll skips negative descriptors, so a closed pipe drops out.
                f.fd = -1;
                --open_fds;
                continue;
            }
            (f.fd == out[0] ? r.out : r.err).append(buf, static_cast<size_t>(n));
        }
    }
    // Pipes still open mean the 600 s ran out; the kill keeps Wait from hanging on the child.
    if (open_fds > 0)
        kill(pid, SIGKILL);
    for (pollfd& f : p)
        if (f.fd >= 0)
            close(f.fd);
    r.code = korax_system::Wait(pid);
    return r;
}

Emu::Emu(Console console, const std::string& flash, const std::vector<std::string>& extra) {
    log_ = flash + ".emu.log";
    const bool on_tcp = console != Console::kPty;
    const uint16_t tcp = on_tcp ? korax_system::FreePort() : 0;
    std::vector<std::string> args = {KORAX_EMU_EXE,
                                     "-bios",
                                     KORAX_BIOS_BIN,
                                     "-pflash",
                                     flash,
                                     "--fast",
                                     "--no-board-log",
                                     "-nic",
                                     "user,hostfwd=udp:127.0.0.1:0-:69",
                                     "-serial",
                                     on_tcp ? "tcp:127.0.0.1:" + std::to_string(tcp) +
                                                  (console == Console::kTcpWire ? ",rx=wire" : "")
                                            : "pty"};
    args.insert(args.end(), extra.begin(), extra.end());
    const int log = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_ = korax_system::Spawn(args, null, null, log);
    close(null);
    close(log);
    // The forward's port is in the network note, a pty's path in the serial note.
    const std::string net = wait_for_note("tftp://127.0.0.1:", 20);
    const size_t at = net.find("tftp://127.0.0.1:");
    if (at == std::string::npos) {
        error_ = "korax-emu did not start: " + net;
        return;
    }
    tftp_port_ = static_cast<uint16_t>(std::stoi(net.substr(at + 17)));
    if (on_tcp) {
        port_ = "tcp:127.0.0.1:" + std::to_string(tcp);
        return;
    }
    const std::string note = wait_for_note("serial on /dev/pts/", 20);
    const size_t pts = note.find("/dev/pts/");
    if (pts == std::string::npos || note.find('\r', pts) == std::string::npos) {
        error_ = "no pty: " + note;
        return;
    }
    port_ = note.substr(pts, note.find('\r', pts) - pts);
}

std::string Emu::wait_for_note(const std::string& marker, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::string text;
    while (std::chrono::steady_clock::now() < end) {
        const auto bytes = ReadBinary(log_);
        text.assign(bytes.begin(), bytes.end());
        const size_t at = text.find(marker);
        // The line must be finished, or a port could be read with digits missing. On a time-out
        // the text goes back as well, so the callers search it again.
        if (at != std::string::npos && text.find('\n', at) != std::string::npos)
            return text;
        // The child has ended; clearing pid_ keeps stop from finishing it a second time.
        if (korax_system::WaitAWhile(pid_, 0) != -1) {
            pid_ = -1;
            return text;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return text;
}

bool Emu::stop() {
    if (pid_ <= 0)
        return false;
    const int status = korax_system::Finish(pid_);
    pid_ = -1;
    return status == 0;
}

Emu::~Emu() {
    stop();
    std::remove(log_.c_str());
}

}  // namespace ctl_test
