// The shell loop's line editor and history, the short-value reader and the y/n confirmation,
// as console transcripts: the keys a terminal sends and every byte the board answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "44blib.h"
#include "host_board.h"
#include "shell.h"

namespace {

using korax_test::Escape;
using korax_test::HelpListing;
using korax_test::HostBoard;

// Each test queues keystrokes on a HostBoard console, runs a shell routine inside Run after
// Uart_Init, and compares the collected output with a literal transcript. The line editor has no
// result to inspect, so many of its cases press Up after Enter and read the stored line back from
// its redraw. GetParameter and ConfirmYesNo are also checked through their return values. Run's
// own result separates a routine that finished from one still waiting for keys, which is the
// normal end for ShellIn.
const std::string kLeft = "\x1b[D";
const std::string kRight = "\x1b[C";
const std::string kUp = "\x1b[A";
const std::string kDown = "\x1b[B";
// Home and End are only ever sent as input. The board answers them with one kLeft or kRight per
// column moved, so these two sequences never appear in an expected screen.
const std::string kHome = "\x1b[H";
const std::string kEnd = "\x1b[K";
const std::string kBell = "\x07";
const std::string kPrompt = "\\>";
// Enter on a line that names no command.
const std::string kBad = "\r\nBad command\r\n\\>";

// A count of zero gives an empty string.
std::string Rep(const std::string& s, int n) {
    std::string out;
    for (int k = 0; k < n; ++k) out += s;
    return out;
}

// Types `keys` at the shell and returns everything it sent once it waits for more.
std::string ShellTranscript(const std::string& keys) {
    HostBoard hb;
    hb.console().type(keys);
    const bool returned = hb.Run([] {
        Uart_Init(0, 115200);
        ShellIn();
    });
    // ShellIn loops forever, so Run comes back false once the queued keys are used up; true would
    // mean the shell loop had exited.
    EXPECT_FALSE(returned);
    // Without this check, a shell that stopped reading early could still match a transcript whose
    // last keys print nothing.
    EXPECT_FALSE(hb.console().input_pending()) << "keys left unread";
    return hb.TakeOutput();
}

// The screen text leaves out the opening prompt, which the test loop puts in front. Later prompts
// belong to the case, usually inside kBad.
struct EditCase {
    const char* name;
    std::string keys;
    std::string screen;  // after the first prompt
};

TEST(LineEditor, Transcripts) {
    // The editor holds at most 63 characters. Further ones are dropped with no echo and no bell,
    // so a63 followed by "bc" shows and records just a63.
    const std::string a63(63, 'a');
    // Redraws are spelled out byte by byte. Take "abcd" with the cursor after the b: backspace
    // sends "\b \b" and lands in column 1, "cd " rewrites the tail and blanks the old d, ending in
    // column 4, and three kLeft return to column 1. Recall works alike: kLeft back to column 0,
    // the new text, then blanks over any leftover columns and as many kLeft.
    const EditCase cases[] = {
        {"insert inside the line", "ac" + kLeft + "b\r" + kUp,
         "ac" + kLeft + "bc" + kLeft + kBad + "abc"},
        {"insert at the start", "bc" + kHome + "a\r" + kUp,
         "bc" + Rep(kLeft, 2) + "abc" + Rep(kLeft, 2) + kBad + "abc"},
        {"inserted text reaches the parser", "hep" + kLeft + "l\r",
         "hep" + kLeft + "lp" + kLeft + "\r\n" + HelpListing() + kPrompt},
        {"backspace at the end", "abx\b\r" + kUp, "abx\b \b" + kBad + "ab"},
        {"backspace inside: abcd with the cursor after the b",
         "abcd" + Rep("\x1b[D", 2) + "\b\r" + kUp,
         "abcd" + Rep(kLeft, 2) + "\b \bcd " + Rep(kLeft, 3) + kBad + "acd"},
        {"backspace inside, then typing at the cursor", "abcd" + Rep(kLeft, 2) + "\bX\r" + kUp,
         "abcd" + Rep(kLeft, 2) + "\b \bcd " + Rep(kLeft, 3) + "Xcd" + Rep(kLeft, 2) + kBad +
             "aXcd"},
        {"backspace at the start is ignored", "ab" + kHome + "\b\b\r" + kUp,
         "ab" + Rep(kLeft, 2) + kBad + "ab"},
        {"cursor keys with their exact sequences",
         "abc" + kHome + kLeft + kRight + kEnd + kRight + kLeft + kHome + kEnd,
         "abc" + Rep(kLeft, 3) + kRight + Rep(kRight, 2) + kLeft + Rep(kLeft, 2) + Rep(kRight, 3)},
        {"home and end on an empty line send nothing", kHome + kEnd + kLeft + kRight, ""},
        {"enter with the cursor inside takes the whole line", "abc" + Rep(kLeft, 2) + "\r" + kUp,
         "abc" + Rep(kLeft, 2) + kBad + "abc"},
        {"the 64th character is ignored", a63 + "bc\r" + kUp, a63 + kBad + a63},
        {"the 64th character is ignored inside the line too",
         a63 + kHome + "b" + kEnd + "\b\r" + kUp,
         a63 + Rep(kLeft, 63) + Rep(kRight, 63) + "\b \b" + kBad + std::string(62, 'a')},
        {"control bytes and bytes above 0x7e are not inserted", "\x01q\x7f\x80\xb1\xfe\t~\r" + kUp,
         "q~" + kBad + "q~"},
        {"an empty line gives a prompt only and is not recorded", "\r\r" + kUp,
         "\r\n" + kPrompt + "\r\n" + kPrompt + kBell},
        {"a blank line is recorded", "  \r" + kUp, "  " + std::string("\r\n") + kPrompt + "  "},
        {"up at a fresh start rings the bell", kUp + kUp, kBell + kBell},
        {"down with nothing recalled rings the bell", "x" + kDown, "x" + kBell},
        {"five lines, four recalls, then the bell", "l1\rl2\rl3\rl4\rl5\r" + Rep(kUp, 5),
         "l1" + kBad + "l2" + kBad + "l3" + kBad + "l4" + kBad + "l5" + kBad + "l5" +
             Rep(kLeft, 2) + "l4" + Rep(kLeft, 2) + "l3" + Rep(kLeft, 2) + "l2" + kBell},
        {"the typed line is never recalled as history", "l1\rl2\rl3\rl4\rl5\rzz" + Rep(kUp, 5),
         "l1" + kBad + "l2" + kBad + "l3" + kBad + "l4" + kBad + "l5" + kBad + "zz" +
             Rep(kLeft, 2) + "l5" + Rep(kLeft, 2) + "l4" + Rep(kLeft, 2) + "l3" + Rep(kLeft, 2) +
             "l2" + kBell},
        {"up then down brings back the partly typed line", "abc\rxy" + kUp + kDown + "\r" + kUp,
         "abc" + kBad + "xy" + Rep(kLeft, 2) + "abc" + Rep(kLeft, 3) + "xy " + kLeft + kBad + "xy"},
        {"down past the newest recalled row shows the typed line",
         "a\rb\r" + kUp + kUp + kDown + kDown + kDown,
         "a" + kBad + "b" + kBad + "b" + kLeft + "a" + kLeft + "b" + kLeft + " " + kLeft + kBell},
        {"a recalled line is edited in place and entered",
         "one\rtwo\r" + Rep(kUp, 2) + "X\r" + Rep(kUp, 3),
         "one" + kBad + "two" + kBad + "two" + Rep(kLeft, 3) + "one" + "X" + kBad + "oneX" +
             Rep(kLeft, 4) + "two" + " " + kLeft + Rep(kLeft, 3) + "oneX"},
        {"recalling 2 characters over 10 blanks the 8 extra columns", "ab\r0123456789" + kUp + "c",
         "ab" + kBad + "0123456789" + Rep(kLeft, 10) + "ab" + std::string(8, ' ') + Rep(kLeft, 8) +
             "c"},
        {"a recall redraws from wherever the cursor is", "ab\r0123" + Rep(kLeft, 3) + kUp,
         "ab" + kBad + "0123" + Rep(kLeft, 3) + kLeft + "ab" + "  " + Rep(kLeft, 2)},
        {"ESC O letter: the O is dropped and the letter inserted", "x\x1bOA\r" + kUp,
         "xA" + kBad + "xA"},
        {"ESC [ 3 ~: the 3 is dropped and the ~ inserted", "x\x1b[3~\r" + kUp, "x~" + kBad + "x~"},
        {"other final bytes are dropped", "x\x1b[Z\x1b[1\x1b\x1b", "x"},
        {"the recorded line is the one typed, not the one parsed", "help\r" + kUp,
         "help\r\n" + HelpListing() + kPrompt + "help"},
        {"help with further words and leading blanks", "  help me\r",
         "  help me\r\n" + HelpListing() + kPrompt},
        {"unknown and wrong-case words", "HELP\rHelp\rhe\r",
         "HELP" + kBad + "Help" + kBad + "he" + kBad},
    };
    for (const EditCase& c : cases) {
        // Each case gets its own HostBoard and is written for an empty history, so its recalls
        // reach only lines typed in that case.
        const std::string out = ShellTranscript(c.keys);
        EXPECT_EQ(Escape(out), Escape(kPrompt + c.screen)) << c.name;
    }
}

TEST(LineEditor, HistoryRingKeepsTheLastFourAfterManyLines) {
    // Seven lines: the three oldest are gone, the bell comes after the fourth recall.
    std::string keys;
    std::string screen;
    for (int n = 1; n <= 7; ++n) {
        keys += "c" + std::to_string(n) + "\r";
        screen += "c" + std::to_string(n) + kBad;
    }
    // Five Ups show c7, c6, c5 and c4, then ring the bell. Five Downs show c5, c6 and c7, then the
    // line being typed, then ring again. That line is empty, so its redraw is two blanks over "c7"
    // and two kLeft.
    keys += Rep(kUp, 5) + Rep(kDown, 5);
    screen += "c7" + Rep(kLeft, 2) + "c6" + Rep(kLeft, 2) + "c5" + Rep(kLeft, 2) + "c4" + kBell;
    screen += Rep(kLeft, 2) + "c5" + Rep(kLeft, 2) + "c6" + Rep(kLeft, 2) + "c7" + Rep(kLeft, 2) +
              "  " + Rep(kLeft, 2) + kBell;
    EXPECT_EQ(Escape(ShellTranscript(keys)), Escape(kPrompt + screen));
}

// The count is GetParameter's return value, and the echo has no line ending because Enter is not
// echoed here.
struct ParamCase {
    std::string keys;
    int count;
    std::string stored;
    std::string echo;
};

TEST(GetParameter, Cases) {
    // The limit is 3 characters. In "123\b4" the backspace frees the third place, so 4 is accepted
    // and "124" is stored, while in "1234" the 4 is neither stored nor echoed. The control-byte
    // case passes an explicit length because its first byte is a null, and splits the literal so
    // that the 5 is not read as part of the \x01 escape.
    const ParamCase cases[] = {
        {"1234\r", 3, "123", "123"},
        {"12\r", 2, "12", "12"},
        {"\r", 0, "", ""},
        {"\b\b\r", 0, "", ""},
        {"1\b2\r", 1, "2", "1\b \b2"},
        {"123\b4\r", 3, "124", "123\b \b4"},
        {"\x1b[A7\r", 1, "7", "7"},
        {"\x1b\r\r9\r", 1, "9", "9"},  // the two bytes after ESC are dropped, whatever they are
        {std::string("\0\x01"
                     "5\x7f\xb1",
                     5) +
             "\r",
         1, "5", "5"},
        {"a b\r", 3, "a b", "a b"},
    };
    for (const ParamCase& c : cases) {
        HostBoard hb;
        char str[8];
        // The Z fill makes stray writes visible: three characters and the terminator use indexes 0
        // to 3, so index 4 must still hold Z.
        std::memset(str, 'Z', sizeof str);
        int count = -1;
        hb.console().type(c.keys);
        // Every case ends in Enter, so GetParameter must return and Run must give true.
        EXPECT_TRUE(hb.Run([&] {
            Uart_Init(0, 115200);
            count = GetParameter(str, 3);
        })) << Escape(c.keys);
        EXPECT_EQ(count, c.count) << Escape(c.keys);
        // The comparison depends on the terminator GetParameter writes, also when nothing was
        // entered.
        EXPECT_EQ(std::string(str), c.stored) << Escape(c.keys);
        EXPECT_EQ(str[4], 'Z') << "wrote past cnt + 1 bytes for " << Escape(c.keys);
        EXPECT_EQ(Escape(hb.TakeOutput()), Escape(c.echo)) << Escape(c.keys);
    }
}

struct ConfirmCase {
    std::string keys;
    int result;  // -1: still waiting
    std::string echo;
};

TEST(ConfirmYesNo, Cases) {
    // Other keys are skipped without echo until y or n arrives in either case. In "q n y" the n
    // decides, and the later y has no effect.
    const ConfirmCase cases[] = {
        {"y", 1, "y\r\n"},
        {"Y", 1, "Y\r\n"},
        {"n", 0, "n\r\n"},
        {"N", 0, "N\r\n"},
        {"x\r\x1b[A yes", 1, "y\r\n"},
        {"q n y", 0, "n\r\n"},
        {"", -1, ""},
        {"abc\r", -1, ""},
    };
    for (const ConfirmCase& c : cases) {
        HostBoard hb;
        // Starting at -1 lets one value serve both outcomes: it stays -1 when ConfirmYesNo never
        // returns, matching the cases that expect it to keep waiting.
        int result = -1;
        hb.console().type(c.keys);
        const bool returned = hb.Run([&] {
            Uart_Init(0, 115200);
            result = ConfirmYesNo();
        });
        // An expected result of 0 or 1 means the call must finish; -1 means Run must report that
        // it did not.
        EXPECT_EQ(returned, c.result >= 0) << Escape(c.keys);
        EXPECT_EQ(result, c.result) << Escape(c.keys);
        EXPECT_EQ(Escape(hb.TakeOutput()), Escape(c.echo)) << Escape(c.keys);
    }
}

TEST(ConfirmYesNo, KeysAfterTheAnswerAreLeftForTheCaller) {
    HostBoard hb;
    hb.console().type("yz");
    char next = 0;
    hb.Run([&] {
        Uart_Init(0, 115200);
        ConfirmYesNo();
        // The read follows ConfirmYesNo in the same run, so it gets z only if the confirmation
        // consumed the y and nothing more.
        next = Uart_Getch();
    });
    EXPECT_EQ(next, 'z');
}

}  // namespace
