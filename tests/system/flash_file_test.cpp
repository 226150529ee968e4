// The -pflash file: written through as the chip changes, locked while in use, created whole.
// The emulator is killed with SIGKILL in the middle of flash commands; the file must then hold
// what the flash chip held at that moment: every sector the command had finished as after the
// command, at most one sector erased and programmed up to some word, the rest as before.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "cli_support.h"
#include "storage/flash_file.h"
#include "emu_fixture.h"
#include "emu_program.h"

namespace {

using korax_system::ReadBinary;
using korax_system::WriteBinary;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kFlashSize = sim::NorFlash::kSize;
constexpr uint32_t kSector = sim::NorFlash::kSectorSize;
constexpr uint32_t kDataAddr = 0x0c008000;  // where prog takes its data from

constexpr uint32_t kEnvSector = 0x1fd000;  // the sector senv rewrites
constexpr uint32_t kEnvRecord = 0xf00;     // the record's place in it

// The monitor at 0, and data in the environment sector before the record, which senv carries
// along (so that its erase and its programming show in the file); the rest erased.
Bytes BoardFlash() {
    Bytes flash(kFlashSize, 0xff);
    const Bytes& bios = korax_system::BiosImage();
    std::copy(bios.begin(), bios.end(), flash.begin());
    for (uint32_t i = 0; i < kEnvRecord; ++i) flash[kEnvSector + i] = static_cast<uint8_t>(i % 251);
    return flash;
}

// Data for prog that differs from erased flash in every word.
Bytes ProgData(size_t size) {
    Bytes data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + 3) & 0x7f;
    return data;
}

// A console step: wait for `reply`, then type `keys`.
struct Step {
    std::string reply;
    std::string keys;
};

// The command on the in-process board (no file anywhere): the chip's contents afterwards.
Bytes FlashAfter(const Bytes& before, const Bytes& sdram_data, const std::vector<Step>& steps) {
    emu::Machine m({}, emu::MakeCpu);
    m.load(0, before);
    m.power_on();
    m.load(kDataAddr, sdram_data);
    EXPECT_TRUE(korax_system::RunToPrompt(m));
    sim::Uart& uart = m.board().uart(0);
    size_t from = 0;
    for (const Step& s : steps) {
        EXPECT_TRUE(
            m.run_until([&] { return uart.output().find(s.reply, from) != std::string::npos; },
                        5 * sim::kPsPerSecond))
            << s.reply;
        from = uart.output().size();
        uart.type(s.keys);
    }
    EXPECT_TRUE(
        m.run_until([&] { return korax_system::AtPrompt(m) && uart.output().size() > from; },
                    5 * sim::kPsPerSecond));
    const uint8_t* flash = m.board().flash().data();
    return Bytes(flash, flash + kFlashSize);
}

// "" when `file` is a state the chip passes through on the way from `before` to `after`,
// writing sectors in ascending order (erase, then words from the start); otherwise what is wrong.
std::string CheckIntermediate(const Bytes& before, const Bytes& after, const Bytes& file,
                              std::string* state) {
    if (file.size() != kFlashSize)
        return "file of " + std::to_string(file.size()) + " bytes";
    enum { kAfter, kPartial, kBefore } phase = kAfter;
    std::string seen;
    for (uint32_t s = 0; s < kFlashSize; s += kSector) {
        const auto at = [s](const Bytes& b) { return b.begin() + s; };
        if (std::equal(at(before), at(before) + kSector, at(after)) &&
            std::equal(at(file), at(file) + kSector, at(before)))
            continue;  // untouched by the command
        const bool is_after = std::equal(at(file), at(file) + kSector, at(after));
        const bool is_before = std::equal(at(file), at(file) + kSector, at(before));
        if (is_after && phase == kAfter) {
            seen += 'A';
            continue;
        }
        if (is_before && phase != kAfter) {
            seen += 'B';
            continue;
        }
        if (is_before && !is_after) {
            phase = kBefore;
            seen += 'B';
            continue;
        }
        // Erased, then programmed from the start up to some word.
        uint32_t k = 0;
        while (k < kSector && file[s + k] == after[s + k]) ++k;
        k &= ~1u;
        bool erased_rest = true;
        for (uint32_t i = k; i < kSector; ++i) erased_rest = erased_rest && file[s + i] == 0xff;
        if (phase != kAfter || !erased_rest) {
            char where[64];
            std::snprintf(where, sizeof where, "sector 0x%x, byte 0x%x", s, k);
            return std::string("not a state of the chip at ") + where + " (seen " + seen + ")";
        }
        phase = kPartial;
        seen += 'P';
    }
    if (state)
        *state = seen;
    return "";
}

