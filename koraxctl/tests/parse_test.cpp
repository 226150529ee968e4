// The readers of the monitor's console texts, over tables of what the monitor prints.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "parse.h"

namespace koraxctl {
namespace {

// An md answer as the monitor prints it: 22 rows from `addr`, word i = first + i * step.
std::string MdText(uint32_t addr, uint32_t first, uint32_t step) {
    // A row has 12 characters of address, 4 words of 9 and CR LF, 50 in all; the refusal cases
    // below cut and extend the text by that length.
    std::string text;
    char buf[32];
    for (int r = 0; r < 22; ++r) {
        std::snprintf(buf, sizeof buf, "0x%8.8x: ", addr + r * 16);
        text += buf;
        for (int w = 0; w < 4; ++w) {
            std::snprintf(buf, sizeof buf, "%8.8x ", first + (r * 4 + w) * step);
            text += buf;
        }
        text += "\r\n";
    }
    return text;
}

TEST(ParseDump, WordsBecomeLittleEndianBytes) {
    std::vector<uint8_t> bytes;
    std::string why;
    // With this start and step the first words are 0x03020100 and 0x07060504, so the first 256
    // bytes equal their index and a swapped byte order shows at once. From word 64 on, carries run
    // between the bytes: that word is 0x04030200, and the loop below gets it from the same 32-bit
    // sum.
    ASSERT_TRUE(ParseDump(MdText(0x0c008000, 0x03020100, 0x04040404), 0x0c008000, bytes, why))
        << why;
    ASSERT_EQ(bytes.size(), 352u);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint32_t word = 0x03020100 + static_cast<uint32_t>(i / 4) * 0x04040404;
        ASSERT_EQ(bytes[i], (word >> (8 * (i % 4))) & 0xff) << i;
    }
}

TEST(ParseDump, RefusesTextThatIsNotOneWholeDump) {
    const std::string good = MdText(0x100, 0, 1);
    std::string bad_word = good;
    bad_word[20] = 'g';
    std::string upper = good;
    // Index 14 is the third digit of the first word, which starts after the 12 characters of the
    // address.
    upper[14] = 'A';
    // Cutting 50 characters drops a row and cutting 2 drops the last CR LF; both are refused for
    // the row count, as is a surplus row. A good dump of 0x100 asked for at 0x200 is refused with
    // both addresses in the message.
    const struct {
        const char* name;
        std::string text;
        uint32_t addr;
        const char* why;
    } kCases[] = {
        {"empty", "", 0x100, "22 rows"},
        {"one row short", good.substr(0, good.size() - 50), 0x100, "22 rows"},
        {"no final line end", good.substr(0, good.size() - 2), 0x100, "22 rows"},
        {"a row too many", good + good.substr(0, 50), 0x100, "22 rows"},
        {"another address", good, 0x200, "shows address 0x00000100 instead of 0x00000200"},
        {"bad digit", bad_word, 0x100, "bad word"},
        {"LF only",
         [&] {
             // Erasing one character at the position of CR LF takes the CR and leaves the LF.
             std::string t = good;
             for (size_t at; (at = t.find("\r\n")) != std::string::npos;) t.erase(at, 1);
             return t;
         }(),
         0x100, "22 rows"},
    };
    for (const auto& c : kCases) {
        std::vector<uint8_t> bytes;
        std::string why;
        EXPECT_FALSE(ParseDump(c.text, c.addr, bytes, why)) << c.name;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
    }
    // Upper-case digits are still hexadecimal.
    std::vector<uint8_t> bytes;
    std::string why;
    EXPECT_TRUE(ParseDump(upper, 0x100, bytes, why)) << why;
}

TEST(ParseBanner, FactsOfAStart) {
    const std::string start =
        "\r\n\r\n**********************************************************************\r\n"
        "\t\xa1\xef\xa1\xef\xa1\xef"
        "KORAX Board Works  http://www.korax-board.example\r\n"
        "\t        \xcf\xb5\xcd\xb3\xd6\xf7\xc6\xb5: 64000000Hz\r\n"
        "\t        MPU:   SAMSUNG  S3C44B0X\r\n"
        "**********************************************************************\r\n"
        "The Flash is SST39VF/LF160!\r\nFlash ID is : 278200bf\r\n"
        "IP  address : 192.168.16.8\r\nBuild  date : Dec  4 2026-09:35:54\r\n\\>";
    const BannerFacts f = ParseBanner(start);
    EXPECT_EQ(f.flash_chip, "SST39VF/LF160");
    EXPECT_EQ(f.flash_id, 0x278200bfu);
    EXPECT_EQ(f.ip, 0xc0a81008u);
    EXPECT_EQ(f.build_date, "Dec  4 2026");
    EXPECT_EQ(f.build_time, "09:35:54");
    EXPECT_EQ(f.banner_clock_hz, 64000000u);
}

TEST(ParseBanner, PartialAndForeignText) {
    // Facts are found independently: the last row has lost the start of its address line and still
    // gives the build date. An address with a 300 in it, a build line with a blank for the dash
    // and an ID without digits leave their fields unset.
    const struct {
        const char* text;
        bool chip, id, ip, build;
    } kCases[] = {
        {"", false, false, false, false},
        {"\\>", false, false, false, false},
        {"Unknow Flash Type!\r\nFlash ID is : 12345678\r\n", true, true, false, false},
        {"IP  address : 192.168.16.300\r\n", false, false, false, false},
        {"Build  date : Dec 24 2026 09:35:54\r\n", false, false, false, false},
        {"Flash ID is : xyz\r\n", false, false, false, false},
        {"P  address : 192.168.16.8\r\nBuild  date : Dec 24 2026-09:35:54\r\n", false, false, false,
         true},
    };
    for (const auto& c : kCases) {
        const BannerFacts f = ParseBanner(c.text);
        EXPECT_EQ(f.flash_chip.has_value(), c.chip) << c.text;
        EXPECT_EQ(f.flash_id.has_value(), c.id) << c.text;
        EXPECT_EQ(f.ip.has_value(), c.ip) << c.text;
        EXPECT_EQ(f.build_date.has_value(), c.build) << c.text;
    }
    EXPECT_EQ(ParseBanner("Unknow Flash Type!\r\n").flash_chip, "unknown");
}

TEST(ParseSectorReports, TheDriversLines) {
    // The fields are addr, erased, have_program and programmed. An erase followed by another erase
    // has no program result, as at 0x3000; a program line with no erase before it gets address
    // 0xffffffff. An unreadable address gives no report.
    const struct {
        const char* text;
        std::vector<SectorReport> want;
    } kCases[] = {
        {"", {}},
        {"Erase sector 0x0\tok\r\nprogram ok\r\nErase sector 0x1fd000\tok\r\nprogram ok\r\n",
         {{0, true, true, true}, {0x1fd000, true, true, true}}},
        {"Erase sector 0x1000\tfailed\r\nprogram failed\r\n", {{0x1000, false, true, false}}},
        {"Erase sector 0x2000\tok\r\nprogram failed\r\n", {{0x2000, true, true, false}}},
        {"Erase sector 0x3000\tok\r\nErase sector 0x4000\tok\r\nprogram ok\r\n",
         {{0x3000, true, false, false}, {0x4000, true, true, true}}},
        {"program ok\r\n", {{0xffffffff, false, true, true}}},
        {"Erase sector 0xzz\tok\r\n", {}},
    };
    for (const auto& c : kCases) {
        const auto got = ParseSectorReports(c.text);
        // Stops here on a different count, as the loop indexes both lists.
        ASSERT_EQ(got.size(), c.want.size()) << c.text;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].addr, c.want[i].addr) << c.text;
            EXPECT_EQ(got[i].erased, c.want[i].erased) << c.text;
            EXPECT_EQ(got[i].have_program, c.want[i].have_program) << c.text;
            EXPECT_EQ(got[i].programmed, c.want[i].programmed) << c.text;
        }
    }
}

