/*
 * Feeds bytes to a SerialWatch in pieces and checks which searches succeed and how far each
 * success moves the consumed mark. Text may match in an unfinished line, while a regex waits for
 * the line's end. The last test covers the escaping and shortening of output for messages.
 */
#include <gtest/gtest.h>

#include "runner/serial_watch.h"

namespace emu::runner {
namespace {

TEST(SerialWatch, TextIsFoundAcrossAnySplitOfTheStream) {
    const std::string stream = "boot\r\nKORAX> ";
    // Tries each pair of cuts, equal ones and the ends included, so empty pieces are covered too.
    for (size_t cut1 = 0; cut1 <= stream.size(); ++cut1) {
        for (size_t cut2 = cut1; cut2 <= stream.size(); ++cut2) {
            SerialWatch watch;
            const std::string text = "KORAX>";
            bool found = false;
            for (auto piece :
                 {stream.substr(0, cut1), stream.substr(cut1, cut2 - cut1), stream.substr(cut2)}) {
                watch.append(piece);
                found = found || watch.take_text(text);
            }
            EXPECT_TRUE(found) << cut1 << " " << cut2;
            // The mark stops right after the match: 12 of the 13 bytes, leaving the space.
            EXPECT_EQ(watch.consumed(), stream.size() - 1);
        }
    }
}

TEST(SerialWatch, RegexesMatchWholeLinesOnlyOncePerLine) {
    SerialWatch watch;
    std::regex ok("^ok [0-9]+$");
    watch.append("ok 1");
    EXPECT_FALSE(watch.take_line(ok));  // not a line yet
    watch.append("2\r\nnot ok 3\r\nok 4\n");
    EXPECT_TRUE(watch.take_line(ok));
    EXPECT_EQ(watch.consumed(), 7u);   // "ok 12\r\n"
    EXPECT_TRUE(watch.take_line(ok));  // skips "not ok 3"
    EXPECT_EQ(watch.consumed(), watch.sent().size());
    EXPECT_FALSE(watch.take_line(ok));
}

TEST(SerialWatch, ASearchRuledOutOnceIsNotBlindToLaterBytes) {
    SerialWatch watch;
    std::regex second("second");
    std::regex first("first");
    watch.append("first\nx\n");
    // A failed search consumes nothing, so "first" can still be found below.
    EXPECT_FALSE(watch.take_line(second));
    EXPECT_TRUE(watch.take_line(first));  // another search starts over from the consumed part
    watch.append("second\n");
    EXPECT_TRUE(watch.take_line(second));
}

struct EscapeCase {
    // A std::string because one case holds a zero byte, which would end a C string early.
    std::string bytes;
    const char* escaped;
};

TEST(SerialWatch, ExcerptsShowEveryByteReadably) {
    const EscapeCase cases[] = {
        {"KORAX>", "KORAX>"},
        {"a\r\nb\t", "a\\r\\nb\\t"},
        {std::string("\x00\x1b[K\x7f\xff", 6), "\\x00\\x1b[K\\x7f\\xff"},
        {"c:\\dir", "c:\\\\dir"},
        {"say \"hi\"", "say \\\"hi\\\""},
    };
    for (const EscapeCase& c : cases) {
        EXPECT_EQ(Escape(c.bytes), c.escaped);
    }
    // The limit counts the kept tail, not the dots.
    EXPECT_EQ(Excerpt("0123456789", 4), "...6789");
    EXPECT_EQ(Excerpt("0123", 4), "0123");
}

}  // namespace
}  // namespace emu::runner