class FlashFileTest : public korax_system::EmuProgramTest {
   protected:
    std::vector<std::string> Files() const { return dir_.names(); }
    std::vector<std::string> EmuArgs(uint16_t port, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {
            KORAX_EMU_EXE, "-serial",        "tcp:127.0.0.1:" + std::to_string(port),
            "--fast",      "--no-board-log", "-nic",
            "none"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    // Runs the steps on a spawned emulator on the flash file and sends it `sig` `delay_us` after
    // the `nth` appearance of `marker` (0: right after the last keys went out). Its exit status
    // (as korax_system::Wait gives it); its notes on stderr into `notes`.
    int RunAndSignal(const std::vector<Step>& steps, const std::string& marker, int nth,
                     int delay_us, int sig, std::string* notes = nullptr) {
        int err[2];
        if (pipe2(err, O_CLOEXEC) != 0)
            return -1;
        const uint16_t port = korax_system::FreePort();
        const pid_t pid = korax_system::Spawn(
            EmuArgs(port, {"-pflash", flash_, "--image", data_ + "@" + std::to_string(kDataAddr)}),
            -1, -1, err[1]);
        close(err[1]);
        korax_system::Reaper reaper{pid};
        const int status = Drive(pid, port, steps, marker, nth, delay_us, sig);
        reaper.pid = 0;
        const std::string text = korax_system::ReadUntil(err[0], "\x04", 2);  // to the end
        close(err[0]);
        if (notes)
            *notes = text;
        return status;
    }
    int Drive(pid_t pid, uint16_t port, const std::vector<Step>& steps, const std::string& marker,
              int nth, int delay_us, int sig) {
        const int fd = korax_system::Connect(port);
        EXPECT_GE(fd, 0);
        std::string shown = korax_system::ReadUntil(fd, "\\>");
        for (const Step& s : steps) {
            if (shown.find(s.reply) == std::string::npos)
                shown += korax_system::ReadUntil(fd, s.reply);
            EXPECT_NE(shown.find(s.reply), std::string::npos) << shown;
            shown = korax_system::TypeEchoed(fd, s.keys);
        }
        for (int i = 0; i < nth; ++i) {
            std::string got = korax_system::ReadUntil(fd, marker);
            EXPECT_NE(got.find(marker), std::string::npos) << got;
        }
        usleep(delay_us);
        kill(pid, sig);
        const int status = korax_system::Wait(pid);
        close(fd);
        return status;
    }
    const std::string data_ = dir_.file("data.bin");
};

struct KillCase {
    const char* marker;
    int nth;
    int delay_us;
};

// The same command killed at several moments: before the erase, while programming, right after
// "program ok".
TEST_F(FlashFileTest, KilledDuringSenvOrProgTheFileHoldsWhatTheChipHeld) {
    const Bytes before = BoardFlash();
    const Bytes data = ProgData(0x3000);
    const struct {
        const char* what;
        std::vector<Step> steps;
        const char* last_ok;  // the final "program ok" of the command
        int sectors;
    } kCommands[] = {
        {"senv", {{"\\>", "senv\r"}}, "program ok\r\n", 1},
        {"prog", {{"\\>", "prog 100000 c008000 3000\r"}, {"[y/n]", "y"}}, "program ok\r\n", 3},
    };
    const KillCase kMoments[] = {
        {"", 0, 0},
        {"Erase sector", 1, 0},
        {"Erase sector", 1, 300},
        {"Erase sector", 1, 1500},
        {"Erase sector", 2, 700},
        {"program ok\r\n", 1, 0},
        {"program ok\r\n", 3, 0},
    };
    WriteBinary(data_, data);
    for (const auto& command : kCommands) {
        const Bytes after = FlashAfter(before, data, command.steps);
        ASSERT_NE(after, before) << command.what;
        for (const KillCase& moment : kMoments) {
            if (moment.nth > command.sectors)
                continue;
            SCOPED_TRACE(std::string(command.what) + " killed " + std::to_string(moment.delay_us) +
                         " us after " + moment.marker + " #" + std::to_string(moment.nth));
            WriteBinary(flash_, before);
            EXPECT_EQ(
                RunAndSignal(command.steps, moment.marker, moment.nth, moment.delay_us, SIGKILL),
                -100 - SIGKILL);
            const Bytes file = ReadBinary(flash_);
            std::string state;
            EXPECT_EQ(CheckIntermediate(before, after, file, &state), "");
            if (moment.nth == command.sectors && moment.marker == std::string(command.last_ok)) {
                EXPECT_TRUE(file == after) << "everything reported done is in the file: " << state;
            }
            EXPECT_EQ(Files(), (std::vector<std::string>{"data.bin", "flash.bin"}));
        }
    }
}

// SIGTERM, SIGINT or SIGHUP in the middle of prog: the chip's operation in progress is finished
// (the file holds a state the chip passes through), and the emulator says on stderr that it cut
// the command and exits 1. At the prompt, nothing is cut: it exits 0 without a word.
TEST_F(FlashFileTest, ASignalDuringProgIsReportedAndLeavesWholeOperations) {
    const Bytes before = BoardFlash();
    const Bytes data = ProgData(0x3000);
    WriteBinary(data_, data);
    const std::vector<Step> prog = {{"\\>", "prog 100000 c008000 3000\r"}, {"[y/n]", "y"}};
    const Bytes after = FlashAfter(before, data, prog);
    const struct {
        int sig;
        const char* marker;
        int nth, delay_us;
    } kCases[] = {
        {SIGTERM, "Erase sector", 1, 0},
        {SIGINT, "Erase sector", 1, 300},
        {SIGHUP, "Erase sector", 1, 1500},
        {SIGTERM, "Erase sector", 2, 700},
    };
    const std::string cut = "the signal cut a flash command of the board";
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(strsignal(c.sig)) + " " + std::to_string(c.delay_us) +
                     " us after " + c.marker + " #" + std::to_string(c.nth));
        WriteBinary(flash_, before);
        std::string notes;
        EXPECT_EQ(RunAndSignal(prog, c.marker, c.nth, c.delay_us, c.sig, &notes), 1) << notes;
        EXPECT_NE(notes.find(cut), std::string::npos) << notes;
        std::string state;
        EXPECT_EQ(CheckIntermediate(before, after, ReadBinary(flash_), &state), "");
        EXPECT_NE(state.find_first_of("BP"), std::string::npos) << "cut short: " << state;
    }
    WriteBinary(flash_, before);
    std::string notes;
    EXPECT_EQ(RunAndSignal({}, "", 0, 300 * 1000, SIGTERM, &notes), 0) << notes;
    EXPECT_EQ(notes.find("the signal cut"), std::string::npos) << notes;
    EXPECT_TRUE(ReadBinary(flash_) == before);
}