TEST(ParseProgQuestion, AddressesAndDecimalSize) {
    // The addresses are hexadecimal and the size decimal: 84 must come out as 84, not as 0x84,
    // which is 132.
    const auto q = ParseProgQuestion(
        "TFTP transfer finished, and receive 54 bytes.\r\n"
        "program flash begin @0x0, from ram data @0xc008000, size = 84Bytes\r\nAre you sure? "
        "[y/n]");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->flash_addr, 0u);
    EXPECT_EQ(q->ram_addr, 0xc008000u);
    EXPECT_EQ(q->size, 84u);
    EXPECT_FALSE(ParseProgQuestion("program flash begin @0x0, from ram data @0xc008000\r\n"));
    EXPECT_FALSE(ParseProgQuestion("Are you sure? [y/n]"));
}

TEST(ParseEnvShow, RecordAndItsProblems) {
    // Three lines carry the same label, so their order tells them apart: address, gateway, mask.
    const auto r = ParseEnvShow(
        "IP address : 192.168.16.77\r\nIP address : 192.168.16.1\r\nIP address : 255.255.255.0\r\n"
        "Serial baud : 115200\r\nClock : 64000000Hz\r\nLoad enviroment value from flash [y/n]");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ip, 0xc0a8104du);
    EXPECT_EQ(r->gateway, 0xc0a81001u);
    EXPECT_EQ(r->mask, 0xffffff00u);
    EXPECT_EQ(r->baud, 115200);
    EXPECT_EQ(r->clock_hz, 64000000);
    EXPECT_EQ(EnvRecordProblem(*r), "");
    EXPECT_FALSE(ParseEnvShow("IP address : 1.2.3.4\r\nSerial baud : 9600\r\nClock : 1Hz\r\n"));

    // The last two numbers of a record are baud and clock. 60000000 passes, so the clock need not
    // be the 64000000 of the text above.
    const struct {
        EnvRecord record;
        const char* problem;
    } kCases[] = {
        {{0xffffffff, 0xffffffff, 0xffffffff, -1, 0}, "erased"},
        {{1, 2, 3, 12345, 64000000}, "baud rate 12345"},
        {{1, 2, 3, 9600, 200000000}, "clock of 200000000"},
        {{1, 2, 3, 9600, 60000000}, ""},
    };
    for (const auto& c : kCases) {
        const std::string p = EnvRecordProblem(c.record);
        // An empty text is found in any string, so the case without a problem needs its own exact
        // comparison.
        if (*c.problem == 0)
            EXPECT_EQ(p, "");
        else
            EXPECT_NE(p.find(c.problem), std::string::npos) << p;
    }
}

