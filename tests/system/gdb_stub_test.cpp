// korax-emu's GDB stub as a user meets it: gdb-multiarch in batch mode against the real image
// (a breakpoint in the boot path, a write watchpoint, memory the monitor's md reads back, Ctrl-C
// at the prompt), a Thumb/ARM interworking step in a guest program, and hostile packets and a
// second debugger on a raw socket.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/engine.h"
#include "cli_support.h"
#include "elf_symbols.h"
#include "gdbstub/gdb_packet.h"
#include "engine/store_decoder.h"
#include "emu_fixture.h"
#include "host_board.h"

namespace {

using korax_system::Connect;
using korax_system::FreePort;
using korax_system::ReadUntil;
using korax_system::Spawn;

// Drives the emulator from outside as a child process and compares what its debugger port and
// console show with an emu::Machine run in process, with ELF symbols or with fixed replies.
// Emulator has to start first: it reads the port that the stub chose from the child's log, and
// that port is what Gdb or RawClient connects to. Gdb runs a fixed list of commands and gathers
// their output, from which Values picks tagged lines of hex numbers. Console tests type through
// TypeAtThePrompt and expect the same text as ReferenceTranscript.
constexpr const char* kGdb = "/usr/bin/gdb-multiarch";
// The md tests also spell this address out as text, in "md c100000" and in gdb's set commands, so
// a new value has to go into those strings as well.
constexpr uint32_t kScratch = 0x0c100000;

// A file that can't be opened reads as an empty string, so FileShows treats it like one whose text
// hasn't arrived yet.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits until the file holds `text`; false after `seconds`.
bool FileShows(const std::string& path, const std::string& text, int seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        // The whole file is read again each round, so text the child wrote in two pieces is found
        // once the second piece is there.
        if (ReadFile(path).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// mkstemp replaces the X's and creates the file, so the name exists on return. The fixed parts
// take 22 characters and the terminator one, which leaves 41 for `what`; a longer one would cut
// the X's off and mkstemp would fail.
std::string TempPath(const char* what) {
    char path[64];
    std::snprintf(path, sizeof path, "/tmp/korax-gdb-%s-XXXXXX", what);
    const int fd = mkstemp(path);
    if (fd >= 0)
        close(fd);
    return path;
}

// A started korax-emu: its console on a TCP port (or none), the debugger port as it printed it.
class Emulator {
   public:
    // After wait() the pid is -1, so a child that was already reaped isn't finished a second time.
    // The log goes last, once the process that writes it has been dealt with.
    ~Emulator() {
        if (console_ >= 0)
            close(console_);
        if (pid_ > 0)
            korax_system::Finish(pid_);
        std::remove(err_.c_str());
    }
    // False means that the console didn't connect or that the log showed no usable debugger port
    // within 10 seconds. The child may be running even then; pid_ is kept so the destructor can
    // end it.
    bool start(const std::vector<std::string>& extra, bool with_console) {
        err_ = TempPath("emu");
        const int err = open(err_.c_str(), O_WRONLY | O_TRUNC);
        const uint16_t console_port = FreePort();
        // Port 0 in "tcp::0" lets the system choose a free debugger port, which is why the real
        // number has to be read back from the log. The console port is picked beforehand, because
        // the test must know where to connect.
        std::vector<std::string> args = {
            KORAX_EMU_EXE,
            "-bios",
            KORAX_BIOS_BIN,
            "-gdb",
            "tcp::0",
            "--fast",
            "-nic",
            "none",
            "--no-board-log",
            "-serial",
            with_console ? "tcp:127.0.0.1:" + std::to_string(console_port) : "none"};
        args.insert(args.end(), extra.begin(), extra.end());
        pid_ = Spawn(args, -1, -1, err);
        // The child has its own copy of the descriptor; from here on the log is read by its path.
        close(err);
        if (with_console && (console_ = Connect(console_port)) < 0)
            return false;
        if (!FileShows(err_, "gdb on 127.0.0.1:", 10))
            return false;
        std::string text = ReadFile(err_);
        const size_t at = text.find("gdb on 127.0.0.1:");
        port_ = static_cast<uint16_t>(std::stoi(text.substr(at + 17)));
        return port_ != 0;
    }
    uint16_t port() const { return port_; }
    int console() const { return console_; }
    pid_t pid() const { return pid_; }
    std::string log() const { return ReadFile(err_); }
    const std::string& log_path() const { return err_; }
    // Clearing pid_ hands the exit status over once and keeps the destructor away from a process
    // that is gone.
    int wait() {
        const int status = korax_system::Wait(pid_);
        pid_ = -1;
        return status;
    }

   private:
    pid_t pid_ = -1;
    int console_ = -1;
    uint16_t port_ = 0;
    std::string err_;
};

// gdb-multiarch -batch on `elf` attached to `port`, each command an -ex. Its output goes to a
// pseudo-terminal, where gdb writes each line as it is printed.
class Gdb {
   public:
    // If no pseudo-terminal can be had, pid_ stays -1 and finish() returns at once with empty
    // output, so the test's expectations on that output fail.
    Gdb(const std::string& elf, uint16_t port, const std::vector<std::string>& commands) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            return;
        const int tty = open(ptsname(master_), O_RDWR | O_NOCTTY);
        termios t{};
        tcgetattr(tty, &t);
        // Raw mode stops the terminal from turning "\n" into "\r\n". Tests search for text across
        // line ends, such as "IP_ADDRESS\n\nOld value", and would miss it otherwise.
        cfmakeraw(&t);
        tcsetattr(tty, TCSANOW, &t);
        // gdb runs the -ex commands in the order given, so the settings precede the attach and the
        // test's own commands follow it. Styling off keeps escape sequences out of the text, width
        // 0 keeps the long register line in one piece, and -nx ignores the user's init files.
        std::vector<std::string> args = {
            kGdb,  "-batch",      "-nx", "-ex", "set style enabled off",
            "-ex", "set width 0", elf,   "-ex", "target remote 127.0.0.1:" + std::to_string(port)};
        for (const std::string& c : commands) {
            args.push_back("-ex");
            args.push_back(c);
        }
        pid_ = Spawn(args, -1, tty, tty);
        // With the parent's copy closed, gdb and its children hold the last ones, so reading the
        // master fails once they have gone and drain() returns.
        close(tty);
    }
    // Covers a gdb that outlived finish() or was never waited for; waitpid after the kill leaves
    // no zombie behind.
    ~Gdb() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0)
            close(master_);
    }
    // The whole output once gdb ended (killed after `seconds`).
    std::string finish(int seconds = 60) {
        // Reading and checking for the exit take turns, because gdb would block on a full terminal
        // buffer if nobody read while it ran. After the deadline pid_ stays set, and the
        // destructor does the killing.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
            drain(20);
            if (waitpid(pid_, nullptr, WNOHANG) == pid_)
                pid_ = -1;
        }
        // Picks up what gdb wrote between the last read and its exit.
        drain(0);
        return out_;
    }
    // Searches everything printed since gdb started, so text that came before the call counts too.
    bool shows(const std::string& text, int seconds = 20) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (out_.find(text) == std::string::npos && std::chrono::steady_clock::now() < end)
            drain(20);
        return out_.find(text) != std::string::npos;
    }
    // The signal goes straight to the gdb process, which stops the target if a continue is under
    // way.
    void interrupt() { kill(pid_, SIGINT); }
    const std::string& output() const { return out_; }

   private:
    // Waits up to `ms` for the first bytes, then takes what is already there without waiting
    // again, so a call with 0 just empties the buffer.
    void drain(int ms) {
        pollfd p{master_, POLLIN, 0};
        while (master_ >= 0 && poll(&p, 1, ms) == 1) {
            char buf[4096];
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0)
                return;
            out_.append(buf, static_cast<size_t>(n));
            ms = 0;
        }
    }

    pid_t pid_ = -1;
    int master_ = -1;
    std::string out_;
};

