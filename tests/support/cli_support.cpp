/*
 * Starts programs as child processes, talks to them over loopback sockets or pipes, and collects
 * their output and exit status. Spawn yields a pid that is reaped once, by Wait, Finish or a
 * WaitAWhile that saw the child end; after that the system may reuse the number. Console text is
 * read through ReadUntil, whose short polls keep a silent program from blocking past the time
 * limit. RunToEnd joins these steps for programs that need no input.
 */
#include "cli_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace korax_system {

sockaddr_in LoopbackAddress(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

uint16_t BindLoopback(int fd) {
    // Port 0 lets the kernel choose a free port; getsockname then reads back which one it took.
    sockaddr_in a = LoopbackAddress(0);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}

uint16_t FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const uint16_t port = BindLoopback(fd);
    // Closing the socket gives the port up again, so that the program under test can bind it.
    close(fd);
    return port;
}

pid_t Spawn(const std::vector<std::string>& args, int in, int out, int err) {
    const pid_t pid = fork();
    if (pid == 0) {
        // dup2 leaves the copy without close-on-exec, so a descriptor opened with O_CLOEXEC
        // survives exec as 0, 1 or 2 while its original number closes.
        if (in >= 0)
            dup2(in, 0);
        if (out >= 0)
            dup2(out, 1);
        if (err >= 0)
            dup2(err, 2);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when exec failed. _exit skips the exit handlers and stdio buffers copied
        // from the test; 127 is what a shell reports for a command not found.
        _exit(127);
    }
    return pid;
}

int Connect(uint16_t port) {
    for (int tries = 0; tries < 200; ++tries) {
        // Each try takes a new socket, since the state of one whose connect failed is unspecified.
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in a = LoopbackAddress(port);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0)
            return fd;
        close(fd);
        usleep(20000);
    }
    return -1;
}

std::string ReadUntil(int fd, const std::string& text, int seconds) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The search covers everything received, so a match split over two reads is found. The result
    // may run on past `text`, and after a timeout it lacks it.
    while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[512];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

bool TypeKeys(int fd, const std::string& keys, int gap_ms) {
    for (char c : keys) {
        if (write(fd, &c, 1) != 1)
            return false;
        usleep(static_cast<useconds_t>(gap_ms) * 1000);
    }
    return true;
}

std::string TypeEchoed(int fd, const std::string& keys) {
    std::string shown;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (write(fd, &keys[i], 1) != 1)
            break;
        // Only printable keys are expected back as themselves; a control byte within the line gets
        // a fixed pause instead.
        const bool printable = keys[i] >= 0x20 && keys[i] < 0x7f;
        if (i + 1 < keys.size() && printable)
            shown += ReadUntil(fd, std::string(1, keys[i]));
        else if (i + 1 < keys.size())
            usleep(5000);
    }
    return shown;
}

int Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    // Signal 15 gives -115, which no exit status (0 to 255) can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -100 - WTERMSIG(status);
}

int Finish(pid_t pid) {
    kill(pid, SIGTERM);
    return Wait(pid);
}

int WaitAWhile(pid_t pid, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -100 - WTERMSIG(status);
        if (std::chrono::steady_clock::now() >= end)
            return -1;
        usleep(10000);
    }
}

Finished RunToEnd(const std::vector<std::string>& args, int seconds) {
    Finished r;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return r;
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = Spawn(args, null, out[1], err[1]);
    close(null);
    // The parent's copies of the write ends must go, or the reads below would never see end of
    // file.
    close(out[1]);
    close(err[1]);
    Reaper reaper{pid};
    r.out = ReadUntil(out[0], "\x04", seconds);  // to the end
    r.err = ReadUntil(err[0], "\x04", 10);
    close(out[0]);
    close(err[0]);
    r.status = Wait(pid);
    // The child is reaped already: with 0 the Reaper sends no signal to a pid that may be reused.
    reaper.pid = 0;
    return r;
}

std::vector<uint8_t> ReadBinary(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

void WriteBinary(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

TempDir::TempDir() {
    char dir[] = "/tmp/korax-test-XXXXXX";
    if (mkdtemp(dir))
        path_ = dir;
}

TempDir::~TempDir() {
    if (path_.empty())
        return;
    // The error_code overload reports failures without throwing, which a destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::names() const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(path_, ignored))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace korax_system
