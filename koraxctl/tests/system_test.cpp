// koraxctl against korax-emu running the real monitor image, over a pty and over TCP, uploads
// over the emulator's user network (TFTP) and over the console line (raw serial).
#include <fcntl.h>
#include <signal.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ctl_fixture.h"

namespace ctl_test {
namespace {

// Each board test starts an emulator on a flash file, runs koraxctl as a separate process against
// its port, and checks exit code, output and, after `stop()`, the flash file itself. That file is
// the state that survives: a second `Emu` on the same path plays a restart, so the order of runs
// and of writes to the file matters. The fixture supplies a new directory and the two images for
// each test. The `CtlNoBoard` tests run without the emulator, against ports that stay silent, send
// garbage or must not be reached.
constexpr uint32_t kBiosBase = 0x1f0000;
// The record lies 0xdf00 bytes into the resident copy at `kBiosBase`, which is why a monitor image
// has to end below 0xdf00.
constexpr uint32_t kEnvAddr = 0x1fdf00;
// The last word below 0x1fe000. It shares the 4 KB flash sector at 0x1fd000 with the record, so an
// erase for one of them also wipes the other.
constexpr uint32_t kBiosLoad = 0x1fdffc;

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The branch "prog" leaves at 0x1fdffc for an image starting with `first`: back to the entry
// that the image's own first branch names.
uint32_t ExpectedEntryBranch(uint32_t first) {
    // An ARM branch counts words from its own address plus 8, and the image's first word sits at
    // address 0. For 0xea000010 the entry is 8 + 4 * 0x10 = 0x48.
    const uint32_t entry = 8 + 4 * (first & 0xffffff);
    // The target is below the branch, so the unsigned difference wraps. The shift brings zeros in
    // at the top, but the 24-bit mask drops them and leaves the right negative offset. Entry 0x48
    // gives 0x48 - 0x1fe004 = 0xffe02044, shifted 0x3ff80811, so the word is 0xeaf80811.
    return 0xea000000 | (((entry - (kBiosLoad + 8)) >> 2) & 0xffffff);
}

// A fresh board's flash: the monitor at 0, the rest erased.
std::vector<uint8_t> FreshFlash() {
    // 2 MB, the whole chip. NOR flash erases to ones, so 0xff stands for a byte never programmed.
    std::vector<uint8_t> flash(0x200000, 0xff);
    const auto bios = ReadBinary(KORAX_BIOS_BIN);
    std::copy(bios.begin(), bios.end(), flash.begin());
    return flash;
}

class Ctl : public testing::Test {
   protected:
    void SetUp() override {
        if (!MissingImages().empty())
            GTEST_SKIP() << MissingImages();
        ASSERT_FALSE(dir_.path().empty());
        flash_ = dir_.file("flash.bin");
        bios_ = ReadBinary(KORAX_BIOS_BIN);
    }
    TempDir dir_;
    std::string flash_;
    std::vector<uint8_t> bios_;
};

// What the build line of this image says ("Dec 24 2026 09:35:54"), read from the image.
std::string BuildOfImage(const std::vector<uint8_t>& image) {
    // Built from iterators, so zero bytes in the image don't cut the text short. It has to be a
    // named variable because the matches below point into it.
    const std::string text(image.begin(), image.end());
    std::smatch date, time;
    // The compiler's date string pads a one-digit day with a space, hence the blank allowed before
    // the second digit.
    const std::regex date_re("[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}");
    const std::regex time_re("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]");
    // Date and time are searched separately, since they may be stored as two strings that don't
    // touch. The first match of each in the image is taken.
    if (!std::regex_search(text, date, date_re) || !std::regex_search(text, time, time_re))
        return "?";
    return date.str() + " " + time.str();
}

TEST_F(Ctl, InfoOverTcpAndPty) {
    for (Console console : {Console::kTcp, Console::kPty}) {
        Emu emu(console, flash_);
        ASSERT_TRUE(emu.ok()) << emu.error();
        const Result r = RunCtl({"-p", emu.port(), "info"});
        EXPECT_EQ(r.code, 0) << r.err;
        const std::string want = "port        " + emu.port() + "\n" + "build       " +
                                 BuildOfImage(bios_) + "\n" +
                                 "flash       SST39VF1601, ID 0x234b00bf\n"
                                 "ip          192.168.16.8\n"
                                 "clock       64000000 Hz\n"
                                 "board time  ";
        EXPECT_EQ(r.out.substr(0, want.size()), want);
        EXPECT_TRUE(std::regex_match(r.out.substr(std::min(want.size(), r.out.size())),
                                     std::regex("20[0-9]{2}-[01][0-9]-[0-3][0-9] [0-9:]{8}\n")))
            << r.out;
        // Later runs find the board at its prompt: the banner is not shown again.
        const Result j = RunCtl({"-p", emu.port(), "info", "--json"});
        EXPECT_EQ(j.code, 0) << j.err;
        const auto info = nlohmann::json::parse(j.out, nullptr, false);
        ASSERT_TRUE(info.is_object()) << j.out;
        EXPECT_EQ(info["port"], emu.port());
        EXPECT_EQ(info["banner_seen"], false);
        EXPECT_TRUE(info["build"].is_null() && info["flash_chip"].is_null()) << j.out;
        EXPECT_EQ(info["ip"], "192.168.16.8");
        EXPECT_EQ(info["clock_hz"], 64000000);
        EXPECT_TRUE(emu.stop());
    }
}

// The JSON output is JSON whatever the strings hold: a port path with a quote and a backslash.
TEST_F(Ctl, JsonEscapesEveryString) {
    Emu emu(Console::kPty, flash_);
    ASSERT_TRUE(emu.ok()) << emu.error();
    const std::string odd = dir_.file("a \"quoted\" \\ port");
    ASSERT_EQ(symlink(emu.port().c_str(), odd.c_str()), 0);
    const Result j = RunCtl({"-p", odd, "info", "--json"});
    EXPECT_EQ(j.code, 0) << j.err;
    const auto info = nlohmann::json::parse(j.out, nullptr, false);
    ASSERT_TRUE(info.is_object()) << j.out;
    EXPECT_EQ(info["port"], odd);
    EXPECT_TRUE(info["build"].is_string()) << j.out;  // the banner of the power-on was seen
}

struct RoundTrip {
    const char* name;
    size_t size;
    Console console;
    bool serial;
    uint32_t addr;
    bool helper = true;  // false: through md only
};

void LoadDumpVerify(const RoundTrip& c, const std::string& dir_file_prefix,
                    const std::string& flash) {
    SCOPED_TRACE(c.name);
    const auto data = RandomBytes(c.size, static_cast<uint32_t>(c.size));
    const std::string file = dir_file_prefix + "data.bin", back = dir_file_prefix + "back.bin";
    WriteBinary(file, data);
    Emu emu(c.console, flash);
    ASSERT_TRUE(emu.ok()) << emu.error();
    char addr[16];
    std::snprintf(addr, sizeof addr, "0x%08x", c.addr);
    std::vector<std::string> load = {"-p", emu.port(), "-q", "load", file, "--addr", addr};
    if (c.serial)
        load.push_back("--serial");
    else
        load.insert(load.end(), {"--tftp", emu.tftp()});
    const Result l = RunCtl(load);
    ASSERT_EQ(l.code, 0) << l.err;
    std::vector<std::string> how;
    if (!c.helper)
        how.push_back("--no-helper");
    if (!c.serial)  // the helper goes the way the data went
        how.insert(how.end(), {"--tftp", emu.tftp()});
    auto ctl = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"-p", emu.port(), "-q"});
        args.insert(args.end(), how.begin(), how.end());
        return RunCtl(args);
    };
    const Result d = ctl({"dump", addr, std::to_string(c.size), "-o", back});
    ASSERT_EQ(d.code, 0) << d.err;
    EXPECT_TRUE(ReadBinary(back) == data);
    const Result v = ctl({"verify", file, addr});
    EXPECT_EQ(v.code, 0) << v.err;
    // One byte off: a mismatch, named by its address.
    auto changed = data;
    changed[c.size / 2 + 1] ^= 0x40;
    WriteBinary(file, changed);
    const Result m = ctl({"verify", file, addr});
    EXPECT_EQ(m.code, 3);
    char where[32];
    std::snprintf(where, sizeof where, "differs at 0x%08x",
                  static_cast<uint32_t>(c.addr + c.size / 2 + 1));
    EXPECT_TRUE(Has(m.err, where)) << m.err;
    EXPECT_TRUE(emu.stop());
}