// "KEY v1 v2 ..." printed by gdb: the hex values after KEY.
std::vector<uint32_t> Values(const std::string& out, const std::string& key) {
    std::vector<uint32_t> values;
    // The space after the key keeps a longer word that starts with the key from matching. The
    // first match counts.
    const size_t at = out.find(key + " ");
    if (at == std::string::npos)
        return values;
    // Cuts out the part between the key and the line end. With "HELD 0 d3\n" at offset 10 the
    // newline is at 19, so 19 - 10 - 4 = 5 characters, " 0 d3", are left and give {0, 0xd3}.
    std::istringstream line(out.substr(at + key.size(), out.find('\n', at) - at - key.size()));
    std::string v;
    while (line >> v) values.push_back(static_cast<uint32_t>(std::stoul(v, nullptr, 16)));
    return values;
}

// The tail of a printf command: it starts inside a quoted string that the caller opens with its
// key. The 17 values come in the order the test builds its expected list, r0 to r15 and then cpsr.
const char* kAllRegisters =
    "%x %x %x %x %x %x %x %x %x %x %x %x %x %x %x %x %x\\n\", $r0, $r1, $r2, $r3, $r4, $r5, "
    "$r6, $r7, $r8, $r9, $r10, $r11, $r12, $sp, $lr, $pc, $cpsr";

