// The flash driver's waits at every clock setmclk takes: an erase or program that the chip
// finishes in its normal time reports ok, and a chip that gives up or hangs fails without a
// later command writing the status words it answered as if they were data.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "44b.h"
#include "44blib.h"
#include "flash.h"
#include "host_board.h"
#include "main.h"
#include "shell.h"

namespace {

using korax_test::Escape;
using korax_test::HostBoard;

constexpr uint32_t kSector = 0x1fd000;
constexpr uint32_t kRecord = 0x1fdf00;
constexpr uint32_t kStartupNcachbe0 = 0xc0002000;

char kCmdName[] = "senv";
char* kArgv[] = {kCmdName, nullptr};

const std::string kSaved = "Erase sector 0x1fd000\tok\r\nprogram ok\r\n";
const std::string kFailed = "Erase sector 0x1fd000\tfailed\r\nprogram failed\r\n";

struct Pll {
    const char* name;
    int m, p, s;
    int hz;
};

// The slowest and fastest clocks setmclk takes, the default, and the clock the failure was
// first seen at.
const Pll kClocks[] = {
    {"lowest", 0, PLL_PDIV_MAX, PLL_SDIV_MAX, 123076},
    {"default", 56, 2, 1, 64000000},
    {"at260MHz", 57, 0, 0, 260000000},
    {"highest", PLL_MDIV_MAX, 0, 0, 1052000000},
};

class FlashAtClock : public ::testing::TestWithParam<Pll> {
   protected:
    void SetUp() override {
        hb_.board().write(rNCACHBE0, 4, kStartupNcachbe0);
        // A sector whose monitor bytes must survive every rewrite.
        uint8_t* flash = hb_.board().flash().data();
        for (uint32_t i = 0; i < SECTOR_SIZE; ++i)
            flash[kSector + i] = static_cast<uint8_t>(i * 7 + 3);
        expected_.assign(flash + kSector, flash + kSector + SECTOR_SIZE);
        IP_ADDRESS = 0x0a010203;
        GATE_ADDRESS = 0x0a0102fe;
        MASK_ADDRESS = 0xffff0000;
        SERIAL_BAUD = 115200;
        const Pll pll = GetParam();
        ASSERT_TRUE(hb_.Run([&] { ChangePllValue(pll.m, pll.p, pll.s); }));
        ASSERT_EQ(MCLK, pll.hz);
        ASSERT_EQ(hb_.board().clock().hz(), static_cast<uint64_t>(pll.hz));
        MCLK_M = static_cast<U8>(pll.m);
        MCLK_P = static_cast<U8>(pll.p);
        MCLK_S = static_cast<U8>(pll.s);
        const uint32_t record[7] = {IP_ADDRESS, GATE_ADDRESS, MASK_ADDRESS, SERIAL_BAUD,
                                    MCLK_M,     MCLK_P,       MCLK_S};
        for (int w = 0; w < 7; ++w)
            for (int b = 0; b < 4; ++b)
                expected_[kRecord - kSector + 4 * w + b] =
                    static_cast<uint8_t>(record[w] >> (8 * b));
        // Every word the chip is asked to program must be the word the sector should hold.
        hb_.board().flash().set_operation_listener([this](const sim::FlashOperation& op) {
            if (op.kind != sim::FlashOperation::Kind::kProgram)
                return;
            const uint32_t at = op.first - kSector;
            if (op.first < kSector || at + 1 >= SECTOR_SIZE) {
                ++wrong_words_;
                return;
            }
            const uint16_t want = static_cast<uint16_t>(expected_[at] | expected_[at + 1] << 8);
            if (op.value != want)
                ++wrong_words_;
        });
    }

    std::string Senv() {
        EXPECT_TRUE(hb_.Run([] { EXPECT_EQ(SaveEnv(1, kArgv), 0); })) << hb_.halt_reason();
        return Escape(hb_.TakeOutput());
    }

    bool SectorAsExpected() {
        return std::memcmp(hb_.board().flash().data() + kSector, expected_.data(), SECTOR_SIZE) ==
               0;
    }

    HostBoard hb_;
    std::vector<uint8_t> expected_;
    int wrong_words_ = 0;
};

TEST_P(FlashAtClock, SenvErasesAndProgramsInTheChipsOwnTime) {
    EXPECT_EQ(Senv(), Escape(kSaved));
    EXPECT_TRUE(SectorAsExpected());
    EXPECT_EQ(wrong_words_, 0);
    EXPECT_TRUE(hb_.board().flash().in_read_mode());
}

// The chip gives up on the sector and keeps answering status words until it is told to leave
// them. Once the sector is good again, the next senv must read the real sector, not the
// status words.
TEST_P(FlashAtClock, ChipThatGaveUpFailsAndTheNextSenvWritesTheRealSector) {
    hb_.board().flash().set_bad_sector(kSector, true);
    EXPECT_EQ(Senv(), Escape(kFailed));
    hb_.board().flash().clear_faults();
    EXPECT_EQ(Senv(), Escape(kSaved));
    EXPECT_TRUE(SectorAsExpected());
    EXPECT_EQ(wrong_words_, 0);
    EXPECT_TRUE(hb_.board().flash().in_read_mode());
}

// A chip that never finishes: every later senv fails and asks the chip to program nothing.
TEST_P(FlashAtClock, HungChipFailsEverySenvAndProgramsNothing) {
    int programs = 0;
    hb_.board().flash().set_operation_listener([&](const sim::FlashOperation& op) {
        programs += op.kind == sim::FlashOperation::Kind::kProgram;
    });
    hb_.board().flash().hang_next_operation();
    EXPECT_EQ(Senv(), Escape(kFailed));
    EXPECT_EQ(Senv(), Escape(kFailed));
    EXPECT_EQ(programs, 0);
    EXPECT_TRUE(hb_.board().flash().operation_running());
}

INSTANTIATE_TEST_SUITE_P(Clocks, FlashAtClock, ::testing::ValuesIn(kClocks),
                         [](const ::testing::TestParamInfo<Pll>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
