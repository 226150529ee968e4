#include "emu/net/fault_injector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace emu::net {
namespace {

// Frame n carries n in its first four bytes so the output order can be read back.
Frame Tagged(uint32_t n) {
    Frame f(60, 0);
    f[0] = n >> 24;
    f[1] = n >> 16;
    f[2] = n >> 8;
    f[3] = n;
    return f;
}

uint32_t Tag(const Frame& f) {
    return static_cast<uint32_t>(f[0]) << 24 | f[1] << 16 | f[2] << 8 | f[3];
}

// Runs `count` frames through an injector, 1 ms apart, and returns the tags in output order.
std::vector<uint32_t> RunFrames(const FaultConfig& config, uint64_t stream, uint32_t count,
                                FaultStats* stats = nullptr) {
    FaultInjector injector(config, stream);
    std::vector<Frame> out;
    uint64_t now = 0;
    for (uint32_t n = 0; n < count; ++n, now += 1000) {
        injector.flush(now, out);
        injector.push(Tagged(n), now, out);
    }
    injector.flush(now + config.hold_us, out);
    if (stats) {
        *stats = injector.stats();
    }
    std::vector<uint32_t> tags;
    for (const auto& f : out) {
        tags.push_back(Tag(f));
    }
    return tags;
}

// In order: drop, duplicate and reorder shares, the seed, and the hold time in microseconds.
const FaultConfig kTenEach{0.10, 0.10, 0.10, 1234, 20000};

TEST(FaultInjector, NoFaultsPassesEveryFrameInOrder) {
    FaultStats stats;
    const auto tags = RunFrames(FaultConfig{}, 1, 500, &stats);
    ASSERT_EQ(tags.size(), 500u);
    for (uint32_t n = 0; n < 500; ++n) {
        EXPECT_EQ(tags[n], n);
    }
    EXPECT_EQ(stats.dropped + stats.duplicated + stats.reordered, 0u);
}

TEST(FaultInjector, SameSeedSameFaults) {
    EXPECT_EQ(RunFrames(kTenEach, 1, 3000), RunFrames(kTenEach, 1, 3000));
    FaultConfig other = kTenEach;
    other.seed = 1235;
    EXPECT_NE(RunFrames(kTenEach, 1, 3000), RunFrames(other, 1, 3000));
    // The two directions of one link do not repeat each other's faults.
    EXPECT_NE(RunFrames(kTenEach, 1, 3000), RunFrames(kTenEach, 2, 3000));
}

TEST(FaultInjector, SharesFollowTheConfiguration) {
    struct Case {
        double drop, dup, reorder;
    };
    const Case cases[] = {{0.10, 0.10, 0.10}, {0.02, 0.0, 0.30}, {0.0, 0.5, 0.0}, {1.0, 0, 0}};
    constexpr uint32_t kFrames = 20000;
    for (const Case& c : cases) {
        FaultStats s;
        RunFrames(FaultConfig{c.drop, c.dup, c.reorder, 99, 20000}, 1, kFrames, &s);
        // Within five standard deviations of the binomial mean.
        auto near = [&](uint64_t got, double p) {
            const double mean = kFrames * p;
            // For 20000 frames at 0.10 the mean is 2000 and the deviation about 42.4, so roughly
            // 213 either way is accepted. At a share of 0 or 1 the deviation is zero and only the
            // added 1 remains.
            const double tol = 5 * std::sqrt(kFrames * p * (1 - p)) + 1;
            return std::fabs(static_cast<double>(got) - mean) <= tol;
        };
        EXPECT_TRUE(near(s.dropped, c.drop)) << c.drop << " dropped " << s.dropped;
        EXPECT_TRUE(near(s.duplicated, c.dup)) << c.dup << " duplicated " << s.duplicated;
        // A frame drawn for reordering while another is held simply overtakes it.
        EXPECT_LE(s.reordered, static_cast<uint64_t>(kFrames * c.reorder * 1.1 + 5));
        if (c.reorder > 0) {
            // The lower bound is loose because draws made while a frame is already held do not
            // count: at 0.30 more than about 4200 are required, not 6000.
            EXPECT_GT(s.reordered, static_cast<uint64_t>(kFrames * c.reorder * 0.7));
        }
        EXPECT_EQ(s.offered, kFrames);
    }
}

TEST(FaultInjector, EveryFrameArrivesOnceTwiceOrNotAtAll) {
    FaultStats s;
    const auto tags = RunFrames(kTenEach, 1, 5000, &s);
    std::map<uint32_t, int> seen;
    for (uint32_t t : tags) {
        ++seen[t];
    }
    uint64_t once = 0, twice = 0;
    for (const auto& [tag, n] : seen) {
        ASSERT_LT(tag, 5000u);
        ASSERT_TRUE(n == 1 || n == 2) << tag;
        (n == 1 ? once : twice) += 1;
    }
    EXPECT_EQ(twice, s.duplicated);
    // Counts distinct numbers, so a duplicated frame adds one here but two to tags.size(). If 500
    // were dropped and 500 doubled, 4000 + 500 + 500 gives 5000 here, and 5000 frames are
    // delivered.
    EXPECT_EQ(once + twice + s.dropped, 5000u);
    EXPECT_EQ(tags.size(), s.delivered);
    EXPECT_EQ(s.delivered, 5000 - s.dropped + s.duplicated);
}

TEST(FaultInjector, HeldFrameComesAfterTheNextOne) {
    // Reorder only: every frame either passes or is held for the next one to overtake.
    FaultStats s;
    // The hold of one second is 1000 frame intervals, so the next frame releases a held one long
    // before its time is up.
    const auto tags = RunFrames(FaultConfig{0, 0, 0.3, 5, 1000000}, 1, 2000, &s);
    ASSERT_EQ(tags.size(), 2000u);
    uint64_t inversions = 0;
    for (size_t i = 0; i + 1 < tags.size(); ++i) {
        if (tags[i] > tags[i + 1]) {
            ++inversions;
            // If 4 is held and 5 passes, the output is 5, 4: one inversion, with a difference of
            // exactly 1. A larger gap would mean that several frames overtook it.
            EXPECT_EQ(tags[i], tags[i + 1] + 1) << "a held frame waits for exactly one frame";
        }
    }
    EXPECT_EQ(inversions, s.overtaken);
    EXPECT_GT(s.overtaken, 300u);
}

TEST(FaultInjector, HeldFrameGoesOutWhenItsTimeIsUp) {
    FaultInjector injector(FaultConfig{0, 0, 1.0, 3, 5000}, 1);
    std::vector<Frame> out;
    injector.push(Tagged(7), 100, out);
    EXPECT_TRUE(out.empty());
    ASSERT_TRUE(injector.deadline_us());
    EXPECT_EQ(*injector.deadline_us(), 5100u);
    injector.flush(5099, out);
    EXPECT_TRUE(out.empty());
    injector.flush(5100, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(Tag(out[0]), 7u);
    EXPECT_FALSE(injector.deadline_us());
    EXPECT_EQ(injector.stats().overtaken, 0u);
}

TEST(FaultInjector, ParsePercent) {
    struct Case {
        const char* text;
        double share;  // < 0: rejected
    };
    // The C library's strtod accepts "nan", "inf", " 5" and "+5", so these rows demand stricter
    // parsing than that. NaN also slips past plain range comparisons, as each of them is false for
    // it.
    const Case cases[] = {{"10", 0.10},  {"10%", 0.10}, {"2.5", 0.025}, {"0", 0},  {"100", 1},
                          {"100.5", -1}, {"-1", -1},    {"", -1},       {"%", -1}, {"1x", -1},
                          {"nan", -1},   {"inf", -1},   {" 5", -1},     {"+5", -1}};
    for (const Case& c : cases) {
        const auto got = ParsePercent(c.text);
        if (c.share < 0) {
            EXPECT_FALSE(got) << c.text;
        } else {
            ASSERT_TRUE(got) << c.text;
            EXPECT_DOUBLE_EQ(*got, c.share) << c.text;
        }
    }
}

}  // namespace
}  // namespace emu::net