class GdbStub : public testing::Test {
   protected:
    // A skip in SetUp keeps the test body from running, so a host without the images or gdb
    // reports skipped tests, not failed ones.
    void SetUp() override {
        if (!korax_system::MissingImages().empty())
            GTEST_SKIP() << korax_system::MissingImages();
        if (access(kGdb, X_OK) != 0)
            GTEST_SKIP() << "gdb-multiarch is not installed";
    }
};

// A TCP console is the serial line: keys go at a person's pace, each after the echo of the one
// before. Returns what the console showed, up to the next prompt.
std::string TypeAtThePrompt(int fd, const std::string& keys) {
    std::string shown;
    for (char c : keys) {
        if (write(fd, &c, 1) != 1)
            return shown + "<write failed>";
        // The monitor answers a carriage return with a line end of two characters; other keys come
        // back as themselves.
        const std::string echo = c == '\r' ? "\r\n" : std::string(1, c);
        // The search starts where this key was typed. In "c100000" the second 0 would otherwise be
        // satisfied by the echo of the first and go out too early.
        const size_t from = shown.size();
        while (shown.find(echo, from) == std::string::npos) {
            const std::string more = ReadUntil(fd, echo, 5);
            if (more.empty())
                return shown + "<no echo>";
            shown += more;
        }
    }
    // The last read may have brought the prompt along with the echo; reading on regardless would
    // then wait for a second prompt.
    if (shown.find("\n\\>") == std::string::npos)
        shown += ReadUntil(fd, "\n\\>");
    return shown;
}

// The monitor at the prompt in process: the reference for what the console shows.
std::string ReferenceTranscript(const std::string& line,
                                const std::vector<std::pair<uint32_t, uint32_t>>& words) {
    emu::Machine m({}, emu::MakeCpu);
    if (!korax_system::BootToPrompt(m))
        return "no prompt";
    for (const auto& [addr, value] : words) korax_system::SetWord(m, addr, value);
    const size_t from = korax_system::Output(m).size();
    m.board().uart(0).type(line);
    m.run_until(
        [&m, from] {
            const std::string out = korax_system::Output(m);
            return out.size() > from + 3 && out.compare(out.size() - 3, 3, "\n\\>") == 0;
        },
        2 * sim::kPsPerSecond);
    return korax_system::Output(m).substr(from);
}

TEST_F(GdbStub, BreakpointInTheBootPathShowsTheRegistersOfTheMachine) {
    Emulator emu;
    ASSERT_TRUE(emu.start({"-S"}, false)) << emu.log();
    Gdb gdb(KORAX_BIOS_ELF, emu.port(),
            {"printf \"HELD %x %x\\n\", $pc, $cpsr", "break Main", "continue",
             std::string("printf \"AT ") + kAllRegisters});
    const std::string out = gdb.finish();
    EXPECT_EQ(Values(out, "HELD"), (std::vector<uint32_t>{0, 0xd3})) << out;
    EXPECT_NE(out.find("Breakpoint 1, Main ()"), std::string::npos) << out;

    emu::Machine m({}, emu::MakeCpu);
    m.load(0, korax_system::BiosImage());
    m.power_on();
    ASSERT_TRUE(m.run_to(korax_system::Symbol("Main"), korax_system::kBootLimitPs));
    std::vector<uint32_t> expected;
    for (int i = 0; i < 16; ++i) expected.push_back(m.cpu().reg(i));
    expected.push_back(m.cpu().cpsr());
    ASSERT_EQ(expected[15], korax_system::Symbol("Main"));
    EXPECT_EQ(Values(out, "AT"), expected) << out;
}

