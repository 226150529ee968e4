// Serial download and the run commands on the simulated board: comload, comrun and run, the
// poll budgets of the serial receive loop, and the download area's upper end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bal.h"
#include "load_support.h"

namespace {

using korax_test::ConsoleHooks;
using korax_test::Escape;
using korax_test::HostBoard;
using korax_test::PolledLine;
using korax_test::RunCommand;
using korax_test::StartConsole;

constexpr uint32_t kDefault = 0x0c008000;

// Yields an empty string for an unmapped address, so a comparison fails instead of the test
// crashing. FillSdram has no such check and needs a mapped range.
std::string Sdram(HostBoard& hb, uint32_t addr, size_t n) {
    const uint8_t* p = hb.board().sdram(addr, static_cast<uint32_t>(n));
    return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
}

void FillSdram(HostBoard& hb, uint32_t addr, size_t n, uint8_t value) {
    std::memset(hb.board().sdram(addr, static_cast<uint32_t>(n)), value, n);
}

// Runs a command on a started console with no idle limit: the receive loop ends by its own
// budget.
bool Command(HostBoard& hb, cmdproc handler, const std::string& line, int* result = nullptr) {
    // The console is started in a run of its own and its output dropped, so the text a test takes
    // afterwards comes from the command. Hooks made before this call stay in place through both
    // runs.
    hb.Run([] { StartConsole(); });
    hb.TakeOutput();
    return hb.Run(
        [&] {
            const int r = RunCommand(handler, line);
            if (result)
                *result = r;
        },
        0, 120000);
}

TEST(Comload, StoresAStreamWithZeroBytesAtTheDefaultAddress) {
    HostBoard hb;
    FillSdram(hb, kDefault, 16, 0xee);
    // The explicit length 8 is needed because the stream starts with a zero byte. It also holds
    // carriage return and ESC, which must be stored as data and not treated as keys.
    const std::string stream("\x00\x00\x7f\x00\xff\x00\x0d\x1b", 8);
    ConsoleHooks hooks(hb.board());
    hooks.At(0, [&] { hb.console().send(stream); });
    int result = 1;
    ASSERT_TRUE(Command(hb, LoadFromUart, "comload", &result));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Escape(hb.TakeOutput()), Escape("Received 0x8 bytes from serial port.\r\n"));
    // The ninth byte is still the 0xee filled in above, so nothing was stored past the counted 8
    // bytes.
    EXPECT_EQ(Escape(Sdram(hb, kDefault, 9)), Escape(stream + "\xee"));
    EXPECT_EQ(hb.console().overruns(), 0u);
}

TEST(Comload, StreamOfOnlyZeroBytesIsCountedLikeAnyOther) {
    HostBoard hb;
    FillSdram(hb, 0x0c100000, 300, 0x55);
    ConsoleHooks hooks(hb.board());
    // Zero is also what Uart_GetKey gives when no key is waiting, so a receive loop relying on
    // that value would store nothing here. The 257th byte must keep its 0x55.
    hooks.At(0, [&] { hb.console().send(std::string(256, '\0')); });
    ASSERT_TRUE(Command(hb, LoadFromUart, "comload c100000"));
    EXPECT_EQ(Escape(hb.TakeOutput()), Escape("Received 0x100 bytes from serial port.\r\n"));
    EXPECT_EQ(Sdram(hb, 0x0c100000, 257), std::string(256, '\0') + "\x55");
}

TEST(Comload, AddressArgumentRules) {
    struct Case {
        const char* line;
        uint32_t start;
    };
    // Zero, text that is not plain hex, and values from 0x80000000 up fall back to the default
    // address. Digits may be in either case, the start need not be word aligned, and words after
    // the address are ignored.
    const Case cases[] = {
        {"comload", kDefault},           {"comload 0", kDefault},
        {"comload c100000", 0x0c100000}, {"comload C00000A", 0x0c00000a},
        {"comload 0x100", kDefault},     {"comload zz", kDefault},
        {"comload 80000000", kDefault},  {"comload ffffffff", kDefault},
        {"comload c000000", 0x0c000000}, {"comload c100000 extra", 0x0c100000},
    };
    for (const Case& c : cases) {
        HostBoard hb;
        PolledLine line(
            3, [](size_t) { return 50u; }, [](size_t i) { return uint8_t('a' + i); });
        hb.Run([] { StartConsole(); });
        line.Attach(hb.board());
        hb.Run([&] { RunCommand(LoadFromUart, c.line); }, 0);
        EXPECT_EQ(Sdram(hb, c.start, 3), "abc") << c.line;
        if (c.start != kDefault) {
            // Guards against a command that ignores its argument, or stores the stream at both
            // places.
            EXPECT_NE(Sdram(hb, kDefault, 3), "abc") << c.line;
        }
    }
}

