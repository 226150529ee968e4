// The clock's battery across runs: the offset file, how a set clock is noticed, and the
// emulator keeping a date set with `date` and `time` into its next run.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "cli_support.h"
#include "storage/rtc_file.h"
#include "emu_fixture.h"
#include "sim/board.h"

namespace {

// A missing file and an empty one both read as an empty string, since a stream that failed to open
// yields no characters. The tests below use that to check that nothing was saved.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class RtcBatteryTest : public testing::Test {
   protected:
    void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
    korax_system::TempDir dir_;
    // Built from dir_, so it has to be declared after it: members are initialized in the order
    // they are declared.
    const std::string path_ = dir_.file("flash.bin.rtc");
};

TEST_F(RtcBatteryTest, FileHoldsOneOffsetLine) {
    const struct {
        std::string text;
        bool ok;
        int64_t offset;
    } kCases[] = {
        {"korax-emu rtc offset 0\n", true, 0},
        {"korax-emu rtc offset -86400\n", true, -86400},
        {"korax-emu rtc offset 178000000\n", true, 178000000},
        {"korax-emu rtc offset 12", false, 0},
        {"korax-emu rtc offset 12\nmore\n", false, 0},
        {"korax-emu rtc offset x\n", false, 0},
        {"korax-emu rtc offset 6311390400\n", true, 6311390400},  // 200 years either way
        {"korax-emu rtc offset -6311390400\n", true, -6311390400},
        {"korax-emu rtc offset 6311390401\n", false, 0},
        {"korax-emu rtc offset -6311390401\n", false, 0},
        {"korax-emu rtc offset 9223372036854775000\n", false, 0},
        {"korax-emu rtc offset -9223372036854775808\n", false, 0},
        {"korax-emu rtc offset 99999999999999999999\n", false, 0},
        {"", false, 0},
        {std::string("\xff\xff\xff\xff", 4), false, 0},
    };
    for (const auto& c : kCases) {
        WriteText(path_, c.text);
        emu::RtcBattery battery;
        std::string error;
        EXPECT_EQ(battery.open(
                      path_, true, [] { return int64_t{0}; }, error),
                  c.ok)
            << c.text;
        if (c.ok) {
            EXPECT_EQ(battery.offset(), c.offset) << c.text;
            // Format has to give back the very bytes that were read, newline included, so that
            // reading and writing agree.
            EXPECT_EQ(emu::RtcBattery::Format(c.offset), c.text);
        } else {
            EXPECT_NE(error.find("is not a clock offset file"), std::string::npos) << error;
            EXPECT_EQ(ReadText(path_), c.text) << "left as it was";
        }
    }
    std::remove(path_.c_str());
    emu::RtcBattery none;
    std::string error;
    // No file at all is a valid start with offset 0, while the empty file in the table above is an
    // error.
    EXPECT_TRUE(none.open(
        path_, true, [] { return int64_t{0}; }, error))
        << "none saved yet";
    EXPECT_EQ(none.offset(), 0);
}

TEST_F(RtcBatteryTest, StartIsTheBaseMovedByTheOffset) {
    const sim::RtcTime base{2004, 11, 13, 6, 9, 44, 53};
    // Fields run year, month, day, weekday, hour, minute, second. The negative time of day goes
    // back 9:44:54, one second more than has passed since midnight, so it lands on 23:59:59 the
    // day before. 48 days after 13 November is 31 December, and the weekday moves on by 48 mod 7 =
    // 6, from 6 to 5. The last product needs its ll: 3162240000 does not fit a 32-bit int.
    const struct {
        int64_t offset;
        sim::RtcTime start;
    } kCases[] = {
        {0, base},
        {7, {2004, 11, 13, 6, 9, 45, 0}},
        {-(9 * 3600 + 44 * 60 + 54), {2004, 11, 12, 5, 23, 59, 59}},
        {(31 + 17) * 86400, {2004, 12, 31, 5, 9, 44, 53}},
        {(31 + 18) * 86400, {2005, 1, 1, 6, 9, 44, 53}},
        {-6 * 366 * 86400, base},  // before 2000: the clock cannot hold it
        {100ll * 366 * 86400, base},
    };
    for (const auto& c : kCases) {
        WriteText(path_, emu::RtcBattery::Format(c.offset));
        emu::RtcBattery battery;
        std::string error;
        // This holds for the two offsets the clock cannot show as well: they are inside the range
        // the file allows, and it is start that falls back to the base.
        ASSERT_TRUE(battery.open(
            path_, true, [] { return int64_t{0}; }, error))
            << error;
        EXPECT_EQ(battery.start(base), c.start) << c.offset;
    }
}