// gdb stops at the storing instruction, steps it and reports the values; the in-process
// engine's watchpoint names the same instruction.
TEST_F(GdbStub, WriteWatchpointOnAGlobalFiresAtTheStore) {
    const uint32_t global = korax_system::Symbol("IP_ADDRESS");
    ASSERT_NE(global, 0u);
    Emulator emu;
    ASSERT_TRUE(emu.start({"-S"}, false)) << emu.log();
    Gdb gdb(KORAX_BIOS_ELF, emu.port(),
            {"break Main", "continue", "watch IP_ADDRESS", "continue",
             "printf \"AFTER %x %x\\n\", $pc, IP_ADDRESS"});
    const std::string out = gdb.finish();
    EXPECT_NE(out.find("Hardware watchpoint 2: IP_ADDRESS\n\nOld value = 0\nNew value = "),
              std::string::npos)
        << out;

    emu::Machine m({}, emu::MakeCpu);
    m.load(0, korax_system::BiosImage());
    m.power_on();
    ASSERT_TRUE(m.run_to(korax_system::Symbol("Main"), korax_system::kBootLimitPs));
    ASSERT_TRUE(m.cpu().add_watchpoint(global, 4, emu::WatchKind::Write));
    m.run_until([&m] { return m.debug_event().kind != emu::DebugEvent::Kind::None; },
                korax_system::kBootLimitPs);
    ASSERT_EQ(m.debug_event().kind, emu::DebugEvent::Kind::Watchpoint);
    const uint32_t store = m.cpu().reg(emu::PC);
    emu::CoreState s;
    for (int i = 0; i < 16; ++i) s.r[i] = m.cpu().reg(i);
    s.cpsr = m.cpu().cpsr();
    emu::StoreOp op;
    ASSERT_TRUE(emu::DecodeArmStore(korax_system::Word(m, store), s, op));
    EXPECT_EQ(op.addr[0], global) << "the stop is at the store into the global";
    ASSERT_TRUE(m.step());
    EXPECT_EQ(Values(out, "AFTER"),
              (std::vector<uint32_t>{store + 4, korax_system::Word(m, global)}))
        << out;
}

TEST_F(GdbStub, StepsOverThumbAndArmInterworkingBranches) {
    const std::string dir = KORAX_GUEST_DIR;
    const auto symbols = korax_system::ReadElfSymbols(dir + "/flash_ops.elf");
    if (symbols.empty())
        GTEST_SKIP() << "no guest programs";
    Emulator emu;
    ASSERT_TRUE(emu.start(
        {"-S", "--image", dir + "/flash_ops.bin@0x0c200000", "--start", "0x0c200000"}, false))
        << emu.log();
    // 0x20 is the Thumb bit of cpsr, so the masked value is 0x20 in Thumb state and 0 in ARM
    // state. The star in "break *thumb_return" asks for that exact address, with no prologue
    // skipped.
    Gdb gdb(dir + "/flash_ops.elf", emu.port(),
            {"set var *(int*)0x0c2ff000 = 4", "break thumb_id", "continue", "stepi", "stepi",
             "printf \"THUMB %x %x\\n\", $pc, $cpsr & 0x20", "break *thumb_return", "continue",
             "printf \"BACK %x %x\\n\", $pc, $cpsr & 0x20", "monitor stats", "stepi",
             "printf \"ARM %x %x\\n\", $pc, $cpsr & 0x20", "monitor stats"});
    const std::string out = gdb.finish();
    EXPECT_EQ(Values(out, "THUMB"), (std::vector<uint32_t>{symbols.at("thumb_code"), 0x20})) << out;
    EXPECT_EQ(Values(out, "BACK"), (std::vector<uint32_t>{symbols.at("thumb_return"), 0x20}))
        << out;
    EXPECT_EQ(Values(out, "ARM"), (std::vector<uint32_t>{symbols.at("done"), 0})) << out;
    // One step, one instruction.
    const size_t first = out.find("guest instructions ");
    // The two "monitor stats" enclose a single stepi, so the second count must be one higher, as
    // in 1000 and 1001. 19 is the length of "guest instructions ".
    const size_t second = out.find("guest instructions ", first + 1);
    ASSERT_NE(second, std::string::npos) << out;
    EXPECT_EQ(std::stoull(out.substr(second + 19)), std::stoull(out.substr(first + 19)) + 1) << out;
}

