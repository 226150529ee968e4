// The shell conversation against scripted boards: a silent line, garbage, a shell that echoes,
// and a real line whose shell drops a key that comes before the echo of the one before.
#include <gtest/gtest.h>

#include <functional>

#include "error.h"
#include "session.h"

namespace koraxctl {
namespace {

// A line whose far end answers each write through `board`.
class FakeLink : public Link {
   public:
    using Board = std::function<std::string(std::string_view written)>;
    FakeLink(std::string start, Board board, bool one_key)
        : Link("fake", 115200),
          out_(std::move(start)),
          board_(std::move(board)),
          one_key_(one_key) {}
    std::string read(int) override {
        std::string got;
        got.swap(out_);
        if (got.empty() && noise_)
            got = noise_();
        return got;
    }
    void write(std::string_view bytes) override {
        written_ += bytes;
        out_ += board_(bytes);
    }
    bool one_key_per_echo() const override { return one_key_; }
    bool set_baud(uint32_t) override { return true; }
    int fd() const override { return -1; }
    std::function<std::string()> noise_;
    std::string written_;

   private:
    std::string out_;
    Board board_;
    bool one_key_;
};

// The shell's echo: printable keys back, Enter as CR LF and a prompt.
std::string Echo(std::string_view keys) {
    std::string out;
    for (char c : keys) {
        if (c == '\r')
            out += "\r\n\\>";
        else if (c >= 0x20 && c < 0x7f)
            out += c;
    }
    return out;
}

Exit CodeOf(const std::function<void()>& f, std::string& message) {
    try {
        f();
    } catch (const Failure& e) {
        message = e.what();
        return e.code();
    }
    return kExitOk;
}

TEST(Session, SilentLineAndGarbage) {
    FakeLink silent(
        "", [](std::string_view) { return std::string(); }, false);
    Session s1(silent, 500);
    std::string message;
    EXPECT_EQ(CodeOf([&] { s1.sync(); }, message), kExitNoAnswer);
    EXPECT_EQ(message, "no prompt on fake within 0.5 s: wrong port or baud rate?");

    FakeLink noisy(
        "", [](std::string_view) { return std::string(); }, false);
    noisy.noise_ = [] { return std::string("\x80\xfe\x00", 3); };
    Session s2(noisy, 500);
    EXPECT_EQ(CodeOf([&] { s2.sync(); }, message), kExitNoAnswer);
    EXPECT_NE(message.find("no prompt on fake within 0.5 s, only "), std::string::npos) << message;
    EXPECT_NE(message.find("bytes of something else (\"\\x80\\xfe\\x00"), std::string::npos)
        << message;
    EXPECT_NE(message.find("wrong baud rate?"), std::string::npos) << message;
}

TEST(Session, SyncFromAPromptAndFromAnyState) {
    // The board just started: the banner ends in the prompt, one Enter confirms it.
    FakeLink started("\r\nbanner\r\n\\>", Echo, false);
    Session s(started, 1000);
    EXPECT_EQ(s.sync(), "\r\nbanner\r\n\\>\r\n\\>");
    EXPECT_EQ(started.written_, "\r");
    // Nothing shown: the line is emptied first, whatever was typed on it.
    FakeLink idle("", Echo, false);
    Session t(idle, 1000);
    t.sync();
    EXPECT_EQ(idle.written_, std::string("n\x1b[K") + std::string(64, '\b') + "\r");
}

TEST(Session, CommandReturnsTheAnswerWithoutEchoAndPrompt) {
    FakeLink link(
        "\\>",
        [](std::string_view keys) {
            std::string out = Echo(keys);
            if (keys == "clock\r")
                out.insert(out.size() - 2, "System is running @ 64000000Hz\r\n");
            return out;
        },
        false);
    Session s(link, 1000);
    s.sync();
    EXPECT_EQ(s.command("clock"), "System is running @ 64000000Hz\r\n");
}

TEST(Session, WrongEchoIsNoAnswer) {
    FakeLink link(
        "\\>",
        [](std::string_view keys) {
            return keys == "\r" ? Echo(keys) : std::string("garbled\r\n\\>");
        },
        false);
    Session s(link, 300);
    s.sync();
    std::string message;
    EXPECT_EQ(CodeOf([&] { s.command("md 0"); }, message), kExitNoAnswer);
    EXPECT_NE(message.find("echoed \"garble\" for \"md 0\""), std::string::npos) << message;
}

// On a serial line a key that arrives while the shell still echoes the one before is lost.
TEST(Session, RealLineTypesOneKeyPerEcho) {
    bool overrun = false;
    FakeLink link(
        "\\>",
        [&](std::string_view keys) {
            if (keys.size() > 1)
                overrun = true;
            return Echo(keys.substr(0, 1));
        },
        true);
    Session s(link, 1000);
    s.sync();
    EXPECT_EQ(s.command("ipcfg"), "");
    EXPECT_FALSE(overrun);
    EXPECT_EQ(link.written_.substr(link.written_.size() - 6), "ipcfg\r");
}

}  // namespace
}  // namespace koraxctl