// A second emulator on a file in use is refused with a message and changes nothing; with
// snapshot=on it runs on a copy in memory, and its senv never reaches the file.
TEST_F(FlashFileTest, SecondEmulatorIsRefusedUnlessItRunsOnASnapshot) {
    const Bytes before = BoardFlash();
    WriteBinary(flash_, before);
    const uint16_t port = korax_system::FreePort();
    const pid_t first = korax_system::Spawn(EmuArgs(port, {"-pflash", flash_}));
    korax_system::Reaper reaper{first};
    const int fd = korax_system::Connect(port);
    ASSERT_GE(fd, 0);
    ASSERT_NE(korax_system::ReadUntil(fd, "\\>").find("\\>"), std::string::npos);

    const struct {
        std::vector<std::string> flash_args;
        int status;
        const char* message;
    } kSecond[] = {
        {{"-pflash", flash_}, 1, "in use by another emulator"},
        {{"-drive", "if=pflash,file=" + flash_ + ",format=raw"}, 1, "in use by another emulator"},
        {{"-drive", "if=pflash,file=" + flash_ + ",snapshot=on"}, 0, ""},
        {{"-drive", "if=pflash,file=" + flash_ + ",readonly=on"}, 0, ""},
        {{"-snapshot", "-pflash", flash_}, 0, ""},
    };
    for (const auto& c : kSecond) {
        SCOPED_TRACE(c.flash_args.back());
        int err[2];
        ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
        const uint16_t port2 = korax_system::FreePort();
        const pid_t second = korax_system::Spawn(EmuArgs(port2, c.flash_args), -1, -1, err[1]);
        close(err[1]);
        korax_system::Reaper reaper2{second};
        if (c.status == 0) {
            const int fd2 = korax_system::Connect(port2);
            ASSERT_GE(fd2, 0);
            ASSERT_NE(korax_system::ReadUntil(fd2, "\\>").find("\\>"), std::string::npos);
            korax_system::TypeEchoed(fd2, "senv\r");
            const std::string shown = korax_system::ReadUntil(fd2, "program ok\r\n\\>");
            EXPECT_NE(shown.find("program ok\r\n\\>"), std::string::npos) << shown;
            close(fd2);
            EXPECT_EQ(korax_system::Finish(second), 0);
        } else {
            EXPECT_EQ(korax_system::Wait(second), c.status);
        }
        reaper2.pid = 0;
        const std::string message = korax_system::ReadUntil(err[0], "\n", 2);
        close(err[0]);
        if (*c.message) {
            EXPECT_NE(message.find(flash_ + " is " + c.message), std::string::npos) << message;
        }
        EXPECT_TRUE(ReadBinary(flash_) == before);
    }
    close(fd);
    EXPECT_EQ(korax_system::Finish(first), 0);
    reaper.pid = 0;
}

