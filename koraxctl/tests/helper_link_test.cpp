// The helper's line protocol from the host's side: the CRC, frames cut out of a stream that
// the line damaged, and the read-back's retry of a damaged block against a scripted helper.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

#include "board_reader.h"
#include "error.h"
#include "helper_images.h"
#include "helper_link.h"
#include "wire.h"

namespace koraxctl {
namespace {

using namespace korax_helper;

TEST(HelperCrc, StandardCheckValues) {
    const struct {
        const char* text;
        uint32_t crc;
    } kCases[] = {
        {"", 0x00000000},
        {"a", 0xe8b7be43},
        {"123456789", 0xcbf43926},
        {"The quick brown fox jumps over the lazy dog", 0x414fa339},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(c.text),
                        static_cast<uint32_t>(std::strlen(c.text))),
                  c.crc)
            << c.text;
}

TEST(HelperWire, CommandLayout) {
    const std::string cmd = EncodeCommand(kOpRead, 0x0c008000, 0x100000, 1024);
    ASSERT_EQ(cmd.size(), kCommandBytes);
    EXPECT_EQ(cmd.substr(0, 14),
              std::string("KR\x00\x80\x00\x0c\x00\x00\x10\x00\x00\x04\x00\x00", 14));
    const uint32_t crc = Crc32(reinterpret_cast<const uint8_t*>(cmd.data() + 1), 13);
    EXPECT_EQ(cmd.substr(14),
              std::string({static_cast<char>(crc), static_cast<char>(crc >> 8),
                           static_cast<char>(crc >> 16), static_cast<char>(crc >> 24)}));
}

// Frames A (block at 0x100, "hello"), B (block at 0x200, 300 bytes holding K and B) and C
// (the end): each case damages the stream and names the frames that must still come out.
TEST(HelperWire, FramesSurviveWhatTheLineDoes) {
    std::string b_payload(300, 'K');
    for (size_t i = 0; i < b_payload.size(); i += 3) b_payload[i] = 'B';
    const std::string a = EncodeFrame(kFrameBlock, 0x100, "hello");
    const std::string b = EncodeFrame(kFrameBlock, 0x200, b_payload);
    const std::string c = EncodeFrame(kFrameEnd, 0x100, "");
    struct Case {
        const char* name;
        std::function<std::string()> stream;
        std::vector<uint32_t> addrs;  // of the frames that come out, in order
    };
    const Case kCases[] = {
        {"intact", [&] { return a + b + c; }, {0x100, 0x200, 0x100}},
        {"noise before and between",
         [&] { return "\r\n\\>K\x01" + a + "KKK" + b + c; },
         {0x100, 0x200, 0x100}},
        {"a payload byte flipped",
         [&] {
             std::string s = a + b + c;
             s[a.size() + 50] ^= 0x10;
             return s;
         },
         {0x100, 0x100}},
        {"a byte lost",
         [&] {
             std::string s = a + b + c;
             s.erase(a.size() + 20, 1);
             return s;
         },
         {0x100, 0x100}},
        {"a length grown past the rest of the stream",
         [&] {
             std::string s = a + b + c;
             s[a.size() + 7] = 0x0f;  // n = 0x0f2c: more than what follows
             return s;
         },
         {0x100, 0x100}},
        {"the CRC damaged",
         [&] {
             std::string s = a + b + c;
             s[a.size() - 1] ^= 1;
             return s;
         },
         {0x200, 0x100}},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        FrameReader reader;
        // In pieces of 7 bytes, as reads deliver them, then nothing more.
        const std::string s = k.stream();
        std::vector<uint32_t> got;
        for (size_t at = 0; at < s.size(); at += 7) {
            reader.feed(std::string_view(s).substr(at, 7));
            while (auto f = reader.next()) got.push_back(f->addr);
        }
        while (auto f = reader.next(true)) got.push_back(f->addr);
        EXPECT_EQ(got, k.addrs);
    }
}

// A helper on a scripted line: it answers commands from `memory`; `damage` may spoil a frame
// on its way to the host.
class FakeHelper : public Link {
   public:
    FakeHelper() : Link("fake", 115200) {}
    std::string read(int) override {
        std::string got;
        got.swap(out_);
        return got;
    }
    void write(std::string_view bytes) override {
        in_ += bytes;
        while (in_.size() >= kCommandBytes) {
            const std::string cmd = in_.substr(0, kCommandBytes);
            in_.erase(0, kCommandBytes);
            answer(cmd);
        }
    }
    bool set_baud(uint32_t) override { return true; }
    int fd() const override { return -1; }

    std::vector<uint8_t> memory;  // from address 0x1000
    std::function<void(std::string& frame, int index)> damage;
    std::vector<std::string> commands;  // op and address, e.g. "R 0x1400"