TEST(ParseAnswers, SingleLines) {
    EXPECT_EQ(ParseIpLine("IP address : 10.0.0.254\r\n"), 0x0a0000feu);
    EXPECT_FALSE(ParseIpLine("IP address : 10.0.0\r\n"));
    EXPECT_EQ(ParseClockLine("System is running @ 64000000Hz\r\n"), 64000000u);
    EXPECT_FALSE(ParseClockLine("System is running @ Hz\r\n"));
    EXPECT_EQ(ParseHexAfter("Received 0x4000 bytes from serial port.\r\n", "Received 0x"), 0x4000u);
    EXPECT_EQ(
        ParseBoardTime("Current date is 2026-12-24 THURS\r\n", "Current time is 09:05:00\r\n"),
        "2026-12-24 09:05:00");
    // Single-digit months and days are padded, and the weekday is dropped.
    EXPECT_EQ(ParseBoardTime("Current date is 2004-1-5 MON\r\n", "Current time is 23:59:59\r\n"),
              "2004-01-05 23:59:59");
    EXPECT_FALSE(ParseBoardTime("date?", "Current time is 09:05:00\r\n"));
}

TEST(ParseIp, DottedQuads) {
    const struct {
        const char* text;
        std::optional<uint32_t> ip;
        bool monitor_takes;
    } kCases[] = {
        {"192.168.16.8", 0xc0a81008u, true}, {"0.0.0.0", 0u, true},
        {"1.2.3.255", 0x010203ffu, false},   {"1.2.3", std::nullopt, false},
        {"1.2.3.4.5", std::nullopt, false},  {"1921.168.1.8", std::nullopt, false},
        {"1.2.3.256", std::nullopt, false},  {"1..3.4", std::nullopt, false},
        {"a.b.c.d", std::nullopt, false},    {"1.2.3.-4", std::nullopt, false},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(ParseIp(c.text), c.ip) << c.text;
        if (c.ip) {
            EXPECT_EQ(MonitorAcceptsIp(*c.ip), c.monitor_takes) << c.text;
        }
    }
    EXPECT_EQ(FormatIp(0xc0a81008), "192.168.16.8");
}

// An ARM branch holds a signed 24-bit word offset counted from its own address plus 8, so
// 0xea00003e at 0 leads to 8 + 0x3e * 4 = 0x100. From 0x1fdffc the base is 0x1fe004; the offset
// 0xf8083f is -0x7f7c1 words or -0x1fdf04 bytes, which gives 0x100 again. With 0xf80800 it is
// -0x1fe000 bytes, which gives 4.
TEST(FlashMap, EntryBranchOfTheBootChain) {
    // A branch to 0x100 at address 0: the entry branch at 0x1fdffc leads back there.
    EXPECT_EQ(EntryBranch(0xea00003e), 0xeaf8083fu);
    // Not a branch: the application is entered at address 4.
    EXPECT_EQ(EntryBranch(0xe3a00000), 0xeaf80800u);
    // The bytes lie lowest first, so the fourth holds 0xea. 0xeb is a branch with link and doesn't
    // count, and three bytes are too few for a word.
    EXPECT_TRUE(StartsWithBranch({0x00, 0x00, 0x00, 0xea}));
    EXPECT_FALSE(StartsWithBranch({0x00, 0x00, 0x00, 0xeb}));
    EXPECT_FALSE(StartsWithBranch({0x00, 0x00, 0xea}));
}

TEST(Escape, ShowsControlBytes) {
    // The backslash is doubled, which keeps a printed \x01 distinct from a real control byte.
    EXPECT_EQ(Escape("a\r\n\t\\>\x01\xa1"), "a\\r\\n\\t\\\\>\\x01\\xa1");
    // A text over the limit is cut to 3 characters and marked with dots.
    EXPECT_EQ(Escape("abcdef", 3), "abc...");
}

}  // namespace
}  // namespace koraxctl
