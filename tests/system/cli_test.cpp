// The korax-emu program as a user starts it: the console on a TCP port on loopback, the flash
// file created and kept across runs, the command line checked.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli_support.h"
#include "options/options.h"
#include "emu_fixture.h"
#include "emu_program.h"

namespace {

using korax_system::Connect;
using korax_system::Finish;
using korax_system::FreePort;
using korax_system::ReadUntil;
using korax_system::Reaper;
using korax_system::Spawn;
using korax_system::Wait;

class Cli : public korax_system::EmuProgramTest {
   protected:
    // One boot over TCP up to the prompt; returns what the console showed.
    std::string BootOverTcp() {
        const uint16_t port = FreePort();
        const pid_t pid = Spawn({KORAX_EMU_EXE, "-bios", KORAX_BIOS_BIN, "-serial",
                                 "tcp:127.0.0.1:" + std::to_string(port), "-pflash", flash_,
                                 "--fast", "--no-board-log", "-nic", "none"});
        Reaper reaper{pid};
        const int fd = Connect(port);
        EXPECT_GE(fd, 0);
        std::string shown = fd >= 0 ? ReadUntil(fd, "\\>") : "";
        if (fd >= 0)
            close(fd);
        EXPECT_EQ(Finish(pid), 0);
        return shown;
    }
};

TEST_F(Cli, BootsOnATcpConsoleAndKeepsItsFlashFile) {
    const std::string first = BootOverTcp();
    EXPECT_EQ(first.substr(0, 4), "\r\n\r\n");
    EXPECT_NE(first.find("KORAX_BIOS for KORAX"), std::string::npos);
    EXPECT_NE(first.find("IP  address : 192.168.16.8\r\n"), std::string::npos);
    EXPECT_EQ(first.substr(first.size() - 2), "\\>");
    // The flash file: the monitor at 0, the rest erased.
    const std::vector<uint8_t> flash = korax_system::ReadBinary(flash_);
    const auto& image = korax_system::BiosImage();
    ASSERT_EQ(flash.size(), 0x200000u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    for (size_t i = image.size(); i < flash.size(); ++i) ASSERT_EQ(flash[i], 0xff) << i;
    // A second run starts from that file and shows the same.
    EXPECT_EQ(BootOverTcp(), first);
}

TEST_F(Cli, RefusesAFlashFileOfTheWrongSize) {
    FILE* f = std::fopen(flash_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("short", f);
    std::fclose(f);
    const pid_t pid = Spawn({KORAX_EMU_EXE, "-serial", "none", "-nic", "none", "-pflash", flash_});
    EXPECT_EQ(Wait(pid), 1) << "an exit with status 1";
    EXPECT_EQ(korax_system::ReadBinary(flash_).size(), 5u);  // left as it was
}

// The console on the emulator's own stdin/stdout (pipes here): Ctrl-A r resets the board, which
// prints its banner again; Ctrl-A x quits.
TEST_F(Cli, EscapesOnTheStdioConsole) {
    int to_emu[2], from_emu[2];
    ASSERT_EQ(pipe2(to_emu, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(from_emu, O_CLOEXEC), 0);
    const pid_t pid = Spawn({KORAX_EMU_EXE, "-bios", KORAX_BIOS_BIN, "-serial", "stdio", "--fast",
                             "-nic", "none", "--no-board-log"},
                            to_emu[0], from_emu[1]);
    close(to_emu[0]);
    close(from_emu[1]);
    Reaper reaper{pid};
    const std::string first = ReadUntil(from_emu[0], "\\>");
    ASSERT_NE(first.find("IP  address"), std::string::npos);
    ASSERT_EQ(write(to_emu[1], "\x01r", 2), 2);
    const std::string second = ReadUntil(from_emu[0], "\\>");
    EXPECT_EQ(second, first) << "a reset shows the same start";
    ASSERT_EQ(write(to_emu[1], "\x01x", 2), 2);
    EXPECT_EQ(Wait(pid), 0);
    reaper.pid = 0;
    close(to_emu[1]);
    close(from_emu[0]);
}

// The console on a pty: the emulator names the device on stderr; a terminal program opening it
// sees the start.
TEST_F(Cli, BootsOnAPty) {
    int err_pipe[2];
    ASSERT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
    const pid_t pid = Spawn({KORAX_EMU_EXE, "-bios", KORAX_BIOS_BIN, "-serial", "pty", "-nic",
                             "none", "--no-board-log"},
                            -1, -1, err_pipe[1]);
    close(err_pipe[1]);
    Reaper reaper{pid};
    std::string note = ReadUntil(err_pipe[0], "/dev/pts/");
    if (note.find("\r\n", note.find("/dev/pts/")) == std::string::npos)
        note += ReadUntil(err_pipe[0], "\r\n");
    const size_t at = note.find("/dev/pts/");
    ASSERT_NE(at, std::string::npos) << note;
    const std::string path = note.substr(at, note.find('\r', at) - at);
    const int tty = open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(tty, 0) << path;
    const std::string shown = ReadUntil(tty, "\\>");
    EXPECT_NE(shown.find("IP  address : 192.168.16.8\r\n"), std::string::npos);
    EXPECT_EQ(shown.substr(shown.size() - 2), "\\>");
    close(tty);
    close(err_pipe[0]);
    EXPECT_EQ(Finish(pid), 0);
    reaper.pid = 0;
}

TEST(CliOptions, TableOfCommandLines) {
    const struct {
        std::vector<std::string> args;
        bool ok;
        std::string serial;
        size_t images;
    } kCases[] = {
        {{}, true, "stdio", 0},
        {{"-serial", "tcp:127.0.0.1:4444"}, true, "tcp:127.0.0.1:4444", 0},
        {{"-serial", "tcp::4444,server,nowait"}, true, "tcp::4444,server,nowait", 0},
        {{"-serial", "pty", "-nographic"}, true, "pty", 0},
        {{"-serial", "tcp:127.0.0.1:0"}, false, "", 0},
        {{"-serial", "tcp:127.0.0.1:70000"}, false, "", 0},
        {{"-serial", "telnet:x"}, false, "", 0},
        {{"-serial"}, false, "", 0},
        {{"--image", "app.bin@0x0c008000", "-device", "loader,file=b.bin,addr=1f0000h"},
         true,
         "stdio",
         2},
        {{"--image", "app.bin"}, false, "", 0},
        {{"--image", "app.bin@0x1ffffffff"}, false, "", 0},
        {{"-device", "loader,file=b.bin"}, false, "", 0},
        {{"-device", "virtio-net"}, false, "", 0},
        {{"--bogus"}, false, "", 0},
        {{"-serial", "stdio,keys=raw"}, true, "stdio,keys=raw", 0},
        {{"-serial", "stdio,charset=raw,keys=terminal"},
         true,
         "stdio,charset=raw,keys=terminal",
         0},
        {{"-serial", "stdio,keys=vt100"}, false, "", 0},
        {{"-serial", "stdio,"}, false, "", 0},
        {{"-drive", "if=pflash,file=f.bin,format=raw,snapshot=on"}, true, "stdio", 0},
        {{"-drive", "if=pflash,file=f.bin,format=qcow2"}, false, "", 0},
        {{"-drive", "if=ide,file=f.bin"}, false, "", 0},
        {{"-drive", "if=pflash"}, false, "", 0},
        {{"-drive", "if=pflash,file=f.bin,snapshot=yes"}, false, "", 0},
        {{"--flash-bad-sector", "0x1fd000"}, true, "stdio", 0},
        {{"--flash-bad-sector", "0x200000"}, false, "", 0},
        {{"--flash-bad-sector"}, false, "", 0},
    };
    for (const auto& c : kCases) {
        emu::Options o;
        std::string error;
        const bool ok = emu::ParseOptions(c.args, o, error);
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        EXPECT_EQ(ok, c.ok) << line << error;
        if (!ok) {
            EXPECT_FALSE(error.empty()) << line;
            continue;
        }
        EXPECT_EQ(o.serial, c.serial) << line;
        EXPECT_EQ(o.images.size(), c.images) << line;
    }
    emu::Options o;
    std::string error;
    ASSERT_TRUE(emu::ParseOptions({"--image", "a@0x0c008000", "--image", "b@1f0000h"}, o, error));
    EXPECT_EQ(o.images[0].addr, 0x0c008000u);
    EXPECT_EQ(o.images[1].addr, 0x1f0000u);
    ASSERT_TRUE(emu::ParseOptions({"--flash-bad-sector", "0x3000", "--flash-bad-sector", "8192"}, o,
                                  error));
    EXPECT_EQ(o.bad_sectors, (std::vector<uint32_t>{0x3000, 0x2000}));
}

// The receive mode of each console: paced unless rx=wire, taken off the backend's own flags.
TEST(CliOptions, SerialReceiveModes) {
    const struct {
        std::vector<std::string> args;
        bool ok;
        std::string serial, serial1;
        bool wire, wire1;
    } kCases[] = {
        {{"-serial", "tcp:127.0.0.1:4444"}, true, "tcp:127.0.0.1:4444", "none", false, false},
        {{"-serial", "tcp:127.0.0.1:4444,rx=wire"},
         true,
         "tcp:127.0.0.1:4444",
         "none",
         true,
         false},
        {{"-serial", "tcp::4444,rx=wire,nowait"}, true, "tcp::4444,nowait", "none", true, false},
        {{"-serial", "tcp::4444,nowait,rx=paced"}, true, "tcp::4444,nowait", "none", false, false},
        {{"-serial", "pty,rx=wire"}, true, "pty", "none", true, false},
        {{"-serial", "stdio,keys=raw,rx=wire"}, true, "stdio,keys=raw", "none", true, false},
        {{"-serial", "none", "-serial", "pty,rx=wire"}, true, "none", "pty", false, true},
        {{"-serial", "pty,rx=wire", "-serial", "pty"}, true, "pty", "pty", true, false},
        {{"-serial", "pty,rx=fast"}, false, "", "", false, false},
        {{"-serial", "pty,rx="}, false, "", "", false, false},
        {{"-serial", "none,rx=wire"}, false, "", "", false, false},
    };
    for (const auto& c : kCases) {
        emu::Options o;
        std::string error;
        const std::string line = c.args[1] + (c.args.size() > 2 ? " " + c.args[3] : "");
        ASSERT_EQ(emu::ParseOptions(c.args, o, error), c.ok) << line << " " << error;
        if (!c.ok) {
            EXPECT_NE(error.find("rx="), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(o.serial, c.serial) << line;
        EXPECT_EQ(o.serial1, c.serial1) << line;
        EXPECT_EQ(o.serial_rx_wire, c.wire) << line;
        EXPECT_EQ(o.serial1_rx_wire, c.wire1) << line;
    }
}

TEST(CliOptions, FlashFileUse) {
    const struct {
        std::vector<std::string> args;
        std::string pflash;
        bool snapshot;
    } kCases[] = {
        {{"-pflash", "f.bin"}, "f.bin", false},
        {{"-drive", "if=pflash,file=f.bin"}, "f.bin", false},
        {{"-drive", "if=pflash,file=f.bin,snapshot=off,readonly=off"}, "f.bin", false},
        {{"-drive", "file=f.bin,if=pflash,snapshot=on"}, "f.bin", true},
        {{"-drive", "if=pflash,readonly=on,file=f.bin"}, "f.bin", true},
        {{"-snapshot", "-pflash", "f.bin"}, "f.bin", true},
        {{"-pflash", "f.bin", "-snapshot"}, "f.bin", true},
    };
    for (const auto& c : kCases) {
        emu::Options o;
        std::string error;
        ASSERT_TRUE(emu::ParseOptions(c.args, o, error)) << c.args.back() << error;
        EXPECT_EQ(o.pflash, c.pflash) << c.args.back();
        EXPECT_EQ(o.snapshot, c.snapshot) << c.args.back();
    }
}

TEST(CliOptions, RealTimeClockStart) {
    struct Case {
        const char* base;
        bool ok;
        sim::RtcTime start;
    };
    const std::time_t kNow = 1104537600;  // 2005-01-01 00:00:00 UTC, a Saturday
    const Case cases[] = {
        {"utc", true, {2005, 1, 1, 6, 0, 0, 0}},
        {"2004-11-13T09:44:53", true, {2004, 11, 13, 6, 9, 44, 53}},
        {"2024-02-29T23:59:59", true, {2024, 2, 29, 4, 23, 59, 59}},
        {"2023-02-29T00:00:00", false, {}},
        {"2004-11-13T24:00:00", false, {}},
        {"1999-12-31T23:59:59", false, {}},
        {"2100-01-01T00:00:00", false, {}},
        {"2004-11-13", false, {}},
        {"2004-11-13T09:44:53Z", false, {}},
        {"yesterday", false, {}},
    };
    for (const Case& c : cases) {
        sim::RtcTime start;
        EXPECT_EQ(emu::RtcStartTime(c.base, kNow, start), c.ok) << c.base;
        if (c.ok) {
            EXPECT_EQ(start, c.start) << c.base;
        }
    }
    emu::Options o;
    std::string error;
    EXPECT_EQ(o.rtc_base, "localtime");
    EXPECT_TRUE(emu::ParseOptions({"-rtc", "base=2004-11-13T09:44:53"}, o, error)) << error;
    EXPECT_EQ(o.rtc_base, "2004-11-13T09:44:53");
    EXPECT_FALSE(emu::ParseOptions({"-rtc", "2004-11-13T09:44:53"}, o, error));
    EXPECT_FALSE(emu::ParseOptions({"-rtc", "base=now"}, o, error));
    EXPECT_TRUE(emu::ParseOptions({"-rtc", "base=utc,file=/tmp/x.rtc"}, o, error)) << error;
    EXPECT_EQ(o.rtc_base, "utc");
    EXPECT_EQ(o.rtc_file, "/tmp/x.rtc");
    EXPECT_TRUE(emu::ParseOptions({"-rtc", "file=y.rtc"}, o, error)) << error;
    EXPECT_EQ(o.rtc_file, "y.rtc");
    EXPECT_FALSE(emu::ParseOptions({"-rtc", "base=utc,file="}, o, error));
    EXPECT_FALSE(emu::ParseOptions({"-rtc", "base=utc,clock=vm"}, o, error));
}

TEST(CliOptions, HelpNamesEveryOption) {
    const std::string help = emu::HelpText();
    for (const char* option :
         {"-bios",        "-pflash",     "-device loader", "--image",  "-serial",
          "-netdev",      "-nic",        "-nographic",     "--start",  "--fast",
          "--time-limit", "--board-log", "--no-board-log", "--stats",  "--help",
          "--version",    "-rtc base=",  "Ctrl-A x",       "Ctrl-A r", "k1 .. k4",
          "-drive",       "snapshot=on", "-snapshot",      "keys=raw", "charset=raw"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
}

}  // namespace