TEST(Comload, AddressesOutsideTheDownloadAreaAreRefusedBeforeReceiving) {
    // Flash, registers and the monitor's own memory at the top of SDRAM never take a stream.
    for (const char* line : {"comload 1000", "comload 1d00000", "comload c7c0000",
                             "comload c7fff00", "comload c800000"}) {
        HostBoard hb;
        int result = 0;
        // The byte is ready at the first poll, so taken() staying 0 shows that the address was
        // refused before the receive loop read anything.
        PolledLine polled(
            1, [](size_t) { return 1u; }, [](size_t) { return uint8_t('x'); });
        hb.Run([] { StartConsole(); });
        hb.TakeOutput();
        polled.Attach(hb.board());
        hb.Run([&] { result = RunCommand(LoadFromUart, line); }, 0);
        EXPECT_EQ(result, -1) << line;
        EXPECT_EQ(Escape(hb.TakeOutput()), Escape("give error address\r\n")) << line;
        EXPECT_EQ(polled.taken(), 0u) << line;
    }
}

TEST(Comload, StreamReachingTheMonitorIsCutAtItsFirstAddress) {
    HostBoard hb;
    FillSdram(hb, 0x0c7bfff0, 0x20, 0x11);
    // Six bytes go to an address with room for two. The loop keeps taking and counting the rest
    // without storing them, hence 6 received and 2 stored, and 0x0c7c0000 onwards keeps its 0x11.
    PolledLine line(
        6, [](size_t) { return 3u; }, [](size_t i) { return uint8_t(0xa0 + i); });
    hb.Run([] { StartConsole(); });
    hb.TakeOutput();
    line.Attach(hb.board());
    hb.Run([] { RunCommand(LoadFromUart, "comload c7bfffe"); }, 0);
    hb.board().clear_overrides();
    EXPECT_EQ(line.taken(), 6u);
    EXPECT_EQ(
        Escape(hb.TakeOutput()),
        Escape("Received 0x6 bytes from serial port.\r\n"
               "The image reaches the monitor at 0xc7c0000: only 0x2 bytes were stored!\r\n"));
    EXPECT_EQ(Escape(Sdram(hb, 0x0c7bfffc, 8)), Escape("\x11\x11\xa0\xa1\x11\x11\x11\x11"));
}

// The budgets count loop passes: the poll in which a byte arrives is the first of the 90000 that
// the next byte may take, and the first byte may take 0xf00000 polls.
TEST(SerialReceiveLoop, BudgetsInPolls) {
    struct Case {
        uint32_t first_gap;
        uint32_t second_gap;
        size_t received;
    };
    const Case cases[] = {
        {1, 89999, 2},         // the 90000th poll still takes the byte
        {1, 90000, 1},         // one poll later the stream has ended
        {0xf00000, 1, 2},      // the first byte on the last poll of the first budget
        {0xf00000 + 1, 1, 0},  // nothing arrived in time
    };
    for (const Case& c : cases) {
        HostBoard hb;
        // Gaps are given in polls instead of time, which lets a case hit the last poll of a budget
        // exactly.
        PolledLine line(
            2, [&](size_t i) { return i == 0 ? c.first_gap : c.second_gap; },
            [](size_t i) { return uint8_t(i ? 'B' : 'A'); });
        U32 count = 99;
        hb.Run([] { StartConsole(); });
        // Attached after StartConsole, so that start-up is not part of the polls being counted.
        line.Attach(hb.board());
        ASSERT_TRUE(hb.Run([&] { count = UartReceive(kDefault); }, 0));
        EXPECT_EQ(count, c.received) << c.first_gap << "/" << c.second_gap;
        // For a count of 0 both sides are empty strings, so in that case the check above does the
        // work.
        EXPECT_EQ(Sdram(hb, kDefault, c.received), std::string("AB").substr(0, c.received));
    }
}

