// One korax-emu (--fast, console on loopback TCP, user-mode network) takes upload after upload
// through "load" from tftp-hpa, files of random sizes; each is checked by its transcript and
// by the board's own "md" at both ends of the file. The emulator's resident memory and open
// descriptors are sampled on the way: after the first uploads neither may grow beyond a fixed
// bound. A command line whose echo shows a lost key is typed again and counted (the upload
// itself is never retried). Opt-in: KORAX_EMU_SOAK=1 runs 1000 uploads, KORAX_EMU_SOAK=N N.
#include <dirent.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "console_link.h"
#include "emu_fixture.h"
#include "host_board.h"
#include "host_tools.h"
#include "net_support.h"

namespace {

using korax_test::ConsoleLink;
using korax_test::Escape;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kLoadAddr = 0x0c008000;
constexpr size_t kMaxSize = 32768;
constexpr size_t kDumpBytes = 22 * 16;  // what one "md" shows
constexpr long kRssBoundKb = 2 * 1024;  // growth allowed after the first samples
constexpr unsigned kSampleEvery = 50;

long RssKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

int OpenFds(pid_t pid) {
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!dir) {
        return -1;
    }
    int n = 0;
    while (const dirent* e = readdir(dir)) {
        n += e->d_name[0] != '.';
    }
    closedir(dir);
    return n;
}

// Waits up to `limit_s` for `text` anywhere in what came since the last take: the command's
// output may follow its echo in the same read.
bool SeenWithin(ConsoleLink& console, const std::string& text, double limit_s) {
    const auto end = Clock::now() + std::chrono::duration<double>(limit_s);
    while (console.seen().find(text) == std::string::npos && Clock::now() < end) {
        console.read_until(text, 0.05);
    }
    return console.seen().find(text) != std::string::npos;
}

// Types `line` and Enter at the prompt until the monitor echoes it whole: a key lost on the way
// (counted in `lost_lines`) gives another command, which is answered and typed again.
bool TypeLine(ConsoleLink& console, const std::string& line, unsigned& lost_lines) {
    const std::string echo = line + "\r\n";
    for (int attempt = 0; attempt < 3; ++attempt) {
        console.take();
        console.send(line + "\r");
        if (!SeenWithin(console, "\r\n", 5)) {
            console.send("\r");  // the Enter was lost
        } else if (console.seen().compare(0, echo.size(), echo) == 0) {
            return true;  // the echo and what follows stay for the caller
        }
        ++lost_lines;
        console.read_until("\\>", 20);
    }
    return false;
}

// The bytes "md ADDR" shows, read from the console.
bool Dump(ConsoleLink& console, uint32_t addr, std::vector<uint8_t>& bytes, unsigned& lost_lines) {
    char cmd[32];
    std::snprintf(cmd, sizeof cmd, "md %x", addr);
    if (!TypeLine(console, cmd, lost_lines) || !console.read_until("\r\n\\>", 20)) {
        return false;
    }
    std::string text = console.take();
    const size_t echo = std::string(cmd).size() + 2;  // the line and its CR LF
    if (text.size() < echo + 2) {
        return false;
    }
    text = text.substr(echo, text.size() - echo - 2);
    bytes.clear();
    return net_system::ParseDump(text, addr, bytes);
}

bool SameAt(const std::vector<uint8_t>& file, size_t from, const std::vector<uint8_t>& shown) {
    const size_t n = std::min(shown.size(), file.size() - from);
    return std::equal(file.begin() + from, file.begin() + from + n, shown.begin());
}