TEST_F(GdbStub, MemoryWrittenThroughGdbIsWhatTheMonitorsMdShows) {
    const std::string line = "md c100000\r";
    const std::string expected =
        ReferenceTranscript(line, {{kScratch, 0x12345678}, {kScratch + 4, 0x9abcdef0}});
    // Makes sure the reference really shows the stored word; a transcript of "no prompt" would
    // stop the test here.
    ASSERT_NE(expected.find("12345678"), std::string::npos) << expected;
    Emulator emu;
    ASSERT_TRUE(emu.start({}, true)) << emu.log();
    // The board must be at its prompt before gdb writes, to match the reference, where the words
    // are also set after the boot.
    ASSERT_NE(ReadUntil(emu.console(), "\\>").find("\\>"), std::string::npos);
    Gdb gdb(KORAX_BIOS_ELF, emu.port(),
            {"set var *(unsigned*)0x0c100000 = 0x12345678",
             "set var *(unsigned*)0x0c100004 = 0x9abcdef0"});
    // The output isn't needed, but gdb has to be finished with its writes before md is typed.
    gdb.finish();
    EXPECT_EQ(korax_test::Escape(TypeAtThePrompt(emu.console(), line)),
              korax_test::Escape(expected));
}

// gdb moves memory in packets of the size the stub announces: a 32 KiB dump of the flash is
// the monitor image byte for byte, and the monitor's ELF loaded at its link address compares
// equal section by section.
TEST_F(GdbStub, DumpsLoadsAndComparesMemoryInPacketsOfTheAnnouncedSize) {
    Emulator emu;
    ASSERT_TRUE(emu.start({"-S"}, false)) << emu.log();
    const std::string dump = TempPath("dump");
    Gdb gdb(KORAX_BIOS_ELF, emu.port(),
            {"dump binary memory " + dump + " 0 0x8000", "load", "compare-sections"});
    const std::string out = gdb.finish();
    const std::string bytes = ReadFile(dump);
    std::remove(dump.c_str());
    std::string expected = ReadFile(KORAX_BIOS_BIN);
    ASSERT_LT(expected.size(), 0x8000u);
    expected.resize(0x8000, '\xff');  // erased flash after the image
    EXPECT_EQ(bytes.size(), expected.size()) << out;
    EXPECT_TRUE(bytes == expected) << out;
    EXPECT_EQ(out.find("Cannot access memory"), std::string::npos) << out;
    for (const char* section : {".text", ".data"}) {
        const size_t at = out.find(std::string("Section ") + section + ", range 0xc7c");
        ASSERT_NE(at, std::string::npos) << section << "\n" << out;
        const std::string line = out.substr(at, out.find('\n', at) - at);
        EXPECT_NE(line.find(": matched."), std::string::npos) << line;
    }
    EXPECT_EQ(out.find("MIS-MATCHED"), std::string::npos) << out;
}