TEST(SerialReceiveLoop, APauseCutsTheStreamAndTheRestReachesTheNextReader) {
    // 90000 polls of the loop last 11.25 ms at 64 MHz on this board: a 20 ms pause ends the
    // download, a 5 ms pause does not.
    struct Case {
        uint64_t pause_ms;
        const char* stored;
        const char* left;
    };
    const Case cases[] = {{20, "AB", "help\r"}, {5, "ABhelp\r", ""}};
    for (const Case& c : cases) {
        HostBoard hb;
        hb.Run([] { StartConsole(); });
        const uint64_t t0 = hb.board().clock().now_ps();
        hb.console().send("AB");
        // The pause is measured from the end of B, two character times after sending began. In the
        // first case the loop gives up after 11.25 ms, about 8.75 ms before the rest arrives.
        const uint64_t rest_at = t0 + 2 * hb.console().char_time_ps() + c.pause_ms * sim::kPsPerMs;
        ConsoleHooks hooks(hb.board());
        hooks.At(rest_at, [&] { hb.console().type("help\r"); });
        U32 count = 0;
        std::string after;
        hb.Run(
            [&] {
                count = UartReceive(kDefault);
                // Keeps polling well after the receive loop has returned, because the late keys
                // are not there yet. A 0 from Uart_GetKey means no key and is skipped.
                for (int i = 0; i < 400000; i++)
                    if (const char k = Uart_GetKey())
                        after += k;
            },
            0);
        EXPECT_EQ(count, std::strlen(c.stored)) << c.pause_ms;
        EXPECT_EQ(Sdram(hb, kDefault, count), c.stored) << c.pause_ms;
        EXPECT_EQ(Escape(after), Escape(c.left)) << c.pause_ms;
    }
}

TEST(SerialReceiveLoop, FromTheShellWhatFollowsThePauseIsTypedInput) {
    HostBoard hb;
    hb.Run([] { StartConsole(); });
    hb.console().type("comload\r");
    ConsoleHooks hooks(hb.board());
    uint64_t sent_at = 0;
    bool typed = false;
    // Waits for the echo of the command line, so the two bytes come after the shell has read the
    // command and are not taken as typed input.
    hooks.When("comload\r\n", [&] {
        hb.console().send("AB");
        sent_at = hb.board().clock().now_ps();
    });
    hooks.EveryPoll([&] {
        // A nonzero sent_at marks that the stream has gone out, and typed makes sure the second
        // command is entered once. 20 ms is longer than the 11.25 ms budget between bytes.
        if (sent_at && !typed && hb.board().clock().now_ps() >= sent_at + 20 * sim::kPsPerMs) {
            hb.console().type("md c008000\r");
            typed = true;
        }
    });
    hb.Run([] { ShellIn(); }, 0, 1500);
    const std::string out = hb.TakeOutput();
    // The dump shows that AB was stored: 0x41 and 0x42 at the two lowest addresses read as the
    // little-endian word 00004241.
    const std::string head =
        "\\>comload\r\nReceived 0x2 bytes from serial port.\r\n"
        "\\>md c008000\r\n0x0c008000: 00004241 00000000 00000000 00000000 \r\n0x0c008010: ";
    EXPECT_EQ(Escape(out.substr(0, head.size())), Escape(head));
    // These 13 characters are the last word of the dump, its line end and the new prompt, so the
    // shell is back and waiting.
    EXPECT_EQ(Escape(out.substr(out.size() - 13)), Escape("00000000 \r\n\\>"));
}

TEST(Comrun, StartsWhateverArrived) {
    struct Case {
        std::string stream;
        const char* count;
    };
    // The second case sends nothing. Once the budget for the first byte has run out, comrun
    // reports 0x0 bytes and still calls the address, running whatever memory holds there.
    const Case cases[] = {{std::string("\x3e\x00\x00\xea", 4), "0x4"}, {"", "0x0"}};
    for (const Case& c : cases) {
        HostBoard hb;
        const std::string prompt = "Please send object codes [*.bin] from Uart \xa3\xba\r\n";
        ConsoleHooks hooks(hb.board());
        hooks.When(prompt, [&] { hb.console().send(c.stream); });
        std::string at_start;
        hb.set_call_action([&](uint32_t) { at_start = Sdram(hb, kDefault, c.stream.size()); });
        ASSERT_TRUE(Command(hb, Uart_Load_Run, "comrun ignored words"));
        EXPECT_EQ(Escape(hb.TakeOutput()),
                  Escape("\r\n\r\nReceive codes from UART and place to addrress: 0xc008000!\r\n" +
                         prompt + "\r\n\r\nReceived " + c.count +
                         " Bytes codes from UART!\r\n"
                         "Now run the received codes from address 0xc008000!\r\n\r\n"));
        EXPECT_EQ(hb.calls(), std::vector<uint32_t>{kDefault});
        EXPECT_EQ(Escape(at_start), Escape(c.stream));
    }
}

