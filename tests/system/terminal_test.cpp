// The stdio console as the user's terminal program: keys translated for the board's line
// editor, the board's GB2312 text shown in the terminal's charset.
#include <gtest/gtest.h>

#include <string>

#include "chardev/charset.h"
#include "host_board.h"
#include "hostlib/keymap.h"

namespace {

using korax_test::Escape;

// Both sides are built from C literals, so a case cannot contain a zero byte: the string would end
// there.
const struct {
    const char* what;
    std::string keys;
    std::string board;
} kKeyCases[] = {
    {"plain text", "md 0\r", "md 0\r"},
    {"Backspace", "ab\x7f\x7f", "ab\x08\x08"},
    {"Ctrl-H stays", "\x08", "\x08"},
    {"Home vt220", "\x1b[1~", "\x1b[H"},
    {"Home rxvt", "\x1b[7~", "\x1b[H"},
    {"Home application mode", "\x1bOH", "\x1b[H"},
    {"Home xterm", "\x1b[H", "\x1b[H"},
    {"End vt220", "\x1b[4~", "\x1b[K"},
    {"End rxvt", "\x1b[8~", "\x1b[K"},
    {"End application mode", "\x1bOF", "\x1b[K"},
    {"End xterm", "\x1b[F", "\x1b[K"},
    {"arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", "\x1b[A\x1b[B\x1b[C\x1b[D"},
    {"arrows application mode", "\x1bOA\x1bOD", "\x1b[A\x1b[D"},
    {"Delete passes", "\x1b[3~", "\x1b[3~"},
    {"Ctrl-Home passes", "\x1b[1;5H", "\x1b[1;5H"},
    {"Esc then a key", "\x1b\x1b[4~", "\x1b\x1b[K"},
    {"Esc then a letter", "\x1bx", "\x1bx"},
    {"Esc O then a letter", "\x1bOx", "\x1bOx"},
    {"in a line", "ls\x1b[1~x\x7f\r", "ls\x1b[Hx\x08\r"},
    {"Ctrl-A and high bytes pass", "\x01\xa1\xef", "\x01\xa1\xef"},
};

// Every case gives the same bytes however the terminal's bytes are split between reads.
TEST(KeyTranslator, TerminalKeysBecomeTheBoardEditorsKeysAtEverySplit) {
    for (const auto& c : kKeyCases) {
        // The cut runs through the full length inclusive. The four bytes of "\x1b[1~" are
        // therefore fed in five ways, two of them whole with an empty feed before or after, which
        // must neither emit nor drop anything.
        for (size_t cut = 0; cut <= c.keys.size(); ++cut) {
            // A fresh translator for each split keeps bytes held by one run out of the next.
            hostlib::KeyMap t;
            std::string board = t.feed(c.keys.substr(0, cut));
            board += t.feed(c.keys.substr(cut));
            // Each case ends on a finished key, so nothing may be held. In "\x1b\x1b[4~" the first
            // Esc has to be let go once the second one shows that it began no sequence.
            EXPECT_FALSE(t.holding()) << c.what;
            EXPECT_EQ(Escape(board), Escape(c.board)) << c.what << ", split at " << cut;
        }
    }
}

// Bytes ahead of the unfinished part come out at once: "\x7f\x1b[8" gives "\x08" and holds the
// other three.
TEST(KeyTranslator, AnUnfinishedSequenceIsHeldUntilFlushed) {
    const struct {
        std::string keys;
        std::string before_flush;
        std::string flushed;
    } kCases[] = {
        {"\x1b", "", "\x1b"},   {"ab\x1b[", "ab", "\x1b["},       {"\x1b[1", "", "\x1b[1"},
        {"\x1bO", "", "\x1bO"}, {"\x7f\x1b[8", "\x08", "\x1b[8"},
    };
    for (const auto& c : kCases) {
        hostlib::KeyMap t;
        EXPECT_EQ(Escape(t.feed(c.keys)), Escape(c.before_flush));
        EXPECT_TRUE(t.holding());
        // Flushing returns the held bytes exactly as typed, without translation.
        EXPECT_EQ(Escape(t.flush()), Escape(c.flushed));
        EXPECT_FALSE(t.holding());
        // After "\x1b[1" a "~" would complete Home, so getting a bare "~" back shows that the
        // flush also reset the matching state.
        EXPECT_EQ(Escape(t.feed("~")), "~") << "nothing left over after a flush";
    }
}

// The loop variable is unsigned so that 0xa1 is 161 and not a negative number where char is
// signed. A lead byte at the end stays inside cs, since there is no flush here.
std::string Convert(emu::DisplayCharset& cs, const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) out += cs.put(c);
    return out;
}