// The clock running on its own is never taken for a set clock; a jump is, and its offset from
// the base is saved (not with save off).
TEST_F(RtcBatteryTest, ASetClockIsNoticedAndSaved) {
    sim::Board board;
    sim::Rtc& rtc = board.rtc();
    sim::Clock& clock = board.clock();
    const sim::RtcTime base{2004, 11, 13, 6, 9, 44, 53};
    rtc.set_time(base);
    const int64_t base_s = emu::RtcSeconds(base);
    for (const bool save : {true, false}) {
        // The first pass leaves a saved offset, which the second would otherwise load and then
        // find in the file although it saves nothing.
        std::remove(path_.c_str());
        emu::RtcBattery battery;
        std::string error;
        // The base runs with guest time, as a fixed -rtc base does.
        ASSERT_TRUE(battery.open(
            path_, save,
            [&] { return base_s + static_cast<int64_t>(clock.now_ps() / sim::kPsPerSecond); },
            error));
        // Puts the clock on the base as it stands at this guest time. In the second pass it still
        // holds the 2010 date, which would not agree with the base in the loop below.
        rtc.set_time(emu::RtcFromSeconds(base_s + clock.now_ps() / sim::kPsPerSecond));
        for (int i = 0; i < 300; ++i) {  // 30 s in steps of 100 ms and a little
            // The extra 7 us make the samples slide against the full seconds, by 2.1 ms over the
            // loop, instead of hitting the same ten points of each second.
            clock.advance_to_ps(clock.now_ps() + 100 * sim::kPsPerMs + 7 * sim::kPsPerUs);
            ASSERT_TRUE(battery.watch(rtc, clock.now_ps(), error)) << error;
        }
        EXPECT_EQ(battery.offset(), 0);
        EXPECT_EQ(ReadText(path_), "") << "nothing set, nothing saved";
        const sim::RtcTime set{2010, 5, 20, 4, 8, 30, 0};
        rtc.set_time(set);
        // Taken before guest time moves on. From the base to the set time are 2014 days less
        // 1:14:53, or 174005107 s; with 30 s of guest time gone, the offset is 174005077.
        const int64_t expected = emu::RtcSeconds(set) - base_s - clock.now_ps() / sim::kPsPerSecond;
        clock.advance_to_ps(clock.now_ps() + 100 * sim::kPsPerMs);
        ASSERT_TRUE(battery.watch(rtc, clock.now_ps(), error)) << error;
        EXPECT_EQ(battery.offset(), expected);
        EXPECT_EQ(ReadText(path_), save ? emu::RtcBattery::Format(expected) : "");
    }
}

// The emulator: `date` and `time` set the board's clock; the next run (same base) shows that
// date; with snapshot=on nothing is kept.
TEST_F(RtcBatteryTest, TheEmulatorKeepsTheDateTheBoardSet) {
    if (!korax_system::MissingImages().empty())
        GTEST_SKIP() << korax_system::MissingImages();
    const std::string flash = dir_.file("flash.bin");
    // One whole run of the emulator: boot to the prompt, type the lines, wait for `until`, shut
    // down. It returns what the last line brought, since each line replaces the text shown before
    // it.
    auto run = [&](const std::vector<std::string>& extra, const std::vector<std::string>& lines,
                   const std::string& until) {
        const uint16_t port = korax_system::FreePort();
        std::vector<std::string> args = {KORAX_EMU_EXE,
                                         "-bios",
                                         KORAX_BIOS_BIN,
                                         "-serial",
                                         "tcp:127.0.0.1:" + std::to_string(port),
                                         "-nic",
                                         "none",
                                         "--no-board-log",
                                         "--fast",
                                         "-rtc",
                                         "base=2004-11-13T09:44:53"};
        args.insert(args.end(), extra.begin(), extra.end());
        const pid_t pid = korax_system::Spawn(args);
        korax_system::Reaper reaper{pid};
        const int fd = korax_system::Connect(port);
        EXPECT_GE(fd, 0);
        std::string shown = korax_system::ReadUntil(fd, "\\>");
        for (const std::string& line : lines) {
            shown = korax_system::TypeEchoed(fd, line);
            shown += korax_system::ReadUntil(fd, "\\>");
        }
        // The prompt can show up before the awaited text. Reading on is right only while that text
        // is absent; once it has been read, this would wait for a second copy.
        if (shown.find(until) == std::string::npos)
            shown += korax_system::ReadUntil(fd, until);
        close(fd);
        EXPECT_EQ(korax_system::Finish(pid), 0);
        reaper.pid = 0;
        return shown;
    };
    const std::string set =
        run({"-pflash", flash}, {"date 2010-05-20\r", "time 08:30:00\r"}, "Set time 8:30:0");
    ASSERT_NE(set.find("Set time 8:30:0"), std::string::npos) << set;
    int64_t offset = 0;
    ASSERT_TRUE(emu::RtcBattery::Parse(ReadText(flash + ".rtc"), offset))
        << ReadText(flash + ".rtc");
    // The set time less the base and the guest time the run took up to then.
    const int64_t set_from_base =
        emu::RtcSeconds({2010, 5, 20, 4, 8, 30, 0}) - emu::RtcSeconds({2004, 11, 13, 6, 9, 44, 53});
    // Guest time spent before the setting makes the offset smaller, not larger. The bounds are
    // 174005107 at the top and an hour less, 174001507, below, which leaves room for booting and
    // typing.
    EXPECT_LE(offset, set_from_base);
    EXPECT_GT(offset, set_from_base - 3600);
    const std::string again = run({"-pflash", flash}, {"date\r"}, "\r\n\\>");
    EXPECT_NE(again.find("Current date is 2010-5-20"), std::string::npos) << again;
    // A snapshot run starts from it and keeps nothing of its own.
    const std::string kept = ReadText(flash + ".rtc");
    // `date` prints the current date before it sets the new one, so this output shows the date
    // taken over and, by waiting for the second text, that a change was really made.
    const std::string snap = run({"-drive", "if=pflash,file=" + flash + ",snapshot=on"},
                                 {"date 2011-01-02\r"}, "Set date 2011");
    EXPECT_NE(snap.find("Current date is 2010-5-20"), std::string::npos) << snap;
    EXPECT_EQ(ReadText(flash + ".rtc"), kept);
}

}  // namespace
