/*
 * Checks how OutputChecks judges a serial stream against expected and forbidden texts and regexes.
 * A table gives the stream and the verdict it must reach, and each row is fed whole and then byte
 * by byte, so matches that span two pieces are covered. Two further tests cover the finality of a
 * verdict and the refusal of bad patterns.
 */
#include <gtest/gtest.h>

#include "runner/output_checks.h"

namespace emu::runner {
namespace {

using Verdict = OutputChecks::Verdict;

struct CheckCase {
    std::vector<std::string> expect_texts, fail_texts, expect_regexes, fail_regexes;
    std::string stream;
    Verdict verdict;
    // Empty while the verdict is open.
    const char* reason;
};

// Position in the stream decides: "panic" before the prompt fails, but after it the check has
// already passed. In the last row "bad" is reported because it comes first in the stream, although
// "err" is listed first. A regex needs a finished line, so "ok 12" without its line end stays
// open.
const CheckCase kCases[] = {
    {{"KORAX>"}, {}, {}, {}, "boot\r\nKORAX>", Verdict::passed, "found every expected text"},
    {{"KORAX>"}, {}, {}, {}, "boot\r\nKORAX", Verdict::open, ""},
    {{"KORAX>", "ready"},
     {},
     {},
     {},
     "ready\r\nKORAX>",
     Verdict::passed,
     "found every expected text"},
    {{"KORAX>", "ready"}, {}, {}, {}, "KORAX>", Verdict::open, ""},
    {{"KORAX>"}, {"panic"}, {}, {}, "panic\r\nKORAX>", Verdict::failed, "found \"panic\""},
    {{"KORAX>"}, {"panic"}, {}, {}, "KORAX> panic", Verdict::passed, "found every expected text"},
    {{}, {"Abort"}, {}, {}, "ok\r\nData Abort at 0x0", Verdict::failed, "found \"Abort\""},
    {{}, {"Abort"}, {}, {}, "ok\r\n", Verdict::open, ""},
    {{}, {}, {"^ok [0-9]+$"}, {}, "ok 12\r\n", Verdict::passed, "found every expected text"},
    {{}, {}, {"^ok [0-9]+$"}, {}, "ok 12", Verdict::open, ""},
    {{}, {}, {"^ok [0-9]+$"}, {}, "not ok 12\r\n", Verdict::open, ""},
    {{}, {}, {}, {"^FAIL"}, "x\r\nFAIL: crc\r\n", Verdict::failed, "found a line matching /^FAIL/"},
    {{"done"}, {"err", "bad"}, {}, {}, "bad err done", Verdict::failed, "found \"bad\""},
};

TEST(OutputChecks, TheVerdictDependsOnWhereThingsCameNotOnThePieces) {
    for (const CheckCase& c : kCases) {
        SCOPED_TRACE(c.stream);
        // Whole, and byte by byte: the same verdict.
        for (size_t piece : {c.stream.size(), size_t{1}}) {
            // A new object for each piece size, since a verdict left from the first pass would
            // hide the second.
            OutputChecks checks;
            std::string error;
            for (const auto& t : c.expect_texts) ASSERT_TRUE(checks.expect_text(t));
            for (const auto& t : c.fail_texts) ASSERT_TRUE(checks.fail_text(t));
            for (const auto& r : c.expect_regexes) ASSERT_TRUE(checks.expect_regex(r, error));
            for (const auto& r : c.fail_regexes) ASSERT_TRUE(checks.fail_regex(r, error));
            for (size_t at = 0; at < c.stream.size(); at += piece) {
                // substr shortens the last piece to what is left.
                checks.feed(std::string_view(c.stream).substr(at, piece));
            }
            EXPECT_EQ(checks.verdict(), c.verdict) << piece;
            EXPECT_EQ(checks.reason(), c.reason) << piece;
        }
    }
}

TEST(OutputChecks, AVerdictOnceGivenStands) {
    OutputChecks checks;
    ASSERT_TRUE(checks.expect_text("ok"));
    ASSERT_TRUE(checks.fail_text("bad"));
    EXPECT_EQ(checks.feed("ok"), Verdict::passed);
    // The forbidden text comes too late to change the pass.
    EXPECT_EQ(checks.feed("bad"), Verdict::passed);
}

TEST(OutputChecks, ABadRegexOrAnEmptyTextIsRefused) {
    OutputChecks checks;
    std::string error;
    EXPECT_FALSE(checks.expect_regex("(unclosed", error));
    EXPECT_NE(error.find("bad regex '(unclosed'"), std::string::npos);
    // An empty text would be found in any stream, so it could check nothing.
    EXPECT_FALSE(checks.expect_text(""));
}

}  // namespace
}  // namespace emu::runner