   private:
    static uint32_t Word(const std::string& s, size_t at) {
        uint32_t w = 0;
        for (int i = 3; i >= 0; --i) w = w << 8 | static_cast<uint8_t>(s[at + i]);
        return w;
    }
    void emit(std::string frame) {
        if (damage)
            damage(frame, frames_);
        ++frames_;
        out_ += frame;
    }
    void answer(const std::string& cmd) {
        const uint8_t op = static_cast<uint8_t>(cmd[1]);
        const uint32_t addr = Word(cmd, 2), len = Word(cmd, 6), arg = Word(cmd, 10);
        char name[32];
        std::snprintf(name, sizeof name, "%c 0x%x", op, addr);
        commands.push_back(name);
        auto bytes = [&](uint32_t at, uint32_t n) {
            return std::string(memory.begin() + (at - 0x1000), memory.begin() + (at - 0x1000 + n));
        };
        if (op == kOpQuit) {
            emit(EncodeFrame(kFrameBye, 0, ""));
            out_ += "\r\n\\>";
        } else if (op == kOpRead) {
            for (uint32_t at = addr; at < addr + len; at += arg)
                emit(EncodeFrame(kFrameBlock, at, bytes(at, std::min(arg, addr + len - at))));
            emit(EncodeFrame(kFrameEnd, addr, ""));
        } else if (op == kOpCrc) {
            std::string crcs;
            for (uint32_t at = addr; at < addr + len; at += arg) {
                const std::string b = bytes(at, std::min(arg, addr + len - at));
                const uint32_t crc = Crc32(reinterpret_cast<const uint8_t*>(b.data()),
                                           static_cast<uint32_t>(b.size()));
                for (int i = 0; i < 4; ++i) crcs += static_cast<char>(crc >> (8 * i));
            }
            emit(EncodeFrame(kFrameCrcs, addr, crcs));
        }
    }
    std::string in_, out_;
    int frames_ = 0;
};

std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return v;
}

TEST(HelperLinkRead, DamagedBlocksAreAskedForAgain) {
    const struct {
        const char* name;
        std::function<void(std::string&, int)> damage;
        std::vector<std::string> commands;
    } kCases[] = {
        {"intact", nullptr, {"R 0x1000", "Q 0x0"}},
        {"the second block flipped once",
         [](std::string& f, int i) {
             if (i == 1)
                 f[100] ^= 0x01;
         },
         {"R 0x1000", "R 0x1400", "Q 0x0"}},
        {"the last (short) block lost twice",
         [](std::string& f, int i) {
             if (i == 3 || i == 5)
                 f.clear();
         },
         {"R 0x1000", "R 0x1c00", "R 0x1c00", "Q 0x0"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeHelper line;
        line.memory = Pattern(0xe00 + 0x123);
        line.damage = c.damage;
        Session s(line, 100);
        HelperLink link(s);
        std::vector<uint8_t> got(0xf23, 0);
        std::map<uint32_t, int> seen;
        link.read(0x1000, 0xf23, [&](uint32_t at, std::string_view b) {
            ++seen[at];
            std::copy(b.begin(), b.end(), got.begin() + (at - 0x1000));
        });
        link.quit();
        EXPECT_EQ(got, line.memory);
        for (const auto& [at, times] : seen) EXPECT_EQ(times, 1) << at;
        EXPECT_EQ(line.commands, c.commands);
        EXPECT_EQ(s.until_prompt("prompt"), "\r\n");
    }
}

TEST(HelperLinkRead, ABlockThatNeverArrivesWholeIsANoAnswer) {
    FakeHelper line;
    line.memory = Pattern(0x800);
    line.damage = [](std::string& f, int) {
        if (f[1] == kFrameBlock && static_cast<uint8_t>(f[3]) == 0x14)  // the block at 0x1400
            f[20] ^= 0x80;
    };
    Session s(line, 100);
    HelperLink link(s);
    try {
        link.read(0x1000, 0x800, [](uint32_t, std::string_view) {});
        FAIL() << "no failure";
    } catch (const Failure& f) {
        EXPECT_EQ(f.code(), kExitNoAnswer);
        EXPECT_STREQ(f.what(),
                     "the board helper's block at 0x00001400 arrived damaged 4 times on fake");
    }
}

TEST(HelperLinkCrc, ACrcAnswerDamagedOnceIsAskedForAgain) {
    FakeHelper line;
    line.memory = Pattern(0x2800);
    line.damage = [](std::string& f, int i) {
        if (i == 0)
            f[12] ^= 0x04;
    };
    Session s(line, 100);
    HelperLink link(s);
    const auto crcs = link.crcs(0x1000, 0x2800, 0x1000);
    ASSERT_EQ(crcs.size(), 3u);
    EXPECT_EQ(crcs[2], Crc32(line.memory.data() + 0x2000, 0x800));
    EXPECT_EQ(line.commands, (std::vector<std::string>{"C 0x1000", "C 0x1000"}));
}

TEST(HelperPlace, SlotKeepsClearOfTheRangeRead) {
    const struct {
        uint32_t addr, len;
        std::optional<uint32_t> slot;
    } kCases[] = {
        {0, 0x200000, kHelperLowBase},            // flash
        {0x0c008000, 0x100000, kHelperLowBase},   // above the low slot
        {0x0c003fff, 1, kHelperHighBase},         // its last byte
        {0x0c000000, 0x100000, kHelperHighBase},  // over the low slot
        {0x0c004000, 0x7b8000, kHelperLowBase},   // up to the high slot
        {0x0c004000, 0x7b8001, kHelperLowBase},   // into it: low still free
        {0x0c000000, 0x7bc001, std::nullopt},     // over both
    };
    for (const auto& c : kCases)
        EXPECT_EQ(HelperSlotFor(c.addr, c.len), c.slot) << std::hex << c.addr;
    EXPECT_EQ(CrcChunkFor(0x100000), 0x1000u);
    EXPECT_EQ(CrcChunkFor(0x400000), 0x1000u);
    EXPECT_EQ(CrcChunkFor(0x400001), 0x2000u);
}

TEST(HelperImages, BothSlotsHoldTheSameProgramThatFitsItsSlot) {
    ASSERT_GT(kHelperLowSize, 64u);
    EXPECT_EQ(kHelperLowSize, kHelperHighSize);
    EXPECT_LE(kHelperLowSize, kHelperSlot);
}

}  // namespace
}  // namespace koraxctl
