// The word splitter, the command lookup and the "help" listing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "44blib.h"
#include "host_board.h"
#include "shell.h"

namespace {

using korax_test::Escape;
using korax_test::HostBoard;

// The command words as "help" lists them, in its order.
std::vector<std::string> ListedWords() {
    std::vector<std::string> words;
    const std::string listing = korax_test::HelpListing();
    // Each step moves `at` just past the next newline, so a final newline brings it to
    // listing.size() and ends the loop. The listing must end that way: find() would otherwise
    // return npos, and npos + 1 wraps to 0, starting the loop over. The tab after each word gives
    // its length.
    for (size_t at = 0; at < listing.size(); at = listing.find('\n', at) + 1)
        words.push_back(listing.substr(at, listing.find('\t', at) - at));
    return words;
}

TEST(CommandTable, LookupByPrefixOfTheWord) {
    struct Case {
        const char* word;
        int row;
    };
    // A row matches when its whole word begins the typed one, case included: "helpme" starts with
    // "help" and gives row 0, while "he" is too short for any row and gives -1. A leading blank
    // also fails, since the lookup itself skips nothing.
    const Case cases[] = {
        {"help", 0},   {"helpme", 0},   {"?", 1},       {"?x", 1},       {"he", -1},
        {"HELP", -1},  {"Help", -1},    {"md", 21},     {"mdx", 21},     {"m", -1},
        {"prog", 14},  {"progx", 14},   {"comrun", 12}, {"comload", 9},  {"run", 11},
        {"com", -1},   {"load", 10},    {"netrun", 13}, {"appprog", 15}, {"lenv", 23},
        {"senv", 22},  {"biosprg", 20}, {"backup", 19}, {"boot", 18},    {"move", 17},
        {"copy", 16},  {"ipcfg", 8},    {"setbaud", 7}, {"setmclk", 6},  {"setweek", 4},
        {"clock", 5},  {"time", 3},     {"date", 2},    {"", -1},        {"x", -1},
        {" help", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(GetCmdMatche(c.word), c.row) << "\"" << c.word << "\"";
    // Every word "help" lists finds its own row: no word is the beginning of an earlier one.
    const std::vector<std::string> words = ListedWords();
    // Pins the table size, so that adding or removing a row fails here as well as in the row
    // numbers above.
    ASSERT_EQ(words.size(), 24u);
    for (size_t n = 0; n < words.size(); ++n)
        EXPECT_EQ(GetCmdMatche(words[n].c_str()), static_cast<int>(n)) << words[n];
}

struct SplitCase {
    const char* line;
    std::vector<std::string> words;
};

TEST(Parser, SplitsAtBlanksAndTabsInPlace) {
    const SplitCase cases[] = {
        {"", {}},
        {"   ", {}},
        {" \t \t", {}},
        {"md", {"md"}},
        {"  md", {"md"}},
        {"md  ", {"md"}},
        {"progx 0 c008000 100", {"progx", "0", "c008000", "100"}},
        {"\tdate\t2004-11-13  x", {"date", "2004-11-13", "x"}},
        {"a\t\t b", {"a", "b"}},
        {"\"a b\" c\\ d", {"\"a", "b\"", "c\\", "d"}},  // no quoting, no escapes
    };
    for (const SplitCase& c : cases) {
        // The splitter works inside the buffer it is given, so each case gets a fresh writable
        // copy of the literal.
        char line[MAX_CMD_LEN];
        std::strcpy(line, c.line);
        // One slot more than the word limit, so that argv[argc] can be read below even for a full
        // list. The filler 0x1 is only compared, never dereferenced; finding it still there shows
        // that ParseArgs writes no end marker.
        char* argv[MAX_ARGS + 1];
        for (char*& p : argv) p = reinterpret_cast<char*>(0x1);
        // A blank line must set the count to 0, which a starting value of 0 could not show.
        int argc = -1;
        ParseArgs(line, &argc, argv);
        // Stops the test on a wrong count, because the loop below would index past c.words or read
        // through a filler pointer.
        ASSERT_EQ(argc, static_cast<int>(c.words.size())) << Escape(c.line);
        for (int n = 0; n < argc; ++n) {
            EXPECT_GE(argv[n], line) << "word " << n << " lies outside the line";
            EXPECT_LT(argv[n], line + sizeof line) << "word " << n << " lies outside the line";
            EXPECT_EQ(std::string(argv[n]), c.words[n]) << Escape(c.line) << " word " << n;
        }
        EXPECT_EQ(argv[argc], reinterpret_cast<char*>(0x1)) << Escape(c.line);
    }
}

TEST(Parser, WordsBeyondTheSixteenthAreIgnoredAndNothingIsWrittenPastTheList) {
    // 32 one-letter words: the longest word list a 63-character line can hold.
    std::string text;
    // Letter and blank pairs put word n at offset 2 * n, so the seventeenth word, "q", starts at
    // offset 32, where the last check of this test looks. Dropping the final blank leaves 32
    // letters and 31 blanks, 63 characters.
    for (int n = 0; n < 32; ++n) text += std::string(1, static_cast<char>('a' + n % 26)) + " ";
    text.pop_back();
    ASSERT_EQ(text.size(), 63u);
    char line[MAX_CMD_LEN];
    std::strcpy(line, text.c_str());
    // The guard directly follows the list in memory, so a seventeenth pointer would land in
    // guard[0] and change its pattern.
    struct {
        char* argv[MAX_ARGS];
        char* guard[4];
    } words;
    for (char*& p : words.guard) p = reinterpret_cast<char*>(0x5a5a);
    int argc = 0;
    ParseArgs(line, &argc, words.argv);
    EXPECT_EQ(argc, MAX_ARGS);
    EXPECT_EQ(MAX_ARGS, 16);
    for (int n = 0; n < MAX_ARGS; ++n)
        EXPECT_EQ(std::string(words.argv[n]), std::string(1, static_cast<char>('a' + n))) << n;
    for (char* p : words.guard) EXPECT_EQ(p, reinterpret_cast<char*>(0x5a5a));
    // The ignored rest of the line is left as it was.
    EXPECT_STREQ(line + 32, "q r s t u v w x y z a b c d e f");
}

// A small table with handlers that record how they were called.
struct Call {
    int row;
    std::vector<std::string> argv;
    // True when every slot from argc up to and including argv[MAX_ARGS] is null.
    bool null_after_argc;
};
// Handlers are plain function pointers without a context argument, so they record into a global;
// the dispatch test clears it before each case.
std::vector<Call> g_calls;

// The template argument gives each row its own function with the handler signature, so a record
// tells which row was called.
template <int ROW>
int Record(int argc, char* argv[]) {
    Call call{ROW, {}, true};
    // Copies the text, because the pointers lead into a line buffer that is gone when the record
    // outlives its case.
    for (int n = 0; n < argc; ++n) call.argv.push_back(argv[n]);
    // Reads up to argv[MAX_ARGS], so the caller must pass a list of MAX_ARGS + 1 slots.
    for (int n = argc; n <= MAX_ARGS; ++n)
        if (argv[n])
            call.null_after_argc = false;
    g_calls.push_back(call);
    return 77;  // ignored by the dispatcher
}

// Each row covers one dispatch rule: "go" hides the longer "gox", a null handler still counts as a
// match, a null help text does not prevent the call, and a null word ends the table before
// "after".
const CMD_STRUC kFixture[] = {
    {"go", "start", Record<0>},       {"gox", "never reached: go comes first", Record<1>},
    {"nop", "does nothing", nullptr}, {"set", nullptr, Record<3>},
    {nullptr, nullptr, nullptr},      {"after", "behind the end row", Record<5>},
};

TEST(Parser, DispatchCallsTheFirstMatchingRowWithTheWords) {
    struct Case {
        const char* line;
        int result;
        int row;  // -1: no call
        std::vector<std::string> argv;
    };
    // The handler sees the word as typed: "gox" runs row 0 with argv[0] "gox". The long "set" line
    // has 20 words, of which the first 16 arrive, ending at "f". Result 0 also covers blank lines
    // and a row without a handler; -1 means no row matched.
    const Case cases[] = {
        {"go", 0, 0, {"go"}},
        {"  gox 1\t2 ", 0, 0, {"gox", "1", "2"}},
        {"set a b c d e", 0, 3, {"set", "a", "b", "c", "d", "e"}},
        {"set 1 2 3 4 5 6 7 8 9 a b c d e f g h i j",
         0,
         3,
         {"set", "1", "2", "3", "4", "5", "6", "7", "8", "9", "a", "b", "c", "d", "e", "f"}},
        {"nop 1", 0, -1, {}},
        {"after", -1, -1, {}},
        {"Go", -1, -1, {}},
        {"", 0, -1, {}},
        {" \t ", 0, -1, {}},
    };
    for (const Case& c : cases) {
        g_calls.clear();
        char line[MAX_CMD_LEN];
        std::strcpy(line, c.line);
        EXPECT_EQ(ParseCmdIn(kFixture, line), c.result) << Escape(c.line);
        if (c.row < 0) {
            EXPECT_TRUE(g_calls.empty()) << Escape(c.line);
            continue;
        }
        // Exactly one call must exist before g_calls[0] is read.
        ASSERT_EQ(g_calls.size(), 1u) << Escape(c.line);
        EXPECT_EQ(g_calls[0].row, c.row) << Escape(c.line);
        EXPECT_EQ(g_calls[0].argv, c.argv) << Escape(c.line);
        EXPECT_TRUE(g_calls[0].null_after_argc) << Escape(c.line);
    }
}

TEST(Parser, HelpListsEveryRowExactly) {
    const char* lines[] = {"help", "?", "helpme", "help date time", "  ?\t-x"};
    for (const char* text : lines) {
        HostBoard hb;
        // Neither 0 nor -1, so a run that ends before ParseCmd returns cannot pass for a valid
        // result.
        int result = 99;
        hb.Run([&] {
            Uart_Init(0, 115200);
            char line[MAX_CMD_LEN];
            std::strcpy(line, text);
            result = ParseCmd(line, static_cast<int>(std::strlen(line)));
        });
        EXPECT_EQ(result, 0) << text;
        EXPECT_EQ(Escape(hb.TakeOutput()), Escape(korax_test::HelpListing())) << text;
    }
}

TEST(Parser, UnknownWordsAndBlankLinesPrintNothing) {
    const struct {
        const char* line;
        // An unknown word shows only in the result, -1; a line without words counts as handled, 0.
        int result;
    } cases[] = {{"HELP", -1}, {"Help", -1}, {"he", -1}, {"", 0}, {"  \t  ", 0}, {"xyz 1 2", -1}};
    for (const auto& c : cases) {
        HostBoard hb;
        int result = 99;
        hb.Run([&] {
            Uart_Init(0, 115200);
            char line[MAX_CMD_LEN];
            std::strcpy(line, c.line);
            result = ParseCmd(line, static_cast<int>(std::strlen(line)));
        });
        EXPECT_EQ(result, c.result) << Escape(c.line);
        EXPECT_EQ(hb.TakeOutput(), "") << Escape(c.line);
    }
}

}  // namespace