// Ctrl-C stops the board polling at its prompt; a key typed meanwhile waits, and after continue
// the monitor takes it and the rest of the line as if nothing had happened.
TEST_F(GdbStub, CtrlCStopsThePollingBoardAndContinueKeepsTheConsole) {
    const std::string line = "md c100000\r";
    const std::string expected = ReferenceTranscript(line, {});
    Emulator emu;
    ASSERT_TRUE(emu.start({}, true)) << emu.log();
    ASSERT_NE(ReadUntil(emu.console(), "\\>").find("\\>"), std::string::npos);
    const std::string flag = TempPath("flag");
    // TempPath has created the file, yet gdb's shell loop waits for it to appear, so it must be
    // gone before gdb starts.
    std::remove(flag.c_str());
    // The first continue runs until the interrupt. The shell loop then holds gdb, and with it the
    // stopped board, until the test creates the flag file; the second continue lets the board go
    // on.
    Gdb gdb(KORAX_BIOS_ELF, emu.port(),
            {"continue", "printf \"STOPPED %x\\n\", $pc",
             "shell while [ ! -e " + flag + " ]; do sleep 0.02; done", "continue"});
    // The board answers a key only once gdb let it go on.
    ASSERT_TRUE(FileShows(emu.log_path(), "debugger attached"));
    // A fresh prompt after Enter shows that the board is running under the first continue, so the
    // interrupt below hits a running target.
    ASSERT_EQ(write(emu.console(), "\r", 1), 1);
    ASSERT_NE(ReadUntil(emu.console(), "\n\\>").find("\n\\>"), std::string::npos);
    gdb.interrupt();
    ASSERT_TRUE(gdb.shows("STOPPED ")) << gdb.output();
    EXPECT_NE(gdb.output().find("received signal SIGINT"), std::string::npos) << gdb.output();
    ASSERT_EQ(write(emu.console(), line.data(), 1), 1);
    // The temporary stream creates the file and closes it within this statement, which releases
    // gdb's loop.
    std::ofstream(flag).put('1');
    // The key sent during the stop is echoed after the second continue. Its echo is collected
    // first, and then the rest of the line is typed key by key.
    std::string shown = ReadUntil(emu.console(), line.substr(0, 1));
    shown += TypeAtThePrompt(emu.console(), line.substr(1));
    // Ends the second continue. Without it gdb would have no reason to exit and finish() would use
    // up its whole timeout.
    gdb.interrupt();
    gdb.finish();
    std::remove(flag.c_str());
    EXPECT_EQ(korax_test::Escape(shown), korax_test::Escape(expected));
}

// -S holds only the first start: a debugger breaks in a command's handler and detaches, and the
// command's output arrives as it would have without the debugger.
TEST_F(GdbStub, AfterADetachTheHeldBoardRunsOn) {
    const std::string line = "md c100000\r";
    const std::string expected = ReferenceTranscript(line, {});
    Emulator emu;
    ASSERT_TRUE(emu.start({"-S"}, true)) << emu.log();
    Gdb gdb(KORAX_BIOS_ELF, emu.port(),
            {"break MemoryDisplay", "continue", "printf \"IN %d\\n\", argc", "detach"});
    ASSERT_NE(ReadUntil(emu.console(), "\\>").find("\\>"), std::string::npos) << emu.log();
    const std::string shown = TypeAtThePrompt(emu.console(), line);
    const std::string out = gdb.finish();
    EXPECT_NE(out.find("IN 2"), std::string::npos) << out;
    EXPECT_EQ(korax_test::Escape(shown), korax_test::Escape(expected)) << emu.log();
    EXPECT_NE(emu.log().find("debugger detached; the board runs on"), std::string::npos)
        << emu.log();
}

// A client that sends packets and never reads the replies is closed once too much waits for
// it; meanwhile and afterwards the board runs and its console answers.
TEST_F(GdbStub, AClientThatStopsReadingIsClosedAndTheBoardGoesOn) {
    const std::string line = "md c100000\r";
    const std::string expected = ReferenceTranscript(line, {});
    Emulator emu;
    ASSERT_TRUE(emu.start({}, true)) << emu.log();
    ASSERT_NE(ReadUntil(emu.console(), "\\>").find("\\>"), std::string::npos);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(emu.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    // Requests for 16 KB replies each, written as long as the emulator takes them.
    const std::string request = "+" + emu::gdb::Frame("m0,2000");
    size_t requests = 0;
    for (int stuck = 0; requests < 4000 && stuck < 30;) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 100) != 1) {
            ++stuck;
            continue;
        }
        if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
            break;  // closed by the emulator (or a short write: enough either way)
        ++requests;
    }
    EXPECT_TRUE(FileShows(emu.log_path(), "stopped reading its replies")) << emu.log();
    close(fd);
    EXPECT_EQ(korax_test::Escape(TypeAtThePrompt(emu.console(), line)),
              korax_test::Escape(expected));
}

