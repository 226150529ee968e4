/*
 * Connects the board's serial line to the user's terminal, a TCP client, a pseudo terminal or
 * nothing. OpenConsole parses the choice and returns a backend whose descriptors are open, or
 * null. Input is read from non-blocking descriptors, so read_input returns at once with whatever
 * has arrived. A terminal that accepts no output makes the board wait, while the TCP and pty
 * backends lose bytes that find no room. The TCP backend accepts later clients and retries unsent
 * output inside read_input, so it depends on that being called regularly.
 */
#include "chardev/console.h"

#include "chardev/charset.h"

#include "hostlib/keymap.h"
#include "hostlib/raw_terminal.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace emu {
namespace {

void SetNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Reads until nothing is left, so fd must be non-blocking or the read after the last byte would
// hang. End of file sets eof and still returns the bytes before it; an error, EAGAIN included,
// just ends the loop.
std::string ReadAvailable(int fd, bool& eof) {
    std::string out;
    char buf[512];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n == 0)
            eof = true;
        break;
    }
    return out;
}

// The terminal: a terminal that holds its output (Ctrl-S) holds the board with it.
void WriteText(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        // EAGAIN can occur although only descriptor 0 was made non-blocking: when both come from
        // one terminal, they share the open file description and its flags. The write is retried
        // after room appears or 10 ms pass; other errors give up the rest.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return;
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 10);
    }
}

// The terminal in raw mode while the emulator runs; restored by the destructor. Output is not
// post-processed: the board's bytes reach the terminal as they are (its own CR LF included),
// apart from the display charset. Keys are translated for the board's line editor.
class StdioConsole final : public Console {
   public:
    StdioConsole(bool translate_keys, bool convert_charset)
        : terminal_(0), translate_keys_(translate_keys) {
        SetNonBlocking(0);
        if (convert_charset)
            charset_.open("GB2312", DisplayCharset::LocaleCharset());
    }
    // O_NONBLOCK belongs to the open file description, which the shell may share, so it must be
    // cleared before leaving. terminal_ is declared first and therefore destroyed last, after the
    // final output.
    ~StdioConsole() override {
        WriteText(1, charset_.flush());
        fcntl(0, F_SETFL, fcntl(0, F_GETFL) & ~O_NONBLOCK);
    }
    std::string read_input() override {
        if (eof_)
            return "";
        const std::string in = ReadAvailable(0, eof_);
        if (!translate_keys_)
            return in;
        // A sequence not completed within a moment was a key of its own (Esc, say).
        const auto now = std::chrono::steady_clock::now();
        // The clock restarts while nothing is held and runs on while a sequence is. An Esc held
        // since 0 ms is flushed by a call at 60 ms, as 60 > 50, even if that call brings no input.
        // At end of file the held part goes out at once, because later calls return early.
        if (!keys_.holding())
            held_since_ = now;
        std::string out = keys_.feed(in);
        if (keys_.holding() && (eof_ || now - held_since_ > std::chrono::milliseconds(50)))
            out += keys_.flush();
        return out;
    }
    void write(uint8_t byte) override { WriteText(1, charset_.put(byte)); }
    void write_bytes(const std::string& bytes) override {
        std::string text;
        for (char c : bytes) text += charset_.put(static_cast<uint8_t>(c));
        WriteText(1, text);
    }
    // A descriptor at end of file is always ready to read, so a wait on it would return at once
    // every time.
    int input_fd() const override { return eof_ ? -1 : 0; }
    bool closed() const override { return eof_; }

   private:
    hostlib::RawTerminal terminal_;
    bool eof_ = false;
    bool translate_keys_;
    hostlib::KeyMap keys_;
    std::chrono::steady_clock::time_point held_since_;
    DisplayCharset charset_;
};

