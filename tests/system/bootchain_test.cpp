// The boot chain on the emulated board, as a user goes through it: a monitor running in SDRAM
// on a board with an empty flash puts itself into the flash with biosprg (over the board's
// Ethernet), makes its resident copy with backup, programs the test application with appprog;
// after a reset the resident copy starts, and boot or a board key runs the application.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "../unit/load_net_support.h"
#include "emu_fixture.h"
#ifdef KORAX_HAVE_USER_NET
#include "emu/net/net_backend.h"
#include "nic/nic_port.h"
#endif

extern char** environ;

namespace {

using korax_system::AppImage;
using korax_system::BiosImage;
using korax_system::kBiosBase;
using korax_system::Keys;
using korax_system::kLinkAddress;
using korax_system::TakeOutput;
using korax_system::Word;
using korax_test::ConsoleHooks;
using korax_test::Escape;
using korax_test::TftpPut;

constexpr uint64_t kPsPerSecond = sim::kPsPerSecond;
const char kAppLine[] = "hello from the application\r\n";

bool OutputEndsWith(emu::Machine& m, const std::string& text) {
    const std::string& out = m.board().uart(0).output();
    return out.size() >= text.size() &&
           out.compare(out.size() - text.size(), text.size(), text) == 0;
}

bool RunUntilOutput(emu::Machine& m, const std::string& text, uint64_t max_ps = 10 * kPsPerSecond) {
    return m.run_until([&] { return OutputEndsWith(m, text); }, max_ps);
}

std::string Command(emu::Machine& m, const std::string& line) {
    return Keys(m, line + "\r");
}

// A network download command with a put from the host, the prog question answered yes.
std::string DownloadAndProgram(emu::Machine& m, const std::string& command,
                               const std::vector<uint8_t>& image, const std::string& name) {
    ConsoleHooks hooks(m.board());
    TftpPut put(m.board(), hooks, "Press ESC key to exit\r\n", image, name);
    hooks.When("Are you sure? [y/n]", [&] { m.board().uart(0).type("y"); });
    const std::string out = Command(m, command);
    EXPECT_TRUE(put.finished()) << command;
    return out;
}

std::string Hex(size_t n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%zx", n);
    return buf;
}

std::string ProgTranscript(const std::string& command, const std::string& name, size_t size,
                           bool entry_branch) {
    std::string t = command + "\r\n" +
                    "Now begin address for download, use address 0xc008000\r\n"
                    "Load image file from host\r\n"
                    "Type tftp -i 192.168.16.8 put filename at the host PC\r\n"
                    "Press ESC key to exit\r\n"
                    "Begin to receive filename: " +
                    name +
                    ", transtype: octet.\r\n"
                    "TFTP transfer finished, and receive " +
                    Hex(size) +
                    " bytes.\r\n"
                    "program flash begin @0x0, from ram data @0xc008000, size = " +
                    std::to_string(size) + "Bytes\r\nAre you sure? [y/n]y\r\n";
    for (size_t s = 0; s < size; s += 0x1000)
        t += "Erase sector 0x" + Hex(s) + "\tok\r\nprogram ok\r\n";
    if (entry_branch)
        t += "Erase sector 0x1fd000\tok\r\nprogram ok\r\n";
    return t + "\\>";
}

class BootChain : public testing::Test {
   protected:
    void SetUp() override {
        const std::string missing = korax_system::MissingAppImages();
        if (!missing.empty())
            GTEST_SKIP() << missing;
    }
};

TEST_F(BootChain, FromAnEmptyFlashToTheApplication) {
    emu::Machine m({}, emu::MakeCpu);
    // A board whose flash is empty, the monitor brought into SDRAM by a debugger.
    m.board().flash().erase_all();
    m.power_on();
    ASSERT_TRUE(m.load(kLinkAddress, BiosImage()));
    m.cpu().set_reg(emu::PC, kLinkAddress);
    ASSERT_TRUE(korax_system::RunToPrompt(m)) << Escape(TakeOutput(m));
    TakeOutput(m);

    // biosprg: the monitor image goes to flash 0 unchanged.
    const std::vector<uint8_t>& bios = BiosImage();
    EXPECT_EQ(Escape(DownloadAndProgram(m, "biosprg", bios, "korax_bios.bin")),
              Escape(ProgTranscript("biosprg", "korax_bio", bios.size(), false)));
    ASSERT_EQ(
        std::vector<uint8_t>(m.board().flash().data(), m.board().flash().data() + bios.size()),
        bios);

    // backup: flash 0..0xefff to the resident copy at 0x1f0000.
    TakeOutput(m);
    m.board().uart(0).type("backup\r");
    ASSERT_TRUE(RunUntilOutput(m, "[y/n]"));
    std::string expected = "backup\r\nmove bios to the top of rom,are you sure? [y/n]y\r\n";
    for (uint32_t s = 0x1f0000; s < 0x1ff000; s += 0x1000)
        expected += "Erase sector 0x" + Hex(s) + "\tok\r\nprogram ok\r\n";
    const std::string question = TakeOutput(m);
    EXPECT_EQ(Escape(question + Keys(m, "y")), Escape(expected + "\\>"));
    ASSERT_EQ(std::vector<uint8_t>(m.board().flash().data() + kBiosBase,
                                   m.board().flash().data() + kBiosBase + bios.size()),
              bios);

    // appprog: the application goes to flash 0 with the reset redirection and its entry branch.
    const std::vector<uint8_t>& app = AppImage();
    EXPECT_EQ(Escape(DownloadAndProgram(m, "appprog", app, "korax_app.bin")),
              Escape(ProgTranscript("appprog", "korax_app", app.size(), true)));
    EXPECT_EQ(Word(m, 0), 0xEA07BFFEu);
    EXPECT_EQ(Word(m, 0x1fdffc), 0xEAF80801u);  // branch to the application's entry at 8

    // Reset: flash 0 leads to the resident copy, which prints the banner.
    m.power_on();
    ASSERT_TRUE(m.run_to(kBiosBase, sim::kPsPerMs));
    ASSERT_TRUE(korax_system::RunToPrompt(m)) << Escape(TakeOutput(m));
    const std::string banner = TakeOutput(m);
    EXPECT_NE(banner.find("KORAX_BIOS for KORAX"), std::string::npos) << Escape(banner);
    EXPECT_EQ(banner.substr(banner.size() - 2), "\\>");

    // boot runs the application from the flash; when it returns, boot asks again.
    m.board().uart(0).type("boot\r");
    ASSERT_TRUE(RunUntilOutput(m, "[y/n]"));
    m.board().uart(0).type("y");
    ASSERT_TRUE(RunUntilOutput(m, kAppLine)) << Escape(m.board().uart(0).output());
    const std::string started = TakeOutput(m);
    EXPECT_EQ(Escape(started + Keys(m, "n")),
              Escape(std::string("boot\r\nboot from flash, are you sure? [y/n]y\r\n") + kAppLine +
                     "n\r\n\\>"));

    // A board key does the same without a question.
    m.board().ports().set_key(1, true);
    m.run_for(100 * sim::kPsPerMs);
    m.board().ports().set_key(1, false);
    ASSERT_TRUE(RunUntilOutput(m, kAppLine)) << Escape(m.board().uart(0).output());
    EXPECT_EQ(Escape(TakeOutput(m)), Escape(std::string("boot from flash...\r\n") + kAppLine));
    EXPECT_EQ(m.stats().exceptions, 0u);
}

// A monitor at its prompt, started from flash address 0 of a fresh board.
void BootFromFlash(emu::Machine& m) {
    m.board().flash().erase_all();
    ASSERT_TRUE(korax_system::BootToPrompt(m));
    TakeOutput(m);
}

TEST_F(BootChain, NetrunStartsTheApplicationAtTheDownloadAddress) {
    emu::Machine m({}, emu::MakeCpu);
    BootFromFlash(m);
    ConsoleHooks hooks(m.board());
    TftpPut put(m.board(), hooks, "Press ESC key to exit\r\n\r\n", AppImage(), "app");
    EXPECT_EQ(Escape(Command(m, "netrun")),
              Escape("netrun\r\nNow begin address for download, use address 0xc008000\r\n"
                     "Load image file from host\r\n"
                     "Type tftp -i 192.168.16.8 put filename at the host PC\r\n"
                     "Press ESC key to exit\r\n\r\n"
                     "Begin to receive filename: app, transtype: octet.\r\n"
                     "TFTP transfer finished, and receive " +
                     Hex(AppImage().size()) +
                     " bytes.\r\nNow run the received codes from address 0xc008000!\r\n\r\n" +
                     kAppLine + "\\>"));
    EXPECT_EQ(m.stats().exceptions, 0u);
}

TEST_F(BootChain, ComrunKeepsUpWithTheLineAndStartsTheApplication) {
    // The stream comes at 115200 baud without gaps; the receive loop must take every byte
    // before the next one arrives (no FIFO).
    emu::Machine m({}, emu::MakeCpu);
    BootFromFlash(m);
    const std::vector<uint8_t>& app = AppImage();
    ConsoleHooks hooks(m.board());
    hooks.When("from Uart \xa3\xba\r\n",
               [&] { m.board().uart(0).send(std::string(app.begin(), app.end())); });
    EXPECT_EQ(
        Escape(Command(m, "comrun")),
        Escape("comrun\r\n\r\n\r\nReceive codes from UART and place to addrress: 0xc008000!\r\n"
               "Please send object codes [*.bin] from Uart \xa3\xba\r\n\r\n\r\n"
               "Received 0x" +
               Hex(app.size()) +
               " Bytes codes from UART!\r\n"
               "Now run the received codes from address 0xc008000!\r\n\r\n" +
               kAppLine + "\\>"));
    EXPECT_EQ(m.board().uart(0).overruns(), 0u);
}

#ifdef KORAX_HAVE_USER_NET
// A host TFTP client process: "tftp -m binary 127.0.0.1 PORT -c put FILE NAME".
class HostTftpPut {
   public:
    HostTftpPut(uint16_t port, const std::string& file, const std::string& name) {
        const std::string port_text = std::to_string(port);
        std::vector<std::string> args = {"tftp", "-m",  "binary", "127.0.0.1", port_text,
                                         "-c",   "put", file,     name};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        spawned_ = posix_spawnp(&pid_, "tftp", &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~HostTftpPut() {
        if (spawned_ && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool spawned() const { return spawned_; }
    // True once the client has exited; its exit status in `status`.
    bool exited() {
        if (spawned_ && !exited_ && waitpid(pid_, &status_, WNOHANG) == pid_)
            exited_ = true;
        return exited_;
    }
    int status() const { return status_; }

   private:
    pid_t pid_ = 0;
    bool spawned_ = false;
    bool exited_ = false;
    int status_ = -1;
};

TEST_F(BootChain, BiosprgTakesAPutFromAHostTftpClientThroughTheUserNetwork) {
    emu::Machine m({}, emu::MakeCpu);
    m.board().flash().erase_all();
    m.power_on();
    ASSERT_TRUE(m.load(kLinkAddress, BiosImage()));
    m.cpu().set_reg(emu::PC, kLinkAddress);
    ASSERT_TRUE(korax_system::RunToPrompt(m));

    // The emulator's user-mode network, with a free loopback port forwarded to the board's 69.
    emu::net::NetOptions options;
    options.forwards.push_back({true, 0x7f000001, 0, 0, 69});
    std::string error;
    std::unique_ptr<emu::net::NetBackend> net = emu::net::MakeNetBackend(options, &error);
    ASSERT_TRUE(net) << error;
    net->attach(std::make_unique<emu::NicPort>(m.board().nic()));
    m.set_slice_hook([&] { net->poll(0); });
    ASSERT_EQ(net->forwards().size(), 1u);
    const uint16_t port = net->forwards()[0].host_port;
    ASSERT_NE(port, 0);

    TakeOutput(m);
    m.board().uart(0).type("biosprg\r");
    ASSERT_TRUE(RunUntilOutput(m, "Press ESC key to exit\r\n"));
    HostTftpPut client(port, KORAX_BIOS_BIN, "korax_bios.bin");
    ASSERT_TRUE(client.spawned());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    ASSERT_TRUE(m.run_until(
        [&] {
            return OutputEndsWith(m, "Are you sure? [y/n]") ||
                   std::chrono::steady_clock::now() > deadline;
        },
        3600 * kPsPerSecond));
    ASSERT_TRUE(OutputEndsWith(m, "Are you sure? [y/n]")) << Escape(TakeOutput(m));
    const std::string before = TakeOutput(m);
    const std::string after = Keys(m, "y");
    const std::vector<uint8_t>& bios = BiosImage();
    EXPECT_EQ(Escape(before + after),
              Escape(ProgTranscript("biosprg", "korax_bio", bios.size(), false)));
    EXPECT_EQ(
        std::vector<uint8_t>(m.board().flash().data(), m.board().flash().data() + bios.size()),
        bios);
    // The client saw its last acknowledgement and ended well.
    while (!client.exited() && std::chrono::steady_clock::now() < deadline)
        m.run_for(sim::kPsPerMs);
    ASSERT_TRUE(client.exited());
    EXPECT_TRUE(WIFEXITED(client.status()) && WEXITSTATUS(client.status()) == 0);
}
#endif

}  // namespace
