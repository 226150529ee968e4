// Board keys: a debounced press and release starts the application in the flash; bounces and
// changing key patterns do not, and nothing starts while a key is still down.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "44b.h"
#include "44blib.h"
#include "flash.h"
#include "host_board.h"
#include "load_support.h"
#include "main.h"
#include "shell.h"

namespace {

using korax_test::Escape;
using korax_test::HelpListing;
using korax_test::HostBoard;

constexpr uint32_t kPortsBase = 0x01d20000;

struct KeyEvent {
    double ms;  // guest time after the script starts
    int key;    // 1..4
    bool pressed;
};

// An application entry branch at BIOS_LOAD (to 0x100), as prog leaves it.
constexpr uint32_t kEntryBranch = 0xEAF8083F;

// Plays key events against the board's port model as guest time passes: every read of the
// key port first applies the events that are due. The flash holds an application unless
// `application` is false (the entry word erased).
class KeyScript {
   public:
    KeyScript(HostBoard& hb, std::vector<KeyEvent> events, bool application = true)
        : hb_(hb), events_(std::move(events)) {
        if (application)
            std::memcpy(hb_.board().flash().data() + BIOS_LOAD, &kEntryBranch, 4);
        hb_.board().override_read(rPDATG, [this] {
            while (next_ < events_.size() && hb_.now_ms() >= start_ms_ + events_[next_].ms) {
                hb_.board().ports().set_key(events_[next_].key, events_[next_].pressed);
                ++next_;
            }
            ++reads_;
            return hb_.board().ports().read(rPDATG - kPortsBase, 4);
        });
    }
    void Start() { start_ms_ = hb_.now_ms(); }
    double start_ms() const { return start_ms_; }
    int reads() const { return reads_; }