TEST_F(Ctl, LoadAndDumpRoundTrip) {
    const RoundTrip kCases[] = {
        {"64 KiB over TFTP, console on TCP as the real line", 0x10000, Console::kTcpWire, false,
         0x0c008000},
        {"odd size over the serial line on a pty", 12345, Console::kPty, true, 0x0c100001},
        {"through md, on a pty", 3001, Console::kPty, true, 0x0c000003, false},
    };
    for (const RoundTrip& c : kCases) LoadDumpVerify(c, dir_.file(""), flash_);
}

// The 1 MiB round trip reads back through the board helper; its md twin above stays small.
TEST_F(Ctl, LoadAndDumpOfOneMebibyte) {
    LoadDumpVerify({"1 MiB over TFTP", 0x100000, Console::kTcpWire, false, 0x0c008000},
                   dir_.file(""), flash_);
}

// A TCP relay between koraxctl and the emulator's console that damages the board's bytes
// once: `damage` sees what came from the board so far and may change the bytes at hand.
class Relay {
   public:
    using Damage = std::function<void(const std::string& seen, std::string& chunk)>;
    Relay(uint16_t board_port, Damage damage) : damage_(std::move(damage)) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        port_ = korax_system::BindLoopback(listener_);
        listen(listener_, 1);
        thread_ = std::thread([this, board_port] { run(board_port); });
    }
    ~Relay() {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    std::string port() const { return "tcp:127.0.0.1:" + std::to_string(port_); }

   private:
    void run(uint16_t board_port) {
        pollfd l{listener_, POLLIN, 0};
        while (!stop_ && poll(&l, 1, 50) <= 0) {
        }
        if (stop_)
            return;
        const int host = accept(listener_, nullptr, nullptr);
        const int board = korax_system::Connect(board_port);
        std::string seen;
        while (!stop_ && host >= 0 && board >= 0) {
            pollfd p[2] = {{host, POLLIN, 0}, {board, POLLIN, 0}};
            if (poll(p, 2, 50) <= 0)
                continue;
            char buf[4096];
            if (p[0].revents) {
                const ssize_t n = read(host, buf, sizeof buf);
                if (n <= 0 || write(board, buf, static_cast<size_t>(n)) != n)
                    break;
            }
            if (p[1].revents) {
                const ssize_t n = read(board, buf, sizeof buf);
                if (n <= 0)
                    break;
                std::string chunk(buf, static_cast<size_t>(n));
                damage_(seen, chunk);
                seen.append(buf, static_cast<size_t>(n));
                if (write(host, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size()))
                    break;
            }
        }
        if (host >= 0)
            close(host);
        if (board >= 0)
            close(board);
    }
    Damage damage_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

TEST_F(Ctl, HelperBlockDamagedOnTheLineIsReadAgain) {
    Emu emu(Console::kTcpWire, flash_);
    ASSERT_TRUE(emu.ok()) << emu.error();
    // One bit of the block frame at 0x1000 (its header: K, B, the address) flipped on the way.
    const std::string header("KB\x00\x10\x00\x00", 6);
    bool done = false;
    Relay relay(static_cast<uint16_t>(std::stoi(emu.port().substr(emu.port().rfind(':') + 1))),
                [&](const std::string& seen, std::string& chunk) {
                    const size_t at = (seen + chunk).find(header);
                    if (done || at == std::string::npos || at + 300 < seen.size() ||
                        at + 300 >= seen.size() + chunk.size())
                        return;
                    chunk[at + 300 - seen.size()] ^= 0x08;
                    done = true;
                });
    const std::string back = dir_.file("flash-start.bin");
    const Result r = RunCtl({"-p", relay.port(), "dump", "0", "0x4000", "-o", back});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(done) << "the block was never seen";
    EXPECT_TRUE(Has(r.err, "koraxctl: 1 damaged block read again\n")) << r.err;
    const auto bios = ReadBinary(KORAX_BIOS_BIN);
    auto want = std::vector<uint8_t>(0x4000, 0xff);
    std::copy(bios.begin(), bios.begin() + std::min<size_t>(bios.size(), 0x4000), want.begin());
    EXPECT_TRUE(ReadBinary(back) == want);
}

// A koraxctl killed in the middle of a read leaves the helper sending; the next one sends it
// back to the monitor and goes on.
TEST_F(Ctl, AHelperLeftRunningIsSentBackToTheMonitor) {
    Emu emu(Console::kTcpWire, flash_);
    ASSERT_TRUE(emu.ok()) << emu.error();
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t pid = korax_system::Spawn(
        {KORAXCTL_EXE, "-p", emu.port(), "dump", "0", "2M", "-o", dir_.file("cut.bin")}, null, null,
        out[1]);
    close(out[1]);
    // Killed once the read has begun.
    EXPECT_TRUE(Has(korax_system::ReadUntil(out[0], "dump 10%", 30), "dump 10%"));
    kill(pid, SIGKILL);
    korax_system::Wait(pid);
    close(out[0]);
    close(null);
    const Result r = RunCtl({"-p", emu.port(), "-t", "2", "info"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "koraxctl: a board helper left running was sent back to the monitor\n");
    EXPECT_TRUE(Has(r.out, "ip          192.168.16.8\n")) << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir_.file("cut.bin")));
}