TEST(DisplayCharset, BoardTextInTheTerminalsCharset) {
    const struct {
        const char* to;
        std::string board;
        std::string shown;
    } kCases[] = {
        {"UTF-8", "KORAX\r\n\\>", "KORAX\r\n\\>"},
        {"UTF-8", "\xa1\xef\xa1\xef\r\n", "\xe2\x98\x85\xe2\x98\x85\r\n"},
        {"UTF-8", "\xcf\xb5\xcd\xb3: 64000000Hz\n", "\xe7\xb3\xbb\xe7\xbb\x9f: 64000000Hz\n"},
        {"UTF-8", "Uart \xa3\xba\n", "Uart \xef\xbc\x9a\n"},
        // Bytes that start no character are shown as they are; what follows still converts.
        {"UTF-8",
         "\xb0"
         "A\xa1\xef",
         "\xb0"
         "A\xe2\x98\x85"},
        {"UTF-8", "\xb0\r\n", "\xb0\r\n"},
        {"UTF-8", "\x80\xff\xa1\xef", "\x80\xff\xe2\x98\x85"},
        // A terminal charset without the character shows the whole pair as it came, and the
        // next pair is still found.
        {"ANSI_X3.4-1968", "\xb0\xa1\xc4\xe3 ok\r\n", "\xb0\xa1\xc4\xe3 ok\r\n"},
        {"ISO-8859-1",
         "\xa1\xef"
         "A",
         "\xa1\xef"
         "A"},
        {"GB2312", "\xc4\xe3\xba\xc3\r\n", "\xc4\xe3\xba\xc3\r\n"},
    };
    for (const auto& c : kCases) {
        emu::DisplayCharset cs;
        // ASSERT leaves the whole test at the first charset that will not open, because the
        // comparisons below would mean nothing without a conversion.
        ASSERT_TRUE(cs.open("GB2312", c.to)) << c.to;
        EXPECT_EQ(Escape(Convert(cs, c.board)), Escape(c.shown)) << c.to << " " << Escape(c.board);
        // Every case ends in an ASCII byte or a complete pair, so no lead byte may be waiting.
        EXPECT_EQ(cs.flush(), "");
    }
}

TEST(DisplayCharset, IncompletePairIsHeldUntilTheNextByte) {
    emu::DisplayCharset cs;
    ASSERT_TRUE(cs.open("GB2312", "UTF-8"));
    EXPECT_EQ(cs.put(0xa1), "");
    EXPECT_EQ(Escape(cs.put(0xef)), Escape("\xe2\x98\x85"));
    // A second lead byte is left without its partner. After the flush has given it back, the
    // carriage return must come out alone and not be taken as its second half.
    EXPECT_EQ(cs.put(0xc4), "");
    EXPECT_EQ(Escape(cs.flush()), Escape("\xc4")) << "given up: shown as it is";
    EXPECT_EQ(cs.put('\r'), "\r");
}

TEST(DisplayCharset, WithoutAConversionBytesPassRaw) {
    emu::DisplayCharset cs;
    // A failed open leaves the object usable: put then hands each byte through, just as it does on
    // an object that was not opened at all.
    EXPECT_FALSE(cs.open("GB2312", "NO-SUCH-CHARSET"));
    EXPECT_EQ(Escape(Convert(cs, "\xa1\xef\r\n")), Escape("\xa1\xef\r\n"));
    emu::DisplayCharset unopened;
    EXPECT_EQ(Escape(Convert(unopened, "\xa1\xef")), Escape("\xa1\xef"));
}

}  // namespace
