// The shell's argument readers (hexadecimal, BCD, counted decimal) and the hexadecimal writer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "shell.h"

namespace {

// Runs the shell's number readers and its hexadecimal writer over tables of texts and expected
// values. Read picks the firmware function for a table row, and Name labels a failure with it. The
// readers report a bad character by returning 0xffffffff, so the tables expect that value for
// errors. The writer's output is fed back through strtoul to show that the two agree.
enum class Reader { Hex, Bcd, Dec };

struct ReaderCase {
    Reader reader;
    const char* text;
    int cnt;  // strtodec only
    uint32_t value;
};

uint32_t Read(const ReaderCase& c) {
    switch (c.reader) {
        case Reader::Hex:
            return strtoul(reinterpret_cast<const U8*>(c.text));
        case Reader::Bcd:
            return strtobcd(c.text);
        case Reader::Dec:
            return strtodec(c.text, c.cnt);
    }
    // Reached for none of the enumerators; it gives the function a return value on every path.
    return 0;
}

const char* Name(Reader r) {
    return r == Reader::Hex ? "strtoul" : r == Reader::Bcd ? "strtobcd" : "strtodec";
}

TEST(Readers, Cases) {
    // An empty text reads as 0, except where strtodec is told to expect a digit. 0xffffffff marks
    // an error, although the valid text ffffffff gives it too. No 0x prefix is taken, since x is
    // not a digit. The characters / and : are the ASCII neighbours of 0 and 9, and \xb1 is the
    // digit 1 with its top bit set. The count given to strtodec must be covered by digits: 123
    // with 2 gives 12, with 4 an error.
    const ReaderCase cases[] = {
        {Reader::Hex, "1F", 0, 0x1f},
        {Reader::Hex, "1f", 0, 0x1f},
        {Reader::Hex, "0x1F", 0, 0xffffffff},
        {Reader::Hex, "0x100", 0, 0xffffffff},
        {Reader::Hex, "1G", 0, 0xffffffff},
        {Reader::Hex, "", 0, 0},
        {Reader::Hex, "0c008000", 0, 0x0c008000},
        {Reader::Hex, "abcdefAB", 0, 0xabcdefab},
        {Reader::Hex, "ffffffff", 0, 0xffffffff},
        {Reader::Hex, "123456789", 0, 0x23456789},  // only the last eight digits stay
        {Reader::Hex, "fg0", 0, 0xffffffff},
        {Reader::Hex, " 10", 0, 0xffffffff},
        {Reader::Hex, "10 ", 0, 0xffffffff},
        {Reader::Hex, "-1", 0, 0xffffffff},
        {Reader::Hex, "\xb1", 0, 0xffffffff},
        {Reader::Bcd, "2004", 0, 0x2004},
        {Reader::Bcd, "20a4", 0, 0xffffffff},
        {Reader::Bcd, "59", 0, 0x59},
        {Reader::Bcd, "", 0, 0},
        {Reader::Bcd, "07", 0, 0x07},
        {Reader::Bcd, "1:", 0, 0xffffffff},
        {Reader::Bcd, "/", 0, 0xffffffff},
        {Reader::Dec, "123", 3, 123},
        {Reader::Dec, "123", 2, 12},
        {Reader::Dec, "123", 4, 0xffffffff},  // the terminator is no digit
        {Reader::Dec, "123", 0, 0},
        {Reader::Dec, "", 0, 0},
        {Reader::Dec, "", 1, 0xffffffff},
        {Reader::Dec, "1a3", 3, 0xffffffff},
        {Reader::Dec, "1a3", 1, 1},
        {Reader::Dec, "056", 3, 56},
        {Reader::Dec, "4294967295", 10, 4294967295u},
        {Reader::Dec, "4294967296", 10, 0},  // modulo 2^32
        {Reader::Dec, "-5", 2, 0xffffffff},
    };
    for (const ReaderCase& c : cases)
        EXPECT_EQ(Read(c), c.value) << Name(c.reader) << "(\"" << c.text << "\", " << c.cnt << ")";
}

TEST(Readers, CountedDecimalReadsNoFurtherThanItsCount) {
    // Three characters and no terminator: the reader must stop at the count.
    char digits[3] = {'9', '8', '7'};
    EXPECT_EQ(strtodec(digits, 3), 987u);
}

TEST(Readers, UltostrWritesEightLowerCaseDigitsAndATerminator) {
    struct Case {
        uint32_t value;
        const char* text;
    };
    const Case cases[] = {
        {0, "00000000"},          {0xffffffff, "ffffffff"}, {0x0c008000, "0c008000"},
        {0xABCDEF01, "abcdef01"}, {0x1, "00000001"},        {0x10000000, "10000000"},
    };
    for (const Case& c : cases) {
        // Nine bytes are expected, eight digits and the terminator; the Z filling shows a missing
        // terminator or a write beyond it.
        U8 out[12];
        std::memset(out, 'Z', sizeof out);
        ultostr(out, c.value);
        // Both strings are built with length 9, so the terminator is compared as well.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 9), std::string(c.text, 9)) << c.text;
        EXPECT_EQ(out[9], 'Z') << "wrote past the terminator for " << c.text;
        // What the writer makes the hexadecimal reader reads back.
        EXPECT_EQ(strtoul(out), c.value) << c.text;
    }
}

}  // namespace