// The file module on its own: a fresh file appears whole under its name, an open file is
// locked, a snapshot reads without the lock, a bad file is refused and left as it was.
TEST_F(FlashFileTest, OpensCreatesLocksAndWritesThrough) {
    using Open = emu::FlashFile::Open;
    Bytes contents;
    std::string error;
    {
        emu::FlashFile missing;
        EXPECT_EQ(missing.open(flash_, false, contents, error), Open::Missing);
    }
    Bytes fresh(kFlashSize);
    for (size_t i = 0; i < fresh.size(); ++i) fresh[i] = static_cast<uint8_t>(i >> 9);
    emu::FlashFile owner;
    ASSERT_TRUE(owner.create(flash_, fresh.data(), error)) << error;
    EXPECT_EQ(Files(), std::vector<std::string>{"flash.bin"}) << "no temporary file left";
    EXPECT_TRUE(ReadBinary(flash_) == fresh);
    {
        emu::FlashFile again;
        EXPECT_FALSE(again.create(flash_, fresh.data(), error)) << "never replaces a file";
        EXPECT_EQ(Files(), std::vector<std::string>{"flash.bin"});
        EXPECT_EQ(again.open(flash_, false, contents, error), Open::Failed);
        EXPECT_NE(error.find("in use"), std::string::npos) << error;
        EXPECT_EQ(again.open(flash_, true, contents, error), Open::Opened) << error;
        EXPECT_TRUE(contents == fresh);
        EXPECT_FALSE(again.in_use());
    }
    const uint8_t word[2] = {0x12, 0x34};
    ASSERT_TRUE(owner.write(0x1ffffe, word, 2, error)) << error;
    EXPECT_FALSE(owner.write(0x1fffff, word, 2, error)) << "beyond the image";
    fresh[0x1ffffe] = 0x12;
    fresh[0x1fffff] = 0x34;
    EXPECT_TRUE(ReadBinary(flash_) == fresh) << "written in place, same size";

    const struct {
        Bytes bytes;
        const char* why;
    } kBad[] = {
        {Bytes(5, 'x'), "not a 2 MB flash image"},
        {Bytes(kFlashSize + 1, 0xff), "not a 2 MB flash image"},
        {Bytes(), "not a 2 MB flash image"},
    };
    const std::string bad = dir_.file("bad.bin");
    // A FIFO is refused without waiting in open() for a writer (the alarm ends a hang).
    const std::string fifo = dir_.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (bool snapshot : {false, true}) {
        emu::FlashFile file;
        alarm(20);
        EXPECT_EQ(file.open(fifo, snapshot, contents, error), Open::Failed);
        alarm(0);
        EXPECT_NE(error.find(fifo + " is not a regular file"), std::string::npos) << error;
    }
    std::remove(fifo.c_str());
    for (const auto& c : kBad) {
        WriteBinary(bad, c.bytes);
        for (bool snapshot : {false, true}) {
            emu::FlashFile file;
            EXPECT_EQ(file.open(bad, snapshot, contents, error), Open::Failed);
            EXPECT_NE(error.find(c.why), std::string::npos) << error;
            EXPECT_TRUE(ReadBinary(bad) == c.bytes) << "left as it was";
        }
    }
}

}  // namespace
