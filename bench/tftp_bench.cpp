// A 1 MiB put with tftp-hpa, timed in one run against the emulated board (the real monitor
// image waiting in "load", the emulator's user-mode network, the CPU emulator as fast as the
// host allows) and against tftpd-hpa (in.tftpd) on loopback; prints both and their ratio.
// Run as root for in.tftpd's chroot; both files are checked to have arrived whole.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "net_support.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kSize = 1 << 20;
constexpr int kRuns = 3;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// One put to the board; < 0 on failure.
double PutToBoard(const net_test::TestFile& file) {
    net_system::NetBoard b("user,hostfwd=udp:127.0.0.1:0-:69");
    if (!b.ready()) {
        std::fprintf(stderr, "board: %s\n", b.error().c_str());
        return -1;
    }
    if (!b.type_until("load\r", "Press ESC key to exit\r\n")) {
        return -1;
    }
    const auto start = Clock::now();
    net_test::Child put({"tftp", "-m", "binary", "127.0.0.1", std::to_string(b.tftp_port()), "-c",
                         "put", file.path, "bench.bin"});
    const bool ok = b.run_with(put, 120) && put.exit_code() == 0;
    const double s = Seconds(start);
    if (!ok || b.sdram(net_system::kDownloadAddr, kSize) != file.bytes) {
        std::fprintf(stderr, "board: the upload failed: %s\n", put.output().c_str());
        return -1;
    }
    return s;
}

// A loopback UDP port nobody uses now; in.tftpd binds it a moment later.
uint16_t FreeUdpPort() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
        port = ntohs(sa.sin_port);
    }
    close(fd);
    return port;
}

// One put to a tftpd-hpa of our own on loopback; < 0 on failure.
double PutToTftpd(const net_test::TestFile& file, int run) {
    const std::string root = net_test::ScratchDir() + "/tftpd-" + std::to_string(run);
    mkdir(root.c_str(), 0777);
    chmod(root.c_str(), 0777);
    const uint16_t port = FreeUdpPort();
    net_test::Child server({"in.tftpd", "--listen", "--foreground", "--create", "--secure",
                            "--address", "127.0.0.1:" + std::to_string(port), root});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (server.done()) {
        std::fprintf(stderr, "in.tftpd did not start: %s\n", server.output().c_str());
        return -1;
    }
    const auto start = Clock::now();
    net_test::Child put({"tftp", "-m", "binary", "127.0.0.1", std::to_string(port), "-c", "put",
                         file.path, "bench.bin"});
    while (!put.done() && Seconds(start) < 60) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double s = Seconds(start);
    std::ifstream in(root + "/bench.bin", std::ios::binary);
    const std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
    server.stop();
    if (put.exit_code() != 0 || got != file.bytes) {
        std::fprintf(stderr, "in.tftpd: the upload failed: %s\n", put.output().c_str());
        return -1;
    }
    return s;
}

}  // namespace

int main() {
    if (!net_test::HaveProgram("tftp") || !net_test::HaveProgram("in.tftpd")) {
        std::fprintf(stderr, "needs tftp-hpa and tftpd-hpa (tools/bootstrap.sh installs them)\n");
        return 1;
    }
    const auto file = net_test::MakeTestFile("bench.bin", kSize, 2026);
    double board = 1e9, tftpd = 1e9;
    for (int run = 0; run < kRuns; ++run) {
        const double b = PutToBoard(file);
        const double t = PutToTftpd(file, run);
        if (b < 0 || t < 0) {
            return 1;
        }
        board = std::min(board, b);
        tftpd = std::min(tftpd, t);
        std::printf("run %d: emulated board %.3f s, in.tftpd %.3f s\n", run + 1, b, t);
    }
    std::printf("1 MiB put with tftp-hpa, best of %d:\n", kRuns);
    std::printf("  emulated board (korax-emu, user-mode network)  %8.3f s  %7.2f MB/s\n", board,
                kSize / board / 1e6);
    std::printf("  in.tftpd on loopback                           %8.3f s  %7.2f MB/s\n", tftpd,
                kSize / tftpd / 1e6);
    std::printf("  ratio board / tftpd                            %8.1f\n", board / tftpd);
    return 0;
}
