// appprog and biosprg: a network download followed by prog at address 0, with and without the
// reset redirection, on the simulated board with its flash chip and Ethernet controller.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bal.h"
#include "flash.h"
#include "load_net_support.h"
#include "main.h"
#include "tftp.h"

namespace {

using korax_test::Bytes;
using korax_test::ConsoleHooks;
using korax_test::Escape;
using korax_test::FlashWord;
using korax_test::FlashWrites;
using korax_test::HostBoard;
using korax_test::MakeImage;
using korax_test::PutResidentCopy;
using korax_test::RunCommand;
using korax_test::StartConsole;
using korax_test::StartNetworkCommands;
using korax_test::TftpPut;
using korax_test::WaitPrompt;

// The same address appears as text in kQuestion768 and in the WaitPrompt calls, so all of them
// have to change together.
constexpr uint32_t kDownload = 0x0c008000;

// Copies straight from the chip's array and leaves no reads in the trace. The range isn't checked
// here: addr + n must stay inside the flash.
Bytes Flash(HostBoard& hb, uint32_t addr, size_t n) {
    const uint8_t* p = hb.board().flash().data() + addr;
    return Bytes(p, p + n);
}

// 768 is the 0x300 bytes most tests download, shown in decimal. The text stops at the question
// because the echoed answer and its line end are added by each test.
const char kQuestion768[] =
    "program flash begin @0x0, from ram data @0xc008000, size = 768Bytes\r\nAre you sure? [y/n]";

// The length is expected in hex without a prefix, so a file of 768 bytes needs "300" here, while
// the question that follows shows the same size in decimal.
std::string Downloaded(const std::string& name, const std::string& hex_len) {
    return WaitPrompt("c008000") + "Begin to receive filename: " + name +
           ", transtype: octet.\r\nTFTP transfer finished, and receive " + hex_len + " bytes.\r\n";
}

// A board on which backup has run: the resident monitor copy the redirection leads to.
void StartBackedUpBoard(HostBoard& hb) {
    PutResidentCopy(hb);
    StartNetworkCommands(hb);
}

// The handler is called directly and not looked up by name, so the two fields have to be kept
// matching by hand.
struct CommandLine {
    cmdproc handler;
    const char* line;
};

// Downloads `file` with the command, answers the prog question with `answer`.
void DownloadAndAnswer(HostBoard& hb, CommandLine run, const Bytes& file, const char* answer) {
    ConsoleHooks hooks(hb.board());
    TftpPut put(hb.board(), hooks, "Press ESC key to exit\r\n", file, "image.bin");
    // The key is typed only once the question is on the console. Typed earlier, it could be taken
    // by the wait for the file, which reads the console too in order to notice ESC.
    hooks.When("Are you sure? [y/n]", [&] { hb.console().type(answer); });
    int result = 99;
    EXPECT_TRUE(hb.Run([&] { result = RunCommand(run.handler, run.line); }, 0, 20000))
        << hb.halt_reason();
    EXPECT_EQ(result, 0);
    // Makes sure a refusal seen by a test came after a complete upload and not from a transfer
    // that broke off.
    EXPECT_TRUE(put.finished());
}

TEST(Appprog, ProgramsTheDownloadAtZeroWithTheRedirection) {
    HostBoard hb;
    StartBackedUpBoard(hb);
    const Bytes file = MakeImage(0x300, 0xEA00003E);
    DownloadAndAnswer(hb, {APP_Auto_Prog_Flash, "appprog"}, file, "y");
    EXPECT_EQ(Escape(hb.TakeOutput()), Escape(Downloaded("image.bin", "300") + kQuestion768 +
                                              "y\r\nErase sector 0x0\tok\r\nprogram ok\r\n"
                                              "Erase sector 0x1fd000\tok\r\nprogram ok\r\n"));
    // An ARM branch goes to its own address + 8 + 4 * offset. The file's 0xEA00003E at 0 leads to
    // 0x100; the redirection 0xEA07BFFE leads to 8 + 4 * 0x7BFFE = 0x1f0000, the resident copy.
    EXPECT_EQ(FlashWord(hb, 0), 0xEA07BFFEu);
    EXPECT_EQ(Flash(hb, 4, file.size() - 4), Bytes(file.begin() + 4, file.end()));
    // The image's real entry is kept as a branch at BIOS_LOAD, 0x1fdffc. Its offset 0xF8083F is
    // negative, -0x7F7C1, so the target is 0x1fdffc + 8 - 0x1fdf04 = 0x100, where the file's own
    // first word pointed.
    EXPECT_EQ(FlashWord(hb, BIOS_LOAD), 0xEAF8083Fu);
}

TEST(Biosprg, ProgramsTheDownloadAtZeroUnchanged) {
    HostBoard hb;
    // A known pattern in the sector that appprog would rewrite; finding it whole at the end shows
    // that biosprg neither erased nor programmed there.
    std::memset(hb.board().flash().data() + 0x1fd000, 0x3c, 0x1000);
    StartBackedUpBoard(hb);
    const Bytes file = MakeImage(0x300, 0xEA00003E);
    DownloadAndAnswer(hb, {Bios_Auto_Prog_Flash, "biosprg"}, file, "y");
    EXPECT_EQ(Escape(hb.TakeOutput()), Escape(Downloaded("image.bin", "300") + kQuestion768 +
                                              "y\r\nErase sector 0x0\tok\r\nprogram ok\r\n"));
    EXPECT_EQ(Flash(hb, 0, file.size()), file);
    EXPECT_EQ(Flash(hb, 0x1fd000, 0x1000), Bytes(0x1000, 0x3c));
}

// A file of odd size: its last byte reaches the flash too, the other byte of that word 0xff.
TEST(Appprog, OddSizedDownloadIsProgrammedToItsLastByte) {
    for (CommandLine run : {CommandLine{APP_Auto_Prog_Flash, "appprog"},
                            CommandLine{Bios_Auto_Prog_Flash, "biosprg"}}) {
        HostBoard hb;
        StartBackedUpBoard(hb);
        const Bytes file = MakeImage(0x301, 0xEA00003E);
        DownloadAndAnswer(hb, run, file, "y");
        // Starts at 4 because appprog replaces the first word and biosprg doesn't, so the same
        // check serves both. The last of the 0x301 bytes lies at 0x300, which makes 0x301 the
        // unused half of its word.
        EXPECT_EQ(Flash(hb, 4, file.size() - 4), Bytes(file.begin() + 4, file.end())) << run.line;
        EXPECT_EQ(Flash(hb, 0x301, 1), Bytes{0xff}) << run.line;
    }
}

TEST(Appprog, NoAtTheQuestionWritesNothingAndKeepsTheDownload) {
    for (CommandLine run : {CommandLine{APP_Auto_Prog_Flash, "appprog"},
                            CommandLine{Bios_Auto_Prog_Flash, "biosprg"}}) {
        HostBoard hb;
        StartBackedUpBoard(hb);
        hb.board().set_trace(true);
        const Bytes file = MakeImage(0x300, 0xEA00003E);
        DownloadAndAnswer(hb, run, file, "n");
        EXPECT_EQ(Escape(hb.TakeOutput()),
                  Escape(Downloaded("image.bin", "300") + kQuestion768 + "n\r\n"))
            << run.line;
        EXPECT_EQ(FlashWrites(hb), 0u) << run.line;
        // The whole file is compared, first word included: the redirection is put into the RAM
        // image only after a yes, so a refused download can still be programmed later as it came.
        const uint8_t* ram = hb.board().sdram(kDownload, 0x300);
        EXPECT_EQ(Bytes(ram, ram + 0x300), file) << run.line;
    }
}

TEST(Appprog, EscProgramsNothing) {
    for (CommandLine run : {CommandLine{APP_Auto_Prog_Flash, "appprog"},
                            CommandLine{Bios_Auto_Prog_Flash, "biosprg"}}) {
        HostBoard hb;
        StartBackedUpBoard(hb);
        hb.board().set_trace(true);
        ConsoleHooks hooks(hb.board());
        // The y comes before ESC on purpose: a key pressed during the wait must not be kept as the
        // answer to a question that was never shown.
        hooks.When("Press ESC key to exit\r\n", [&] { hb.console().type("y\x1b"); });
        int result = 99;
        ASSERT_TRUE(hb.Run([&] { result = RunCommand(run.handler, run.line); }, 0, 20000));
        EXPECT_EQ(result, 0);
        EXPECT_EQ(Escape(hb.TakeOutput()), Escape(WaitPrompt("c008000") + "\r\n")) << run.line;
        EXPECT_EQ(FlashWrites(hb), 0u) << run.line;
        EXPECT_EQ(download_begin, 0u);
    }
}

TEST(Appprog, AnEmptyFileIsRefusedByProg) {
    HostBoard hb;
    StartBackedUpBoard(hb);
    hb.board().set_trace(true);
    DownloadAndAnswer(hb, {APP_Auto_Prog_Flash, "appprog"}, Bytes(), "y");
    // The size check comes before the question, so the y is never typed. The command still returns
    // 0, although prog itself returns -1 for a size of 0.
    EXPECT_EQ(Escape(hb.TakeOutput()), Escape(Downloaded("image.bin", "0") + "Write 0 Bytes!\r\n"));
    EXPECT_EQ(FlashWrites(hb), 0u);
}

// On a board without the resident copy appprog refuses before the wait: no upload is asked
// for, the controller and the flash are left alone. biosprg, which does not redirect, waits.
TEST(Appprog, WithoutTheResidentCopyIsRefusedBeforeTheWait) {
    HostBoard hb;
    StartNetworkCommands(hb);  // the flash as shipped: erased at 0x1f0000
    // Tracing starts after the network setup, so the controller accesses made there don't count in
    // the check of 0x06000000 to 0x06000fff below.
    hb.board().set_trace(true);
    int result = 99;
    ASSERT_TRUE(hb.Run([&] { result = RunCommand(APP_Auto_Prog_Flash, "appprog"); }, 0, 20000));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(
        Escape(hb.TakeOutput()),
        Escape("No monitor copy at 0x1f0000 to redirect the reset to: run backup first!\r\n"));
    EXPECT_EQ(FlashWrites(hb), 0u);
    EXPECT_EQ(download_begin, 0u);
    for (const sim::Access& a : hb.board().trace())
        EXPECT_FALSE(a.addr >= 0x06000000 && a.addr < 0x06001000) << std::hex << a.addr;

    const Bytes file = MakeImage(0x300, 0xEA00003E);
    // Uses the same board, still without a resident copy, to show that the earlier refusal left it
    // able to download and program.
    DownloadAndAnswer(hb, {Bios_Auto_Prog_Flash, "biosprg"}, file, "y");
    EXPECT_EQ(Flash(hb, 0, file.size()), file);
}

// A file shorter than the redirection word is refused after its upload; it stays in SDRAM.
TEST(Appprog, AFileShorterThanAWordIsRefused) {
    for (size_t size : {1, 2, 3, 4}) {
        HostBoard hb;
        StartBackedUpBoard(hb);
        hb.board().set_trace(true);
        const Bytes file = MakeImage(size, 0xEA00003E);
        DownloadAndAnswer(hb, {APP_Auto_Prog_Flash, "appprog"}, file, "y");
        const std::string out = hb.TakeOutput();
        // std::to_string gives decimal where hex is expected; the two agree only because the sizes
        // stay below 10.
        const std::string got = Downloaded("image.bin", std::to_string(size));
        if (size < 4) {
            EXPECT_EQ(Escape(out),
                      Escape(got + "An image at 0 needs at least its first word (4 Bytes)!\r\n"))
                << size;
            EXPECT_EQ(FlashWrites(hb), 0u) << size;
            const uint8_t* ram = hb.board().sdram(kDownload, size);
            EXPECT_EQ(Bytes(ram, ram + size), file) << size;
        } else {
            // Four bytes are just enough: the redirection takes up the entire file, and the entry
            // branch still comes from the first word as it was received.
            EXPECT_EQ(FlashWord(hb, 0), 0xEA07BFFEu);
            EXPECT_EQ(FlashWord(hb, BIOS_LOAD), 0xEAF8083Fu);
        }
    }
}

}  // namespace