// Nobody at the TFTP port named: the helper cannot be loaded, md reads instead, with a note.
TEST_F(Ctl, HelperThatCannotRunFallsBackToMd) {
    Emu emu(Console::kTcp, flash_);
    ASSERT_TRUE(emu.ok()) << emu.error();
    const std::string nobody = "127.0.0.1:" + std::to_string(korax_system::FreePort());
    const std::string file = dir_.file("monitor-start.bin");
    WriteBinary(file, std::vector<uint8_t>(bios_.begin(), bios_.begin() + 1000));
    const Result r = RunCtl({"-p", emu.port(), "-t", "1", "--tftp", nobody, "verify", file, "0"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "koraxctl: the board helper could not run (")) << r.err;
    EXPECT_TRUE(Has(r.err, "); reading through md (slow)\n")) << r.err;
    EXPECT_TRUE(Has(r.err, "matches 0x00000000 (1000 bytes)")) << r.err;
}

// An upload nobody answers names the address and port, the time, and the emulator's way.
TEST_F(Ctl, TftpUploadWithoutAnAnswerSaysWhereItWent) {
    Emu emu(Console::kTcp, flash_);
    ASSERT_TRUE(emu.ok()) << emu.error();
    const std::string nobody = "127.0.0.1:" + std::to_string(korax_system::FreePort());
    const Result r =
        RunCtl({"-p", emu.port(), "-q", "-t", "1", "--tftp", nobody, "load", KORAX_APP_BIN});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex("koraxctl: no answer from " + nobody +
                          " to the TFTP upload in [0-9.]+ s; with korax-emu the forwarded port "
                          "goes in --tftp 127.0.0.1:PORT \\(korax-emu prints it when it "
                          "starts\\)\n")))
        << r.err;
    // The board left its download wait: it answers at once.
    EXPECT_EQ(RunCtl({"-p", emu.port(), "-t", "2", "info"}).code, 0);
}