TEST(EmulatorSoak, ThousandUploadsThroughLoadWithoutGrowth) {
    const char* soak = std::getenv("KORAX_EMU_SOAK");
    if (!soak || !*soak) {
        GTEST_SKIP() << "set KORAX_EMU_SOAK=1 (1000 uploads) or =N to run";
    }
    const std::string missing = korax_system::MissingImages();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    if (!net_test::HaveProgram("tftp")) {
        GTEST_SKIP() << "tftp-hpa is not installed";
    }
    const unsigned count = std::atoi(soak) > 1 ? static_cast<unsigned>(std::atoi(soak)) : 1000;

    const uint16_t console_port = korax_system::FreePort();
    net_test::Child emu({KORAX_EMU_EXE, "-bios", KORAX_BIOS_BIN, "--fast", "-serial",
                         "tcp:127.0.0.1:" + std::to_string(console_port) + ",nowait", "-nic",
                         "user,hostfwd=udp:127.0.0.1:0-:69", "--no-board-log"});
    ASSERT_TRUE(emu.started());
    std::string said;
    const std::string tftp_port = net_system::UploadPort(emu, said);
    ASSERT_FALSE(tftp_port.empty()) << said;
    const pid_t pid = emu.pid();

    ConsoleLink console;
    ASSERT_TRUE(console.connect_to(console_port, 10));
    // With --fast the banner may be out before the link is up: whatever came is taken, then an
    // empty line asks for a prompt again.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    console.read_until("\\>", 2);
    console.take();
    console.send("\r");
    ASSERT_TRUE(console.read_until("\r\n\\>", 20)) << Escape(console.take());

    std::mt19937 random(17);
    std::uniform_int_distribution<size_t> sizes(1, kMaxSize);
    long rss_first = 0, rss_max = 0;
    int fds_first = 0, fds_max = 0;
    size_t total = 0;
    unsigned verified = 0;
    unsigned lost_lines = 0;  // command lines typed again after a lost key
    for (unsigned i = 0; i < count; ++i) {
        const size_t size = sizes(random);
        const auto file = net_test::MakeTestFile("soak.bin", size, i + 1);
        ASSERT_TRUE(TypeLine(console, "load", lost_lines)) << "upload " << i;
        ASSERT_TRUE(console.read_until("Press ESC key to exit\r\n", 20))
            << "upload " << i << ": " << Escape(console.take());
        net_test::Child put(
            {"tftp", "-m", "binary", "127.0.0.1", tftp_port, "-c", "put", file.path, "soak.bin"});
        ASSERT_TRUE(console.read_until("\\>", 60))
            << "upload " << i << ": " << Escape(console.take()) << put.output();
        ASSERT_EQ(Escape(console.take()),
                  Escape(net_system::LoadTranscript("load", kLoadAddr, "soak.bin", size)))
            << "upload " << i;
        const auto put_end = Clock::now() + std::chrono::seconds(10);
        while (!put.done() && Clock::now() < put_end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(put.exit_code(), 0) << "upload " << i << ": " << put.output();

        std::vector<uint8_t> shown;
        ASSERT_TRUE(Dump(console, kLoadAddr, shown, lost_lines)) << "upload " << i;
        ASSERT_TRUE(SameAt(file.bytes, 0, shown)) << "upload " << i << ": start differs";
        if (size > kDumpBytes) {
            const uint32_t tail = (kLoadAddr + static_cast<uint32_t>(size - kDumpBytes)) & ~3u;
            ASSERT_TRUE(Dump(console, tail, shown, lost_lines)) << "upload " << i;
            ASSERT_TRUE(SameAt(file.bytes, tail - kLoadAddr, shown))
                << "upload " << i << ": end differs";
        }
        ++verified;
        total += size;
        std::remove(file.path.c_str());

        if ((i + 1) % kSampleEvery == 0 || i + 1 == count) {
            const long rss = RssKb(pid);
            const int fds = OpenFds(pid);
            ASSERT_GT(rss, 0);
            ASSERT_GT(fds, 0);
            if (rss_first == 0) {
                rss_first = rss;
                fds_first = fds;
            }
            rss_max = std::max(rss_max, rss);
            fds_max = std::max(fds_max, fds);
            EXPECT_LE(rss, rss_first + kRssBoundKb) << "after upload " << i + 1;
            EXPECT_EQ(fds, fds_first) << "after upload " << i + 1;
        }
    }
    std::printf(
        "emulator soak: %u uploads (%zu bytes) through load, %u verified; RSS %ld..%ld kB, "
        "open descriptors %d..%d; %u command lines typed again after a lost key\n",
        count, total, verified, rss_first, rss_max, fds_first, fds_max, lost_lines);
    emu.stop();
}

}  // namespace
