// Counting passes of waiting loops: which ones can be skipped, and how far. Each understood case
// is checked against its loop's own exit condition: every pass the analysis lets skip stays in
// the loop, and the loop leaves soon after the last one.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "fastforward/counting_pass.h"

namespace {

// ARM encodings.
constexpr uint32_t kLdrR2R6_16 = 0xe5962010;  // ldr r2, [r6, #16]
constexpr uint32_t kTstR2_1 = 0xe3120001;     // tst r2, #1
constexpr uint32_t kBeq = 0x0a000003;         // beq (forward)
constexpr uint32_t kSubsR3_1 = 0xe2533001;    // subs r3, r3, #1
constexpr uint32_t kBne = 0x1afffffa;         // bne (back to the head)
constexpr uint32_t kAddR3_4 = 0xe2833004;     // add r3, r3, #4
constexpr uint32_t kCmpR3_400 = 0xe3530e19;   // cmp r3, #400
constexpr uint32_t kBlt = 0xbafffffa;         // blt (back)
constexpr uint32_t kLdrR0R3 = 0xe5930000;     // ldr r0, [r3]
constexpr uint32_t kSubneR3_1 = 0x12433001;   // subne r3, r3, #1
constexpr uint32_t kCmpR3R4 = 0xe1530004;     // cmp r3, r4
constexpr uint32_t kCmpR3R5 = 0xe1530005;     // cmp r3, r5
constexpr uint32_t kR4 = 40;
constexpr uint32_t kAddR5_1 = 0xe2855001;  // add r5, r5, #1
constexpr uint32_t kAddR3_1 = 0xe2833001;  // add r3, r3, #1
constexpr uint32_t kLdrIpR1 = 0xe591c000;  // ldr ip, [r1]
constexpr uint32_t kLdrIpR2 = 0xe592c000;  // ldr ip, [r2]
constexpr uint32_t kCmpIpR3 = 0xe15c0003;  // cmp ip, r3
constexpr uint32_t kBgt = 0xcafffffb;      // bgt (back)
constexpr uint32_t kDelayLimit = 700;      // ip: the delay loop's limit, loaded each pass

struct Case {
    const char* name;
    std::vector<std::vector<uint32_t>> blocks;  // instruction words, one vector per block
    uint32_t start;                             // r3 at the head of the pass that ran
    int32_t step;                               // r3 per pass
    // Whether a pass entered with r3 == x goes round again (empty: not understood).
    std::function<bool(uint32_t x)> loops;
    uint32_t cpsr = 0x13;
    int32_t r5_step = 0;
};

bool DelayLoops(uint32_t x) {
    return static_cast<int32_t>(kDelayLimit) > static_cast<int32_t>(x + 1);
}

const Case kCases[] = {
    {"PollBudget",
     {{kLdrR2R6_16, kTstR2_1, kBeq}, {kSubsR3_1, kBne}},
     5000,
     -1,
     [](uint32_t x) { return x - 1 != 0; }},
    {"CountUpToALimit",
     {{kAddR3_4, kCmpR3_400, kBlt}},
     12,
     4,
     [](uint32_t x) { return static_cast<int32_t>(x + 4) < 400; }},
    {"APointerBesideTheBudget",
     {{kAddR5_1, kSubsR3_1, kBne}},
     70,
     -1,
     [](uint32_t x) { return x - 1 != 0; },
     0x13,
     1},
    {"DelayAgainstALoadedLimit", {{kAddR3_1, kLdrIpR1, kCmpIpR3, kBgt}}, 3, 1, DelayLoops},
    {"LimitWrittenTwice", {{kAddR3_1, kLdrIpR1, kLdrIpR2, kCmpIpR3, kBgt}}, 3, 1, nullptr},
    {"CounterAsAnAddress", {{kLdrR0R3, kSubsR3_1, kBne}}, 100, -1, nullptr},
    {"ConditionalStep", {{kTstR2_1, kSubneR3_1, kBne}}, 100, -1, nullptr},
    {"ComparedWithAnUnchangedRegister",
     {{kSubsR3_1, kCmpR3R4, kBne}},
     100,
     -1,
     [](uint32_t x) { return x - 1 != kR4; }},
    {"TwoCountersCompared", {{kAddR5_1, kSubsR3_1, kCmpR3R5, kBne}}, 100, -1, nullptr, 0x13, 1},
    {"ThumbCode", {{kSubsR3_1, kBne}}, 100, -1, nullptr, 0x33},
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class CountingPassCase : public ::testing::TestWithParam<Case> {};

TEST_P(CountingPassCase, SkipsOnlyPassesThatStayInTheLoop) {
    const Case& c = GetParam();
    std::map<uint32_t, uint32_t> memory;
    std::vector<emu::Block> blocks;
    uint32_t at = 0x1000;
    for (const auto& words : c.blocks) {
        blocks.push_back({at, static_cast<uint32_t>(4 * words.size())});
        for (uint32_t w : words) {
            memory[at] = w;
            at += 4;
        }
        at += 0x100;
    }
    std::array<uint32_t, 16> start{}, end{};
    start[3] = c.start;
    start[5] = 0x0c001000;
    start[4] = kR4;
    start[12] = kDelayLimit;
    start[13] = 0x0c7f0000;
    start[15] = 0x1000;
    end = start;
    end[3] = c.start + static_cast<uint32_t>(c.step);
    end[5] = start[5] + static_cast<uint32_t>(c.r5_step);
    const emu::CountingPass p = emu::AnalyseCountingPass(
        blocks, [&memory](uint32_t a) { return memory.at(a); }, start, end, c.cpsr);
    if (!c.loops) {
        EXPECT_EQ(p.same_passes, 0u);
        return;
    }
    ASSERT_GT(p.same_passes, 0u);
    EXPECT_EQ(p.step[3], static_cast<uint32_t>(c.step));
    EXPECT_EQ(p.step[5], static_cast<uint32_t>(c.r5_step));
    // Every skipped pass loops; the loop is left within a few passes after them.
    uint64_t j = 0;
    for (; j < p.same_passes; ++j)
        ASSERT_TRUE(c.loops(end[3] + static_cast<uint32_t>(j * c.step))) << "pass " << j;
    while (c.loops(end[3] + static_cast<uint32_t>(j * c.step))) ++j;
    EXPECT_LE(j - p.same_passes, 3u);
}

INSTANTIATE_TEST_SUITE_P(Loops, CountingPassCase, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