TEST_F(Ctl, DumpWritesStandardOutputAndDevicesInPlaceAndReplacesOnlyRegularFiles) {
    Emu emu(Console::kTcp, flash_);
    ASSERT_TRUE(emu.ok()) << emu.error();
    const std::string want(bios_.begin(), bios_.begin() + 1000);
    auto dump = [&](const std::string& out) {
        return RunCtl({"-p", emu.port(), "-q", "dump", "0", "1000", "-o", out});
    };
    for (const char* out : {"-", "/dev/stdout"}) {
        SCOPED_TRACE(out);
        const Result r = dump(out);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(r.out == want);
    }
    struct stat st {};
    ASSERT_EQ(lstat("/dev/stdout", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "/dev/stdout was replaced";
    // A symbolic link to a regular file: the file gets the bytes, the link stays.
    const std::string target = dir_.file("target.bin"), link = dir_.file("link.bin");
    WriteBinary(target, {1, 2, 3});
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(dump(link).code, 0);
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    const auto got = ReadBinary(target);
    EXPECT_EQ(std::string(got.begin(), got.end()), want);
}

TEST(CtlNoBoard, AFailedDumpChangesNothing) {
    TempDir dir;
    const std::string keep = dir.file("keep.bin");
    WriteBinary(keep, {7, 7, 7});
    const std::string port = "tcp:127.0.0.1:" + std::to_string(korax_system::FreePort());
    const Result r = RunCtl({"-p", port, "-t", "1", "dump", "0", "16", "-o", keep});
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(ReadBinary(keep), (std::vector<uint8_t>{7, 7, 7}));
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"keep.bin"});
}

// A koraxctl holds the port (its console) while a second one tries it.
TEST_F(Ctl, ASecondKoraxctlOnThePortIsTurnedAway) {
    for (Console console : {Console::kTcp, Console::kPty}) {
        Emu emu(console, flash_);
        ASSERT_TRUE(emu.ok()) << emu.error();
        int in[2], out[2];
        ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        const pid_t pid =
            korax_system::Spawn({KORAXCTL_EXE, "-p", emu.port(), "console"}, in[0], out[1]);
        korax_system::Reaper reaper{pid};
        close(in[0]);
        close(out[1]);
        EXPECT_TRUE(Has(korax_system::ReadUntil(out[0], "\\>", 20), "\\>"));
        const Result r = RunCtl({"-p", emu.port(), "info"});
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, "koraxctl: " + emu.port() +
                             " is in use (by another koraxctl or a terminal program)\n");
        ASSERT_EQ(write(in[1], "\x01x", 2), 2);
        EXPECT_EQ(korax_system::Wait(pid), 0);
        reaper.pid = 0;
        close(in[1]);
        close(out[0]);
        // Once the first has gone the port is free again.
        EXPECT_EQ(RunCtl({"-p", emu.port(), "info"}).code, 0);
    }
}

// Reads from a console until `text` arrived (or 20 s passed).
std::string ReadUntil(int fd, const std::string& text) {
    return korax_system::ReadUntil(fd, text, 20);
}

// Keys as a person types them: the console line, like the board's, takes one at a time.
bool TypeSlowly(int fd, const std::string& keys) {
    // This has to work on a descriptor that can't be read as well: the backspace test passes the
    // write end of a pipe, where no echo comes back.
    return korax_system::TypeKeys(fd, keys, 20);
}

// The TCP console of the emulator whose koraxctl port is `port` ("tcp:127.0.0.1:N").
int ConnectTcp(const std::string& port) {
    // The last colon is the one before the number, as the text has another after "tcp". A pty path
    // has no colon, so `stoi` would get the whole path and throw: use this with `Console::kTcp`
    // only.
    return korax_system::Connect(
        static_cast<uint16_t>(std::stoi(port.substr(port.rfind(':') + 1))));
}