// A listening socket; one client at a time is the console, the next one may follow.
class TcpConsole final : public Console {
   public:
    bool open(const std::string& choice, std::string& error) {
        std::string hostport = choice.substr(4);
        const size_t comma = hostport.find(',');
        if (comma != std::string::npos) {
            nowait_ = hostport.find("nowait", comma) != std::string::npos ||
                      hostport.find("wait=off", comma) != std::string::npos;
            hostport = hostport.substr(0, comma);
        }
        const size_t colon = hostport.rfind(':');
        const std::string host = colon ? hostport.substr(0, colon) : "127.0.0.1";
        const std::string port = hostport.substr(colon + 1);
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_PASSIVE;
        addrinfo* res = nullptr;
        if (getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res) != 0 ||
            !res) {
            error = "cannot resolve " + hostport;
            return false;
        }
        listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        // Lets the port be bound again while connections of an earlier run linger in TIME_WAIT. If
        // socket() failed, bind fails on the -1 and reports it.
        setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        const bool ok =
            bind(listen_fd_, res->ai_addr, res->ai_addrlen) == 0 && listen(listen_fd_, 1) == 0;
        freeaddrinfo(res);
        if (!ok) {
            error = "cannot listen on " + hostport + ": " + std::strerror(errno);
            return false;
        }
        where_ = hostport;
        SetNonBlocking(listen_fd_);
        return true;
    }
    bool wait_for_client(const volatile sig_atomic_t& quit) override {
        if (nowait_)
            return true;
        // Polled, so that a signal ends the wait at once.
        while (!quit && client_fd_ < 0) {
            // The 100 ms limit covers a signal that sets quit just after the loop tested it,
            // before poll could be interrupted.
            pollfd p{listen_fd_, POLLIN, 0};
            if (poll(&p, 1, 100) > 0)
                accept_client();
        }
        return client_fd_ >= 0;
    }
    ~TcpConsole() override {
        if (client_fd_ >= 0)
            close(client_fd_);
        if (listen_fd_ >= 0)
            close(listen_fd_);
    }
    std::string read_input() override {
        if (client_fd_ < 0)
            accept_client();
        socket_full_ = false;  // tried again once per call
        send_pending();
        if (client_fd_ < 0)
            return "";
        bool eof = false;
        std::string in = ReadAvailable(client_fd_, eof);
        if (eof) {
            close(client_fd_);
            client_fd_ = -1;
        }
        return in;
    }
    // Bytes wait in a bounded buffer for a client that reads slowly; a byte that finds the
    // buffer full, or no client, is lost as on a line nobody listens to (counted).
    void write(uint8_t byte) override {
        if (client_fd_ < 0 || pending_.size() >= kOutputBuffer) {
            ++dropped_;
            return;
        }
        pending_ += static_cast<char>(byte);
        if (!socket_full_)
            send_pending();
    }
    void write_bytes(const std::string& bytes) override {
        // Fills the buffer first, then sends once. With 65530 bytes pending, 6 of 10 new ones fit
        // and 4 are counted as dropped.
        for (char c : bytes) {
            if (client_fd_ < 0 || pending_.size() >= kOutputBuffer)
                ++dropped_;
            else
                pending_ += c;
        }
        if (!socket_full_)
            send_pending();
    }
    // Changes as clients come and go, so it has to be asked again before each wait. Without a
    // client, a readable listener means a connection that the next read_input accepts.
    int input_fd() const override { return client_fd_ >= 0 ? client_fd_ : listen_fd_; }
    uint64_t dropped() const override { return dropped_; }
    std::string where() const override { return "tcp:" + where_; }

   private:
    static constexpr size_t kOutputBuffer = 64 * 1024;

    void send_pending() {
        if (client_fd_ < 0 || pending_.empty())
            return;
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that could end the
        // process. Unsent bytes stay at the front of pending_, in order, and mark the socket full.
        const ssize_t n = send(client_fd_, pending_.data(), pending_.size(), MSG_NOSIGNAL);
        if (n > 0)
            pending_.erase(0, static_cast<size_t>(n));
        socket_full_ = !pending_.empty();
    }
    void accept_client() {
        // What is left here was meant for the previous client and must not start the next one's
        // session.
        pending_.clear();
        client_fd_ = accept(listen_fd_, nullptr, nullptr);
        if (client_fd_ >= 0) {
            SetNonBlocking(client_fd_);
            const int one = 1;
            setsockopt(client_fd_, IPPROTO_TCP, 1 /* TCP_NODELAY */, &one, sizeof one);
        }
    }

    int listen_fd_ = -1;
    int client_fd_ = -1;
    bool nowait_ = false;
    std::string pending_;
    // Set while bytes remain after a send. It spares write a system call per byte on a full socket
    // until read_input clears it.
    bool socket_full_ = false;
    uint64_t dropped_ = 0;
    std::string where_;
};

