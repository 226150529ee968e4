// Terminal keys to the monitor's line editor bytes, also when a sequence is split across reads.
#include <gtest/gtest.h>

#include "hostlib/keymap.h"

namespace hostlib {
namespace {

TEST(KeyMap, TerminalFormsBecomeTheEditorsKeys) {
    const struct {
        const char* keys;
        const char* board;
    } kCases[] = {
        {"help\r", "help\r"},
        {"ab\x7f", "ab\x08"},
        {"\x1b[A\x1b[B\x1b[C\x1b[D", "\x1b[A\x1b[B\x1b[C\x1b[D"},
        {"\x1bOA\x1bOB\x1bOC\x1bOD", "\x1b[A\x1b[B\x1b[C\x1b[D"},
        {"\x1b[H\x1b[K", "\x1b[H\x1b[K"},
        {"\x1bOH\x1b[1~\x1b[7~", "\x1b[H\x1b[H\x1b[H"},
        {"\x1bOF\x1b[F\x1b[4~\x1b[8~", "\x1b[K\x1b[K\x1b[K\x1b[K"},
        {"\x1b[3~\x1b[2~\n",
         "\x1b[3~\x1b[2~\n"},  // keys the editor has no use for pass as they are
        {"\x1bO\x1b[", "\x1bO\x1b["},
        {"\x01", "\x01"},
    };
    for (const auto& c : kCases) {
        KeyMap whole;
        std::string all = whole.feed(c.keys);
        all += whole.flush();
        EXPECT_EQ(all, c.board) << c.keys;
        // One byte per read, as a slow terminal delivers them.
        KeyMap bytewise;
        std::string out;
        for (const char* p = c.keys; *p; ++p) out += bytewise.feed(std::string_view(p, 1));
        out += bytewise.flush();
        EXPECT_EQ(out, c.board) << c.keys;
    }
}

TEST(KeyMap, HoldsAPartialSequenceUntilItIsComplete) {
    KeyMap k;
    EXPECT_EQ(k.feed("x\x1b"), "x");
    EXPECT_TRUE(k.holding());
    EXPECT_EQ(k.feed("O"), "");
    EXPECT_EQ(k.feed("D"), "\x1b[D");
    EXPECT_FALSE(k.holding());
    EXPECT_EQ(k.feed("\x1b"), "");
    EXPECT_EQ(k.flush(), "\x1b");  // ESC alone, after a pause: ends a download wait
}

}  // namespace
}  // namespace hostlib