// The test application and the example application (examples/ticker), each flashed and
// started.
TEST_F(Ctl, FlashAppThenAResetBootsTheApplication) {
    const struct {
        const char* path;
        const char* shows;  // the application's last line when it ran
    } kApps[] = {
        {KORAX_APP_BIN, "hello from the application\r\n"},
        {KORAX_EXAMPLE_BIN, "ticker: done after 500 ticks\r\n"},
    };
    for (const auto& a : kApps) {
        SCOPED_TRACE(a.path);
        const auto app = ReadBinary(a.path);
        ASSERT_FALSE(app.empty());
        // The board as "backup" left it: the monitor at 0 and its resident copy at 0x1f0000.
        auto flash = FreshFlash();
        std::copy(bios_.begin(), bios_.end(), flash.begin() + kBiosBase);
        WriteBinary(flash_, flash);
        {
            Emu emu(Console::kPty, flash_);
            ASSERT_TRUE(emu.ok()) << emu.error();
            const Result r = RunCtl({"-p", emu.port(), "--serial", "flash-app", a.path});
            ASSERT_EQ(r.code, 0) << r.err;
            EXPECT_TRUE(Has(r.err, "application programmed at 0 (" + std::to_string(app.size()) +
                                       " bytes), read back"))
                << r.err;
            EXPECT_TRUE(emu.stop());
        }
        flash = ReadBinary(flash_);
        EXPECT_EQ(WordAt(flash, 0), 0xea07bffeu);
        EXPECT_TRUE(std::equal(app.begin() + 4, app.end(), flash.begin() + 4));
        EXPECT_EQ(WordAt(flash, kBiosLoad), ExpectedEntryBranch(WordAt(app, 0)));
        // Power on: the reset word leads into the resident copy, whose "boot" starts the
        // application.
        Emu emu(Console::kTcp, flash_);
        ASSERT_TRUE(emu.ok()) << emu.error();
        const int fd = ConnectTcp(emu.port());
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(Has(ReadUntil(fd, "\\>"), "IP  address : 192.168.16.8\r\n"));
        ASSERT_TRUE(TypeSlowly(fd, "boot\r"));
        EXPECT_TRUE(Has(ReadUntil(fd, "[y/n]"), "boot from flash, are you sure? [y/n]"));
        ASSERT_EQ(write(fd, "y", 1), 1);
        EXPECT_TRUE(Has(ReadUntil(fd, a.shows), a.shows));
        close(fd);
    }
}

TEST_F(Ctl, BackupFlashReadsTheWholeFlash) {
    auto flash = FreshFlash();
    const auto tail = RandomBytes(0x10000, 3);  // something to see at the top
    std::copy(tail.begin(), tail.end(), flash.end() - 0x10000);
    WriteBinary(flash_, flash);
    Emu emu(Console::kPty, flash_);
    ASSERT_TRUE(emu.ok()) << emu.error();
    const std::string out = dir_.file("board.bin");
    const Result r = RunCtl({"-p", emu.port(), "backup-flash", out});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "koraxctl: wrote the whole flash (2097152 bytes) to " + out)) << r.err;
    EXPECT_TRUE(ReadBinary(out) == flash);
}

// A fresh board (the monitor at 0, nothing at 0x1f0000): flash-app is refused and the board
// still starts the monitor; with --backup-first the copy is made first and the application
// goes in with a way back to the monitor.
TEST_F(Ctl, FlashAppKeepsAFreshBoardBootable) {
    WriteBinary(flash_, FreshFlash());
    {
        Emu emu(Console::kTcp, flash_);
        ASSERT_TRUE(emu.ok()) << emu.error();
        const Result r =
            RunCtl({"-p", emu.port(), "--tftp", emu.tftp(), "flash-app", KORAX_APP_BIN});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err,
                  "koraxctl: the board has no resident monitor copy at 0x1f0000 (its first word "
                  "0xffffffff is not a branch): with an application at 0 a reset would never "
                  "reach the monitor again. Put the monitor there first with koraxctl "
                  "flash-bios, or give --backup-first to copy the running one (backup); "
                  "nothing written\n");
        EXPECT_TRUE(emu.stop());
    }
    EXPECT_TRUE(ReadBinary(flash_) == FreshFlash()) << "the flash changed";
    {
        // Power on again: the monitor.
        Emu emu(Console::kTcp, flash_);
        ASSERT_TRUE(emu.ok()) << emu.error();
        const Result info = RunCtl({"-p", emu.port(), "info"});
        EXPECT_TRUE(Has(info.out, "build       " + BuildOfImage(bios_) + "\n")) << info.out;
        const Result r = RunCtl({"-p", emu.port(), "-q", "--tftp", emu.tftp(), "--backup-first",
                                 "flash-app", KORAX_APP_BIN});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(emu.stop());
    }
    const auto flash = ReadBinary(flash_);
    EXPECT_TRUE(std::equal(bios_.begin(), bios_.end(), flash.begin() + kBiosBase));
    EXPECT_EQ(WordAt(flash, 0), 0xea07bffeu);
    // Power on: the reset word leads into the copy, which shows the monitor's banner.
    Emu emu(Console::kTcp, flash_);
    ASSERT_TRUE(emu.ok()) << emu.error();
    const Result info = RunCtl({"-p", emu.port(), "info"});
    EXPECT_TRUE(Has(info.out, "build       " + BuildOfImage(bios_) + "\n")) << info.out;
}

// On a board without a resident copy flash-bios makes one, --no-verify or not.
TEST_F(Ctl, FlashBiosMakesAMissingResidentCopy) {
    WriteBinary(flash_, FreshFlash());
    Emu emu(Console::kTcp, flash_);
    ASSERT_TRUE(emu.ok()) << emu.error();
    const Result r = RunCtl(
        {"-p", emu.port(), "--tftp", emu.tftp(), "--no-verify", "flash-bios", KORAX_BIOS_BIN});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.err,
                    "koraxctl: the board has no resident monitor copy at 0x1f0000: the new "
                    "monitor is read back and copied there\n"))
        << r.err;
    EXPECT_TRUE(emu.stop());
    const auto flash = ReadBinary(flash_);
    EXPECT_TRUE(std::equal(bios_.begin(), bios_.end(), flash.begin() + kBiosBase));
}