// A pseudo terminal: the slave side is the board's serial line for a terminal program.
class PtyConsole final : public Console {
   public:
    bool open(std::string& error) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
            error = std::string("cannot open a pty: ") + std::strerror(errno);
            return false;
        }
        const char* name = ptsname(master_);
        path_ = name ? name : "";
        // Raw on the slave side, so that bytes pass unchanged; kept open so that writes do not
        // fail before a terminal program attaches.
        slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
        termios t{};
        if (slave_ >= 0 && tcgetattr(slave_, &t) == 0) {
            cfmakeraw(&t);
            cfsetspeed(&t, B115200);
            tcsetattr(slave_, TCSANOW, &t);
        }
        SetNonBlocking(master_);
        return true;
    }
    ~PtyConsole() override {
        if (slave_ >= 0)
            close(slave_);
        if (master_ >= 0)
            close(master_);
    }
    std::string read_input() override {
        bool eof = false;
        return ReadAvailable(master_, eof);
    }
    void write(uint8_t byte) override {
        // Nobody reading: the pty buffer fills and the byte is dropped, as a line without a
        // listener would.
        (void)::write(master_, &byte, 1);
    }
    void write_bytes(const std::string& bytes) override {
        (void)::write(master_, bytes.data(), bytes.size());
    }
    int input_fd() const override { return master_; }
    // Picks the nearest listed rate, subtracting the smaller from the larger so that the unsigned
    // difference cannot wrap. For 100000 the differences are 42400 to 57600 and 15200 to 115200,
    // so B115200 wins. On a tie, as with 14400 between 9600 and 19200, the strict comparison keeps
    // the lower rate.
    void set_baud(uint32_t baud) override {
        static const struct {
            uint32_t rate;
            speed_t code;
        } kRates[] = {{1200, B1200},   {2400, B2400},     {4800, B4800},
                      {9600, B9600},   {19200, B19200},   {38400, B38400},
                      {57600, B57600}, {115200, B115200}, {230400, B230400}};
        speed_t best = B115200;
        uint32_t best_diff = 0xffffffff;
        for (const auto& r : kRates) {
            const uint32_t diff = r.rate > baud ? r.rate - baud : baud - r.rate;
            if (diff < best_diff) {
                best_diff = diff;
                best = r.code;
            }
        }
        termios t{};
        if (slave_ >= 0 && tcgetattr(slave_, &t) == 0) {
            cfsetspeed(&t, best);
            tcsetattr(slave_, TCSANOW, &t);
        }
    }
    std::string where() const override { return path_; }

   private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

// Discards output and has no input; closed() stays false, so the silence does not count as end of
// input.
class NullConsole final : public Console {
   public:
    std::string read_input() override { return ""; }
    void write(uint8_t) override {}
    int input_fd() const override { return -1; }
};

}  // namespace

std::unique_ptr<Console> OpenConsole(const std::string& choice, std::string& error) {
    if (choice == "stdio" || choice.rfind("stdio,", 0) == 0) {
        const bool keys_raw = choice.find(",keys=raw") != std::string::npos;
        const bool charset_raw = choice.find(",charset=raw") != std::string::npos;
        return std::make_unique<StdioConsole>(!keys_raw, !charset_raw);
    }
    if (choice == "none")
        return std::make_unique<NullConsole>();
    if (choice == "pty") {
        // If open fails, the backend is destroyed on return and its destructor closes what was
        // opened; descriptors start at -1, so the others are skipped.
        auto pty = std::make_unique<PtyConsole>();
        if (!pty->open(error))
            return nullptr;
        return pty;
    }
    if (choice.rfind("tcp:", 0) == 0) {
        auto tcp = std::make_unique<TcpConsole>();
        if (!tcp->open(choice, error))
            return nullptr;
        return tcp;
    }
    error = "unknown serial backend '" + choice + "'";
    return nullptr;
}

}  // namespace emu