   private:
    HostBoard& hb_;
    std::vector<KeyEvent> events_;
    size_t next_ = 0;
    double start_ms_ = 0;
    int reads_ = 0;
};

// Clock and delay as the boot sequence leaves them, so that Delay(500) is 50 ms.
void BoardAsBooted() {
    ChangePllValue(56, 2, 1);
    Uart_Init(0, 115200);
    Delay(0);
}

// The shell loop on the booted board, the script's clock started with it, for `max_ms` of
// guest time.
void RunShellLoop(HostBoard& hb, KeyScript& script, uint64_t max_ms) {
    hb.Run(
        [&] {
            BoardAsBooted();
            script.Start();
            ShellIn();
        },
        0, max_ms);
}

struct KeyCase {
    const char* name;
    std::vector<KeyEvent> events;
    bool boots;
    double release_ms;  // a boot must not come before this
};

TEST(BoardKey, OneCallCases) {
    const KeyCase cases[] = {
        {"held through the debounce and released", {{0, 1, true}, {100, 1, false}}, true, 100},
        {"each key alone", {{0, 4, true}, {80, 4, false}}, true, 80},
        {"two keys together",
         {{0, 2, true}, {0, 3, true}, {70, 2, false}, {90, 3, false}},
         true,
         90},
        {"held long: nothing starts before the release",
         {{0, 3, true}, {400, 3, false}},
         true,
         400},
        {"released within 50 ms", {{0, 1, true}, {20, 1, false}}, false, 0},
        {"second key added during the debounce",
         {{0, 1, true}, {20, 2, true}, {200, 1, false}, {200, 2, false}},
         false,
         0},
        {"one of two released during the debounce",
         {{0, 1, true}, {0, 2, true}, {30, 2, false}, {200, 1, false}},
         false,
         0},
        {"a different key by the end of the debounce",
         {{0, 1, true}, {10, 1, false}, {20, 4, true}, {200, 4, false}},
         false,
         0},
        {"no key down", {}, false, 0},
    };
    for (const KeyCase& c : cases) {
        HostBoard hb;
        KeyScript script(hb, c.events);
        double call_ms = -1;
        size_t output_at_call = 0;
        hb.set_call_action([&](uint32_t) {
            call_ms = hb.now_ms() - script.start_ms();
            hb.board().sync();
            output_at_call = hb.console().output().size();
        });
        EXPECT_TRUE(hb.Run([&] {
            BoardAsBooted();
            script.Start();
            GetBoardKey();
        })) << c.name;
        const std::string out = hb.TakeOutput();
        if (c.boots) {
            EXPECT_EQ(hb.calls(), std::vector<uint32_t>{0x1fdffc}) << c.name;
            EXPECT_GE(call_ms, c.release_ms) << c.name;
            EXPECT_EQ(Escape(out), Escape("boot from flash...\r\n")) << c.name;
            EXPECT_EQ(output_at_call, out.size())
                << "the message comes before the call: " << c.name;
        } else {
            EXPECT_TRUE(hb.calls().empty()) << c.name;
            EXPECT_EQ(out, "") << c.name;
        }
    }
}

TEST(BoardKey, KeysUpCostOneRead) {
    HostBoard hb;
    KeyScript script(hb, {});
    hb.Run([&] {
        BoardAsBooted();
        GetBoardKey();
    });
    EXPECT_EQ(script.reads(), 1);
}

TEST(BoardKey, ADebounceLastsFiftyMilliseconds) {
    // A key that stays down returns from the pattern check only after the debounce; a press
    // that changes pattern returns at once after it, without waiting for the release.
    HostBoard hb;
    KeyScript script(hb, {{0, 1, true}, {10, 2, true}, {1000, 1, false}, {1000, 2, false}});
    double took_ms = 0;
    hb.Run([&] {
        BoardAsBooted();
        script.Start();
        GetBoardKey();
        took_ms = hb.now_ms() - script.start_ms();
    });
    EXPECT_TRUE(hb.calls().empty());
    EXPECT_GE(took_ms, 49.0);
    EXPECT_LT(took_ms, 60.0);
}

TEST(BoardKey, AGlitchGoneAtTheSecondReadDoesNotBoot) {
    // The key port reads "key 1 down" once, then all keys up.
    HostBoard hb;
    int reads = 0;
    hb.board().override_read(rPDATG, [&] { return reads++ == 0 ? 0xefu : 0xffu; });
    EXPECT_TRUE(hb.Run([&] {
        BoardAsBooted();
        GetBoardKey();
    }));
    EXPECT_TRUE(hb.calls().empty());
    EXPECT_EQ(hb.TakeOutput(), "");
    EXPECT_EQ(reads, 2);
}

TEST(BoardKey, TheShellLoopBootsOnAPressAndGoesOnWhenTheApplicationReturns) {
    HostBoard hb;
    KeyScript script(hb, {{5, 2, true}, {150, 2, false}});
    double call_ms = -1;
    hb.set_call_action([&](uint32_t) {
        call_ms = hb.now_ms() - script.start_ms();
        hb.console().type("?\r");  // typed while the application runs
    });
    RunShellLoop(hb, script, 2000);
    EXPECT_EQ(hb.calls(), std::vector<uint32_t>{BIOS_LOAD});
    EXPECT_GE(call_ms, 150.0);
    EXPECT_EQ(Escape(hb.TakeOutput()),
              Escape("\\>boot from flash...\r\n?\r\n" + HelpListing() + "\\>"));
}

TEST(BoardKey, TheShellLoopIgnoresABounce) {
    HostBoard hb;
    KeyScript script(hb, {{5, 1, true}, {25, 1, false}, {300, 3, true}, {320, 3, false}});
    RunShellLoop(hb, script, 1000);
    EXPECT_TRUE(hb.calls().empty());
    EXPECT_EQ(hb.TakeOutput(), "\\>");
}

TEST(BoardKey, AKeyHeldThroughResetBootsAfterThePromptOnItsRelease) {
    HostBoard hb;
    KeyScript script(hb, {{0, 1, true}, {3000, 1, false}});
    double call_ms = -1;
    hb.set_call_action([&](uint32_t) { call_ms = hb.now_ms(); });
    hb.Run(Main);
    EXPECT_EQ(hb.calls(), std::vector<uint32_t>{BIOS_LOAD});
    EXPECT_GE(call_ms, 3000.0);
    const std::string out = hb.TakeOutput();
    const std::string tail = "\\>boot from flash...\r\n";
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(Escape(out.substr(out.size() - tail.size())), Escape(tail));
    EXPECT_NE(out.find("IP  address : 192.168.16.8\r\n"), std::string::npos);
}

// No application in the flash: the key gets the same check and line as "boot", nothing is
// started, and the shell shows its prompt again with the line being typed, which goes on.
TEST(BoardKey, ErasedEntryWordIsReportedAndTheShellGoesOn) {
    HostBoard hb;
    KeyScript script(hb, {{5, 2, true}, {150, 2, false}}, false);
    korax_test::ConsoleHooks hooks(hb.board());
    const std::string report =
        "boot from flash...\r\nNo application in flash: the word at 0x1fdffc is 0xffffffff!\r\n";
    hooks.When(report + "\\>he", [&] { hb.console().type("lp\r"); });
    hb.console().type("he");
    RunShellLoop(hb, script, 2000);
    EXPECT_TRUE(hb.calls().empty());
    EXPECT_TRUE(hooks.done());
    EXPECT_EQ(Escape(hb.TakeOutput()),
              Escape("\\>he" + report + "\\>help\r\n" + HelpListing() + "\\>"));
}

TEST(BoardKey, CursorInsideTheLineIsPutBackAfterTheReport) {
    HostBoard hb;
    KeyScript script(hb, {{20, 1, true}, {150, 1, false}}, false);
    hb.console().type("abc\x1b[D\x1b[D");
    RunShellLoop(hb, script, 1000);
    const std::string out = hb.TakeOutput();
    const std::string tail = "0xffffffff!\r\n\\>abc\x1b[D\x1b[D";
    ASSERT_GE(out.size(), tail.size()) << Escape(out);
    EXPECT_EQ(Escape(out.substr(out.size() - tail.size())), Escape(tail));
}

}  // namespace