TEST_F(Ctl, FlashBiosRefreshesTheResidentCopyAndKeepsTheRecord) {
    // A board with an old resident copy, a saved record and an application entry branch.
    auto flash = FreshFlash();
    auto old_copy = RandomBytes(0xf000, 7);
    PutWord(old_copy, 0, 0xea000012);  // an older monitor: its reset branch first
    std::copy(old_copy.begin(), old_copy.end(), flash.begin() + kBiosBase);
    const std::vector<uint32_t> record = {0xc0a8104d, 0xc0a81001, 0xffffff00, 115200, 56, 2, 1};
    for (size_t i = 0; i < record.size(); ++i) PutWord(flash, kEnvAddr + 4 * i, record[i]);
    PutWord(flash, kBiosLoad, 0xeaf8083f);
    WriteBinary(flash_, flash);
    const std::vector<uint8_t> before = flash;

    struct Case {
        bool verify;
        const char* note;
    };
    for (const Case& c :
         {Case{false, "is left as it was"}, Case{true, "copied to 0x1f0000, both read back"}}) {
        Emu emu(Console::kTcp, flash_);
        ASSERT_TRUE(emu.ok()) << emu.error();
        std::vector<std::string> args = {"-p",       emu.port(),   "--tftp",
                                         emu.tftp(), "flash-bios", KORAX_BIOS_BIN};
        if (!c.verify)
            args.push_back("--no-verify");
        const Result r = RunCtl(args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(Has(r.err, c.note)) << r.err;
        EXPECT_TRUE(emu.stop());
        flash = ReadBinary(flash_);
        ASSERT_EQ(flash.size(), 0x200000u);
        EXPECT_TRUE(std::equal(bios_.begin(), bios_.end(), flash.begin()));
        EXPECT_TRUE(std::all_of(flash.begin() + bios_.size(), flash.begin() + kEnvAddr - kBiosBase,
                                [](uint8_t b) { return b == 0xff; }));
        const auto copy =
            c.verify ? bios_
                     : std::vector<uint8_t>(old_copy.begin(), old_copy.begin() + bios_.size());
        EXPECT_TRUE(std::equal(copy.begin(), copy.end(), flash.begin() + kBiosBase));
        // The record and the entry branch stay where the resident copy keeps them.
        EXPECT_TRUE(std::equal(before.begin() + kEnvAddr, before.begin() + kBiosLoad + 4,
                               flash.begin() + kEnvAddr));
    }
}

TEST_F(Ctl, EnvironmentSavedAndLoadedAcrossARestart) {
    {
        Emu emu(Console::kTcp, flash_);
        ASSERT_TRUE(emu.ok()) << emu.error();
        const Result set = RunCtl({"-p", emu.port(), "set", "ip", "192.168.16.77"});
        ASSERT_EQ(set.code, 0) << set.err;
        const Result save = RunCtl({"-p", emu.port(), "env", "save"});
        ASSERT_EQ(save.code, 0) << save.err;
        EXPECT_TRUE(Has(save.err, "environment saved: IP 192.168.16.77, clock 64000000 Hz"))
            << save.err;
        EXPECT_TRUE(emu.stop());
    }
    Emu emu(Console::kPty, flash_);
    ASSERT_TRUE(emu.ok()) << emu.error();
    EXPECT_TRUE(Has(RunCtl({"-p", emu.port(), "info"}).out, "ip          192.168.16.8\n"));
    const Result show = RunCtl({"-p", emu.port(), "env", "show"});
    EXPECT_EQ(show.code, 0) << show.err;
    EXPECT_EQ(show.out,
              "ip       192.168.16.77\ngateway  192.168.16.1\nmask     255.255.255.0\n"
              "baud     115200\nclock    64000000 Hz\n");
    const Result json = RunCtl({"-p", emu.port(), "env", "show", "--json"});
    EXPECT_EQ(nlohmann::json::parse(json.out, nullptr, false),
              nlohmann::json({{"ip", "192.168.16.77"},
                              {"gateway", "192.168.16.1"},
                              {"mask", "255.255.255.0"},
                              {"baud", 115200},
                              {"clock_hz", 64000000}}))
        << json.out;
    const Result load = RunCtl({"-p", emu.port(), "env", "load"});
    EXPECT_EQ(load.code, 0) << load.err;
    EXPECT_TRUE(Has(RunCtl({"-p", emu.port(), "info"}).out, "ip          192.168.16.77\n"));
}

TEST_F(Ctl, ErasedRecordIsNotLoaded) {
    Emu emu(Console::kTcp, flash_);
    ASSERT_TRUE(emu.ok()) << emu.error();
    const Result r = RunCtl({"-p", emu.port(), "env", "load"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              "koraxctl: stored environment not loaded: the record is erased (never saved)\n");
    const Result show = RunCtl({"-p", emu.port(), "env", "show"});
    EXPECT_EQ(show.code, 1);
    // The complaint goes to stderr and stdout stays empty, so a script that captures the output
    // gets no half record.
    EXPECT_EQ(show.out, "");
    EXPECT_EQ(show.err, "koraxctl: no environment record is saved on the board\n");
    EXPECT_EQ(RunCtl({"-p", emu.port(), "info"}).code, 0) << "the board still answers";
}

TEST_F(Ctl, FlashFailureInTheChipIsABoardFailure) {
    const struct {
        const char* name;
        const char* bad_sector;
        std::vector<std::string> args;  // after -p PORT
        const char* message;
    } kCases[] = {
        {"application",
         "0x0",
         {"flash-app", KORAX_APP_BIN, "--backup-first"},
         "the board failed to erase flash sector 0x0\n"},
        {"record",
         "0x1fd000",
         {"env", "save"},
         "the board failed to erase flash sector 0x1fd000\n"},
        {"resident copy",
         "0x1f3000",
         {"flash-bios", KORAX_BIOS_BIN},
         "the board failed to erase flash sector 0x1f3000\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::remove(flash_.c_str());
        Emu emu(Console::kTcp, flash_, {"--flash-bad-sector", c.bad_sector});
        ASSERT_TRUE(emu.ok()) << emu.error();
        std::vector<std::string> args = {"-p", emu.port(), "-q", "--tftp", emu.tftp()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = RunCtl(args);
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_EQ(r.err, std::string("koraxctl: ") + c.message);
        // koraxctl left the board at its prompt. (How korax-emu ends after a chip operation
        // that failed is the emulator's business: it takes the failed sector's operation for
        // one still in progress.)
        EXPECT_EQ(RunCtl({"-p", emu.port(), "-t", "5", "info"}).code, 0);
    }
}

// Something on the port that never shows a prompt.
TEST(CtlNoBoard, NoAnswerIsExitCodeTwo) {
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    const uint16_t server_port = korax_system::BindLoopback(server);
    ASSERT_NE(server_port, 0);
    ASSERT_EQ(listen(server, 4), 0);
    const std::string tcp = "tcp:127.0.0.1:" + std::to_string(server_port);
    int master = -1, slave = -1;
    char name[64];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    const std::string pty = name;

    // A silent listener (the kernel accepts for it) and a pty nobody serves.
    for (const std::string& port : {tcp, pty}) {
        const Result r = RunCtl({"-p", port, "-t", "1", "info"});
        EXPECT_EQ(r.code, 2) << port;
        EXPECT_EQ(r.err,
                  "koraxctl: no prompt on " + port + " within 1 s: wrong port or baud rate?\n");
    }
    // Garbage, as a wrong baud rate gives.
    std::thread noise([master] {
        // 30 writes 50 ms apart last about 1.5 s, longer than the 1 s that koraxctl waits, so the
        // noise goes on past its deadline.
        for (int i = 0; i < 30; ++i) {
            (void)!write(master, "\xf0\x0f\xe3\x80", 4);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const Result r = RunCtl({"-p", pty, "-t", "1", "info"});
    // Joined before `master` is closed, or the thread could write to a closed descriptor, or to
    // another file that was given the same number.
    noise.join();
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(Has(r.err, "koraxctl: no prompt on " + pty + " within 1 s, only ")) << r.err;
    EXPECT_TRUE(Has(r.err, "bytes of something else (\"\\xf0\\x0f\\xe3\\x80")) << r.err;
    close(master);
    close(slave);
    close(server);
}

TEST(CtlNoBoard, VersionAndHelpNeedNoPort) {
    const Result v = RunCtl({"--version"});
    EXPECT_EQ(v.code, 0);
    EXPECT_TRUE(std::regex_match(v.out, std::regex("koraxctl [0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << v.out;
    const Result h = RunCtl({"-h"});
    EXPECT_EQ(h.code, 0);
    for (const char* part : {"--no-helper", "backup-flash FILE", "$KORAX_BAUD", "ports"})
        EXPECT_TRUE(Has(h.out, part)) << part;
}

// Input the board must not get, and operands that cannot be right, are refused before the port
// is opened (nothing listens on it: reaching it would be exit 2).
TEST(CtlNoBoard, BadInputIsExitCodeFour) {
    TempDir dir;
    const std::string zeros = dir.file("zeros.bin"), big = dir.file("big.bin"),
                      huge_bios = dir.file("huge.bin");
    WriteBinary(zeros, std::vector<uint8_t>(64, 0));
    std::vector<uint8_t> branch_first(0xe000, 0);
    PutWord(branch_first, 0, 0xea000010);
    WriteBinary(huge_bios, branch_first);
    WriteBinary(big, std::vector<uint8_t>(0x7b8001, 0));
    const std::string port = "tcp:127.0.0.1:" + std::to_string(korax_system::FreePort());
    const struct {
        std::vector<std::string> args;
        std::string message;
    } kCases[] = {
        {{"flash-app", zeros},
         zeros + " is not an application image: its first word 0x00000000 is not a branch to its "
                 "entry"},
        {{"load", big},
         big + " (8093697 bytes) is larger than the download area from 0x0c008000 up to the "
               "monitor at 0x0c7c0000 (8093696 bytes)"},
        {{"load", zeros, "--addr", "0x0c7c0000"},
         "0x0c7c0000 is not in the SDRAM below the monitor (0x0c000000 to 0x0c7bffff)"},
        {{"flash-bios", huge_bios},
         huge_bios + " (57344 bytes) is not a monitor image: a monitor ends below 0xdf00, where "
                     "its resident copy keeps the environment record"},
        {{"run", dir.file("missing.bin")}, "cannot read " + dir.file("missing.bin")},
        {{"set", "ip", "1.2.3"}, "'1.2.3' is not an IPv4 address"},
        {{"set", "ip", "192.168.16.255"},
         "the monitor takes octets up to 254 only: 192.168.16.255"},
        {{"flash-app"}, "flash-app takes 1 operand, got 0 (koraxctl --help)"},
        {{"dump", "0xzz", "16", "-o", dir.file("x")},
         "'0xzz' is not a number (decimal or 0x...) (koraxctl --help)"},
        {{"verify", zeros, "0xffffffc1"}, zeros + " runs past the end of the address space"},
        {{"verify", dir.file("missing.bin"), "0"}, "cannot read " + dir.file("missing.bin")},
        {{"dump", "0", "16", "-o", dir.path()}, dir.path() + " is a directory"},
        {{"dump", "0", "16", "-o", dir.file("no/x")},
         "cannot write " + dir.file("no/x") + ": no directory " + dir.file("no")},
        {{"backup-flash", "/proc/koraxctl.bin"},
         "cannot write /proc/koraxctl.bin: the directory /proc takes no new file (No such file "
         "or directory)"},
    };
    for (const auto& c : kCases) {
        std::vector<std::string> args = {"-p", port};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = RunCtl(args);
        EXPECT_EQ(r.code, 4) << c.message << r.err;
        EXPECT_EQ(r.err, "koraxctl: " + c.message + "\n");
    }
}

// A line pasted in one piece reaches the shell whole: the console sends a key per echo.
TEST_F(Ctl, ConsolePasteArrivesWhole) {
    Emu emu(Console::kTcpWire, flash_);
    ASSERT_TRUE(emu.ok()) << emu.error();
    int in[2], out[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const pid_t pid =
        korax_system::Spawn({KORAXCTL_EXE, "-p", emu.port(), "console"}, in[0], out[1]);
    korax_system::Reaper reaper{pid};
    close(in[0]);
    close(out[1]);
    EXPECT_TRUE(Has(ReadUntil(out[0], "\\>"), "Build  date : "));
    const std::string paste = "ipcfg\rclock\r";
    ASSERT_EQ(write(in[1], paste.data(), paste.size()), static_cast<ssize_t>(paste.size()));
    const std::string shown = ReadUntil(out[0], "Hz\r\n");
    EXPECT_TRUE(Has(shown, "ipcfg\r\nIP address : 192.168.16.8\r\n")) << shown;
    EXPECT_TRUE(Has(shown, "clock\r\nSystem is running @ 64000000Hz\r\n")) << shown;
    // The end of the input ends the console once the keys are out.
    close(in[1]);
    EXPECT_EQ(korax_system::Wait(pid), 0);
    reaper.pid = 0;
    close(out[0]);
}

TEST_F(Ctl, ConsoleMapsTheBackspaceKey) {
    Emu emu(Console::kTcp, flash_);
    ASSERT_TRUE(emu.ok()) << emu.error();
    int in[2], out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child. Otherwise koraxctl would itself
    // hold the write end of its own input and never see it end.
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const pid_t pid =
        korax_system::Spawn({KORAXCTL_EXE, "-p", emu.port(), "console"}, in[0], out[1]);
    korax_system::Reaper reaper{pid};
    // The parent drops the child's ends, so reading `out[0]` reports end of file if koraxctl exits
    // early.
    close(in[0]);
    close(out[1]);
    EXPECT_TRUE(Has(ReadUntil(out[0], "\\>"), "Build  date : "));
    // DEL from the terminal's backspace key reaches the shell as its backspace.
    ASSERT_TRUE(TypeSlowly(in[1], "helq\x7fp\r"));
    const std::string shown = ReadUntil(out[0], "show help\r\n");
    // The wrong "q" is wiped by backspace, space, backspace, and the "p" takes its place. The help
    // line that follows shows that the shell received "help".
    EXPECT_TRUE(Has(shown, "helq\b \bp\r\nhelp\t------\tshow help\r\n")) << shown;
    // Ctrl-A then x ends the console session, with exit code 0.
    ASSERT_EQ(write(in[1], "\x01x", 2), 2);
    EXPECT_EQ(korax_system::Wait(pid), 0);
    // The child has been waited for, so the guard must let go of its pid, which the system may
    // give to another process.
    reaper.pid = 0;
    close(in[1]);
    close(out[0]);
}

}  // namespace
}  // namespace ctl_test
