// Commands that would have left the board unable to start, on korax-emu as a user runs it: the
// monitor refuses them with its message and writes nothing, and the board, powered off and on
// again on the same flash file, comes up to the prompt. Sizes that do reach the flash whole
// are programmed, and the board then starts through its resident copy.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cli_support.h"
#include "emu_fixture.h"
#include "emu_program.h"
#include "host_board.h"
#ifdef KORAX_HAVE_USER_NET
#include "host_tools.h"
#include "net_support.h"
#endif

namespace {

using Bytes = std::vector<uint8_t>;
using korax_system::ReadBinary;
using korax_system::WriteBinary;
using korax_test::Escape;

constexpr uint32_t kFlashSize = 0x200000;
constexpr uint32_t kDataAddr = 0x0c008000;
constexpr uint32_t kCopySource = 0x20000;  // flash data for copy
constexpr uint32_t kRedirect = 0xEA07BFFE;
constexpr uint32_t kBiosLoad = 0x1fdffc;

const char kNeedsWord[] = "An image at 0 needs at least its first word (4 Bytes)!\r\n";
const char kNoCopy[] =
    "No monitor copy at 0x1f0000 to redirect the reset to: run backup first!\r\n";
const char kBadAddress[] = "give error address\r\n";

uint32_t WordAt(const Bytes& b, uint32_t at) {
    uint32_t w;
    std::memcpy(&w, b.data() + at, 4);
    return w;
}

// An application image: a branch to 0x100 first, then a pattern.
Bytes AppData(size_t size) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 11 + 5);
    const uint32_t first = 0xEA00003E;
    std::memcpy(b.data(), &first, 4);
    return b;
}

// The monitor at 0 as biosprg left it; with `backed_up` also its resident copy at 0x1f0000.
Bytes BoardFlash(bool backed_up) {
    Bytes flash(kFlashSize, 0xff);
    const Bytes& bios = korax_system::BiosImage();
    std::copy(bios.begin(), bios.end(), flash.begin());
    if (backed_up)
        std::copy(bios.begin(), bios.end(), flash.begin() + korax_system::kBiosBase);
    const Bytes app = AppData(0x100);
    std::copy(app.begin(), app.end(), flash.begin() + kCopySource);
    return flash;
}

class FlashRefusals : public korax_system::EmuProgramTest {
   protected:
    std::vector<std::string> EmuArgs(uint16_t port, const std::vector<std::string>& extra) {
        std::vector<std::string> args = {
            KORAX_EMU_EXE, "-serial",        "tcp:127.0.0.1:" + std::to_string(port),
            "--fast",      "--no-board-log", "-pflash",
            flash_};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    // Powers the board on from the flash file and reads up to its first prompt; "" on failure.
    std::string PowerOn(std::vector<std::string> extra, int& fd, pid_t& pid) {
        if (extra.empty())
            extra = {"-nic", "none"};
        const uint16_t port = korax_system::FreePort();
        pid = korax_system::Spawn(EmuArgs(port, extra));
        fd = korax_system::Connect(port);
        if (fd < 0)
            return "";
        return korax_system::ReadUntil(fd, "\\>");
    }

    // The board powered on once more from the file: what it prints up to its prompt.
    std::string BootAgain() {
        int fd = -1;
        pid_t pid = -1;
        const std::string shown = PowerOn({}, fd, pid);
        if (fd >= 0)
            close(fd);
        EXPECT_EQ(korax_system::Finish(pid), 0);
        return shown;
    }

    // One command line typed at the prompt (and y at its question when `asks`); what the board
    // printed from the echo up to the next prompt.
    std::string Command(const std::string& line, bool asks = false) {
        WriteBinary(data_, AppData(0x100));
        int fd = -1;
        pid_t pid = -1;
        first_boot_ =
            PowerOn({"-nic", "none", "--image", data_ + "@" + std::to_string(kDataAddr)}, fd, pid);
        korax_system::Reaper reaper{pid};
        EXPECT_NE(first_boot_.find("\\>"), std::string::npos) << Escape(first_boot_);
        std::string shown = korax_system::TypeEchoed(fd, line + "\r");
        if (asks) {
            shown += korax_system::ReadUntil(fd, "[y/n]");
            EXPECT_EQ(write(fd, "y", 1), 1);
        }
        shown += korax_system::ReadUntil(fd, "\\>");
        const std::string question = "[y/n]";
        if (!asks && shown.size() >= question.size() &&
            shown.compare(shown.size() - question.size(), question.size(), question) == 0) {
            // Asked where it should have refused: answered as a user would, so that what the
            // board is left with shows at the next power-on.
            EXPECT_EQ(write(fd, "y", 1), 1);
            shown += korax_system::ReadUntil(fd, "\\>");
        }
        close(fd);
        EXPECT_EQ(korax_system::Finish(pid), 0);
        reaper.pid = 0;
        return shown;
    }

    const std::string data_ = dir_.file("data.bin");
    std::string first_boot_;
};

TEST_F(FlashRefusals, RefusedCommandsWriteNothingAndTheBoardStartsAgain) {
    const struct {
        const char* line;
        bool backed_up;
        const char* message;
    } kCases[] = {
        {"prog 0 c008000 1", true, kNeedsWord},
        {"prog 0 c008000 2", true, kNeedsWord},
        {"prog 0 c008000 3", true, kNeedsWord},
        {"copy 20000 0 3", true, kNeedsWord},
        {"prog 0 c008000 100", false, kNoCopy},
        {"copy 20000 0 100", false, kNoCopy},
        {"appprog", false, kNoCopy},
        {"prog 0 c7ff8d0 4", true, kBadAddress},
        {"prog 0 c7ff8d8 100", true, kBadAddress},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.line);
        const Bytes before = BoardFlash(c.backed_up);
        WriteBinary(flash_, before);
        EXPECT_EQ(Escape(Command(c.line)),
                  Escape(std::string(c.line) + "\r\n" + c.message + "\\>"));
        EXPECT_TRUE(ReadBinary(flash_) == before) << "nothing written";
        const std::string again = BootAgain();
        EXPECT_EQ(Escape(again), Escape(first_boot_)) << "the same start up to the prompt";
    }
}