TEST(Comrun, AnImageTooLongForTheDownloadAreaIsNotStarted) {
    // 0x7b8000 bytes fill the area from 0x0c008000 to the monitor; two more do not fit.
    const size_t room = 0x0c7c0000 - kDefault;
    HostBoard hb;
    FillSdram(hb, 0x0c7c0000, 16, 0x33);
    // Byte i has the value i modulo 256. The last one that fits, at 0x0c7bffff, is therefore 0xff,
    // and the two surplus ones would show as 0 and 1 over the 0x33 marker.
    PolledLine line(
        room + 2, [](size_t) { return 1u; }, [](size_t i) { return uint8_t(i); });
    hb.Run([] { StartConsole(); });
    hb.TakeOutput();
    line.Attach(hb.board());
    hb.Run([] { RunCommand(Uart_Load_Run, "comrun"); }, 0);
    hb.board().clear_overrides();
    const std::string out = hb.TakeOutput();
    EXPECT_NE(out.find("Received 0x7b8002 Bytes codes from UART!\r\n"
                       "The image reaches the monitor at 0xc7c0000: only 0x7b8000 bytes were "
                       "stored!\r\n"),
              std::string::npos)
        << Escape(out);
    // The cut image must not be announced or called, unlike the empty stream above, which is.
    EXPECT_EQ(out.find("Now run"), std::string::npos);
    EXPECT_TRUE(hb.calls().empty());
    EXPECT_EQ(Sdram(hb, 0x0c7c0000, 16), std::string(16, '\x33'));
    EXPECT_EQ(static_cast<uint8_t>(Sdram(hb, 0x0c7bffff, 1)[0]), uint8_t(room - 1));
}

TEST(Run, AsksAboutTheAddressAndStartsOnYes) {
    struct Case {
        const char* line;
        const char* keys;
        uint32_t addr;
        bool started;
    };
    // Unlike load and comload, run accepts 0x1000 in flash, as it stores nothing there. Zero,
    // unusable text and 0x80000000 again mean the default address.
    const Case cases[] = {
        {"run", "y", kDefault, true},     {"run c100000", "Y", 0x0c100000, true},
        {"run 0", "xqy", kDefault, true}, {"run 0x100", "y", kDefault, true},
        {"run zz", "n", kDefault, false}, {"run 80000000", "N", kDefault, false},
        {"run 1000", "y", 0x1000, true},
    };
    for (const Case& c : cases) {
        HostBoard hb;
        hb.Run([] { StartConsole(); });
        hb.TakeOutput();
        hb.console().type(c.keys);
        int result = 1;
        ASSERT_TRUE(hb.Run([&] { result = RunCommand(RunProgram, c.line); })) << c.line;
        EXPECT_EQ(result, 0);
        char question[80];
        std::snprintf(question, sizeof question, "Run program from 0x%x, are you aure? [y/n]",
                      c.addr);
        // Keys before the answer are not echoed: for xqy the output shows just the y. The expected
        // echo is therefore the last character of the case's keys.
        const std::string answer = std::string(1, c.keys[std::strlen(c.keys) - 1]) + "\r\n";
        EXPECT_EQ(Escape(hb.TakeOutput()), Escape(question + answer)) << c.line;
        EXPECT_EQ(hb.calls(), c.started ? std::vector<uint32_t>{c.addr} : std::vector<uint32_t>{})
            << c.line;
    }
}

TEST(Run, ReturnsToTheShellWhenTheProgramReturns) {
    HostBoard hb;
    hb.Run([] { StartConsole(); });
    hb.TakeOutput();
    hb.console().type("y");
    // The application is played by this action, which prints and returns. run then ends after one
    // call, where boot would wait for another answer.
    hb.set_call_action([](uint32_t) { Uart_Printf("hello from the application\n"); });
    ASSERT_TRUE(hb.Run([] { RunCommand(RunProgram, "run"); }));
    EXPECT_EQ(Escape(hb.TakeOutput()), Escape("Run program from 0xc008000, are you aure? [y/n]y\r\n"
                                              "hello from the application\r\n"));
}

}  // namespace