// The example application carries its debug information: a breakpoint on main stops at its
// source line, `next` goes to the following one, and after detach the ticker runs to its end.
TEST_F(GdbStub, TheExampleStopsAtItsSourceLines) {
    if (korax_system::ReadBinary(KORAX_EXAMPLE_BIN).empty())
        GTEST_SKIP() << "no example application at " << KORAX_EXAMPLE_BIN;
    Emulator emu;
    ASSERT_TRUE(emu.start({"--image", std::string(KORAX_EXAMPLE_BIN) + "@0x0c008000"}, true))
        << emu.log();
    ASSERT_NE(ReadUntil(emu.console(), "\\>").find("\\>"), std::string::npos);
    Gdb gdb(KORAX_BIOS_ELF, emu.port(),
            {std::string("add-symbol-file ") + KORAX_EXAMPLE_ELF, "break main", "continue", "next",
             "detach"});
    ASSERT_TRUE(FileShows(emu.log_path(), "debugger attached"));
    ASSERT_EQ(write(emu.console(), "run\ry", 5), 5);  // waits for the continue
    const std::string shown = ReadUntil(emu.console(), "ticks\r\n\\>", 30);
    const std::string out = gdb.finish();
    const size_t hit = out.find("Breakpoint 1, main () at ");
    ASSERT_NE(hit, std::string::npos) << out;
    EXPECT_NE(out.find("main.c:", hit), std::string::npos) << out;
    // `next` printed the following source line: a line number, a tab, the source.
    const size_t line = out.find("\n", out.find("\n", hit) + 1);
    ASSERT_NE(line, std::string::npos) << out;
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(out[line + 1]))) << out.substr(hit);
    EXPECT_NE(shown.find("ticker: done after 500 ticks\r\n\\>"), std::string::npos)
        << korax_test::Escape(shown);
}

// Raw packets: a reply is "+" then the framed answer, or "-" for a broken packet.
class RawClient {
   public:
    explicit RawClient(uint16_t port) : fd_(Connect(port)) {}
    ~RawClient() {
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // Sends the bytes exactly as given, which allows broken frames and also answers made of
    // several packets; request() accepts one packet.
    std::string ask(const std::string& bytes, const std::string& until) {
        if (write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            return "write failed";
        return ReadUntil(fd_, until, 5);
    }
    // The framed answer to one payload ("+" and one packet, checksum checked by the reader);
    // a description of what came instead after 5 s.
    std::string request(const std::string& payload) {
        const std::string frame = emu::gdb::Frame(payload);
        if (write(fd_, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()))
            return "write failed";
        emu::gdb::PacketReader reader;
        std::vector<emu::gdb::Incoming> events;
        std::string all;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Two events make a complete answer, the acknowledgement and the packet. The short poll
        // lets the loop look at the deadline even when nothing arrives.
        while (events.size() < 2 && std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) != 1)
                continue;
            char buf[4096];
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0)
                break;
            all.append(buf, static_cast<size_t>(n));
            reader.feed(buf, static_cast<size_t>(n), events);
        }
        // The order counts as well: a "-" first, or a further packet in the same read, is returned
        // as a bad answer together with the raw bytes.
        if (events.size() != 2 || events[0].kind != emu::gdb::Incoming::Kind::Ack ||
            events[1].kind != emu::gdb::Incoming::Kind::Packet)
            return "bad answer: " + all;
        return events[1].payload;
    }
    bool closed_by_peer() {
        char c;
        pollfd p{fd_, POLLIN, 0};
        // A closed connection polls as readable and then reads 0 bytes. Pending data would read 1
        // and give false, as would 5 seconds of silence.
        return poll(&p, 1, 5000) == 1 && read(fd_, &c, 1) == 0;
    }
    int fd() const { return fd_; }

   private:
    int fd_;
};