// Sizes 4 and 5 at 0: the whole redirection word is in the flash, and the board starts
// through the resident copy.
TEST_F(FlashRefusals, SizesHoldingTheRedirectionWordAreProgrammedAndBoot) {
    for (const char* line : {"prog 0 c008000 4", "prog 0 c008000 5", "copy 20000 0 4"}) {
        SCOPED_TRACE(line);
        WriteBinary(flash_, BoardFlash(true));
        const std::string shown = Command(line, true);
        EXPECT_NE(shown.find("Erase sector 0x1fd000\tok\r\nprogram ok\r\n\\>"), std::string::npos)
            << Escape(shown);
        const Bytes after = ReadBinary(flash_);
        ASSERT_EQ(after.size(), kFlashSize);
        EXPECT_EQ(WordAt(after, 0), kRedirect);
        EXPECT_EQ(WordAt(after, kBiosLoad), 0xEAF8083Fu);  // b 0x100
        const std::string again = BootAgain();
        EXPECT_EQ(Escape(again), Escape(first_boot_)) << "started from the resident copy";
    }
}

#ifdef KORAX_HAVE_USER_NET
// appprog of a file shorter than a word, sent by a stock TFTP client through the user-mode
// network: the upload completes, the programming is refused, the board starts again.
TEST_F(FlashRefusals, AppprogOfAThreeByteFileIsRefused) {
    if (!net_test::HaveProgram("tftp"))
        GTEST_SKIP() << "tftp-hpa is not installed";
    const Bytes before = BoardFlash(true);
    WriteBinary(flash_, before);
    const uint16_t console_port = korax_system::FreePort();
    net_test::Child emu(EmuArgs(console_port, {"-nic", "user,hostfwd=udp:127.0.0.1:0-:69"}));
    ASSERT_TRUE(emu.started());
    std::string said;
    const std::string tftp_port = net_system::UploadPort(emu, said);
    ASSERT_FALSE(tftp_port.empty()) << said;
    const int fd = korax_system::Connect(console_port);
    ASSERT_GE(fd, 0);
    const std::string boot = korax_system::ReadUntil(fd, "\\>");
    ASSERT_NE(boot.find("\\>"), std::string::npos) << Escape(boot);
    std::string shown = korax_system::TypeEchoed(fd, "appprog\r");
    shown += korax_system::ReadUntil(fd, "Press ESC key to exit\r\n");
    const auto file = net_test::MakeTestFile("tiny.bin", 3, 7);
    net_test::Child put(
        {"tftp", "-m", "binary", "127.0.0.1", tftp_port, "-c", "put", file.path, "tiny.bin"});
    shown += korax_system::ReadUntil(fd, "\\>", 30);
    close(fd);
    emu.stop();
    EXPECT_EQ(Escape(shown), Escape("appprog\r\n"
                                    "Now begin address for download, use address 0xc008000\r\n"
                                    "Load image file from host\r\n"
                                    "Type tftp -i 192.168.16.8 put filename at the host PC\r\n"
                                    "Press ESC key to exit\r\n"
                                    "Begin to receive filename: tiny.bin, transtype: octet.\r\n"
                                    "TFTP transfer finished, and receive 3 bytes.\r\n" +
                                    std::string(kNeedsWord) + "\\>"));
    EXPECT_TRUE(ReadBinary(flash_) == before) << "nothing written";
    EXPECT_EQ(Escape(BootAgain()), Escape(boot));
}
#endif

}  // namespace