TEST_F(GdbStub, HostilePacketsOnTheWireGetANakOrAnErrorAndNothingHangs) {
    Emulator emu;
    ASSERT_TRUE(emu.start({"-S"}, true)) << emu.log();
    {
        RawClient client(emu.port());
        ASSERT_TRUE(client.ok());
        const struct {
            const char* what;
            std::string bytes;
            std::string answer;
        } kBroken[] = {
            {"bad checksum", "$g#00", "-"},
            {"checksum not hex", "$g#zz", "-"},
            {"over-long", "$" + std::string(0x5000, 'm') + "#00", "-"},
        };
        for (const auto& c : kBroken) EXPECT_EQ(client.ask(c.bytes, c.answer), c.answer) << c.what;
        const struct {
            const char* what;
            std::string payload;
            std::string answer;
        } kHostile[] = {
            {"malformed m", "mzz,4", "E01"},
            {"wild address", "mfffff000,10", "E03"},
            {"the engine's own pages", "mffff0000,4", "E03"},
            {"longer than a packet", "m0,ffffffff", "E02"},
            {"write into the flash", "M100000,2:0000", "E03"},
            {"wild register", "p40", "E00"},
            {"unknown packet", "Qxyz", ""},
        };
        for (const auto& c : kHostile) EXPECT_EQ(client.request(c.payload), c.answer) << c.what;
        // Still answering, and nothing moved.
        EXPECT_EQ(client.request("pf"), "00000000");
        const std::string sdram = client.request("m0c000000,4");
        EXPECT_EQ(sdram.size(), 8u) << sdram;

        // A second debugger is closed at once; the first goes on.
        RawClient second(emu.port());
        ASSERT_TRUE(second.ok());
        EXPECT_TRUE(second.closed_by_peer());
        EXPECT_EQ(client.request("pf"), "00000000");
    }
    // The first left: the board runs on (-S held only its first start); a new debugger attaches
    // to the running board and stops it.
    EXPECT_NE(ReadUntil(emu.console(), "\\>").find("\\>"), std::string::npos) << "booted";
    RawClient again(emu.port());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.request("?"), "T05");
    EXPECT_NE(again.request("pf"), "00000000") << "no longer at the reset vector";
    const std::string stats =
        again.ask(emu::gdb::Frame("qRcmd," + emu::gdb::ToHex("stats")), "$OK#9a");
    EXPECT_EQ(stats.substr(0, 3), "+$O") << stats;
    // k ends the emulator.
    ASSERT_EQ(write(again.fd(), "$k#6b", 5), 5);
    EXPECT_EQ(emu.wait(), 0);
    EXPECT_NE(emu.log().find("refused a second debugger"), std::string::npos) << emu.log();
}

}  // namespace

// What coverage and the profile gathered so far, written from the debugger while the board is
// stopped: the coverage guest held where it waits after main returned.
TEST_F(GdbStub, MonitorCoverageAndProfileWriteWhatRanSoFar) {
    const std::string dir = KORAX_GUEST_DIR;
    const auto symbols = korax_system::ReadElfSymbols(dir + "/call_loop.elf");
    if (symbols.empty())
        GTEST_SKIP() << "no guest programs";
    const std::string info = TempPath("info"), profile = TempPath("prof"),
                      at_exit = TempPath("exit");
    Emulator emu;
    char start[16];
    std::snprintf(start, sizeof start, "0x%08x", symbols.at("_start"));
    ASSERT_TRUE(emu.start(
        {"-S", "--image", dir + "/call_loop.bin@0x0c480000", "--start", start, "--symbols",
         dir + "/call_loop.elf", "--coverage", at_exit, "--profile", at_exit + ".prof"},
        false))
        << emu.log();
    Gdb gdb(dir + "/call_loop.elf", emu.port(),
            {"break call_loop_done", "continue", "monitor coverage " + info,
             "monitor profile " + profile, "monitor coverage", "kill"});
    const std::string out = gdb.finish();
    EXPECT_NE(out.find("coverage: "), std::string::npos) << out;
    EXPECT_NE(out.find("monitor coverage needs a file name"), std::string::npos) << out;
    const std::string lcov = ReadFile(info);
    EXPECT_NE(lcov.find("FNDA:7,step\n"), std::string::npos) << lcov;
    EXPECT_NE(lcov.find("FNDA:1,main\n"), std::string::npos) << lcov;
    EXPECT_NE(lcov.find("FNDA:0,never_called\n"), std::string::npos) << lcov;
    EXPECT_NE(ReadFile(profile + ".folded").find("_start;main;step 21\n"), std::string::npos)
        << ReadFile(profile + ".folded");
    EXPECT_EQ(ReadFile(profile).rfind("# guest instructions per function, ", 0), 0u);
    for (const std::string& f :
         {info, profile, profile + ".folded", at_exit, at_exit + ".prof", at_exit + ".prof.folded"})
        std::remove(f.c_str());
}
