// koraxctl's command line over a table of lines, and the number forms it takes.
#include <gtest/gtest.h>

#include "args.h"

namespace koraxctl {
namespace {

TEST(Args, TableOfCommandLines) {
    const struct {
        std::vector<std::string> argv;
        bool ok;
        const char* command;
        size_t operands;
        const char* error;  // part of the message when refused
    } kCases[] = {
        {{"info"}, true, "info", 0, ""},
        {{"-p", "tcp:127.0.0.1:4444", "info", "--json"}, true, "info", 0, ""},
        {{"load", "a.bin", "--addr", "0x0c100000"}, true, "load", 1, ""},
        {{"--serial", "run", "a.bin"}, true, "run", 1, ""},
        {{"flash-app", "a.bin", "--no-verify", "--tftp", "127.0.0.1:6969"},
         true,
         "flash-app",
         1,
         ""},
        {{"env", "show"}, true, "env", 1, ""},
        {{"set", "ip", "192.168.16.9"}, true, "set", 2, ""},
        {{"set", "date", "now", "--utc"}, true, "set", 2, ""},
        {{"dump", "0", "1M", "-o", "f.bin"}, true, "dump", 2, ""},
        {{"verify", "f.bin", "0x0c008000"}, true, "verify", 2, ""},
        {{"console", "-b", "9600"}, true, "console", 0, ""},
        {{}, false, "", 0, "no command"},
        {{"flash"}, false, "", 0, "unknown command 'flash'"},
        {{"load"}, false, "", 0, "load takes 1 operand, got 0"},
        {{"info", "extra"}, false, "", 0, "info takes 0 operands"},
        {{"env", "erase"}, false, "", 0, "env takes show, save or load"},
        {{"set", "date", "tomorrow"}, false, "", 0, "set takes ip"},
        {{"dump", "0", "16"}, false, "", 0, "dump needs -o FILE"},
        // getopt_long's forms: --opt=value, bundled short options, a value glued on, "--".
        {{"--port=tcp:127.0.0.1:4444", "info"}, true, "info", 0, ""},
        {{"-qp", "/dev/pts/3", "info"}, true, "info", 0, ""},
        {{"-p/dev/pts/3", "-t2", "info"}, true, "info", 0, ""},
        {{"dump", "0", "16", "--output=-"}, true, "dump", 2, ""},
        {{"dump", "--", "0", "16", "-o", "x"}, false, "", 0, "dump takes 2 operands, got 4"},
        {{"-o", "x", "--", "dump", "0", "-16"}, false, "", 0, "'-16' is not a number"},
        {{"verify", "-o", "x", "f.bin", "0"}, false, "", 0, "-o belongs to dump"},
        {{"dump", "0xzz", "16", "-o", "x"}, false, "", 0, "'0xzz' is not a number"},
        {{"dump", "0", "0", "-o", "x"}, false, "", 0, "a length from 1"},
        {{"dump", "0xffffff00", "0x101", "-o", "x"}, false, "", 0, "end of the address space"},
        {{"verify", "f.bin", "zz"}, false, "", 0, "'zz' is not a number"},
        {{"backup-flash", "f.bin"}, true, "backup-flash", 1, ""},
        {{"backup-flash"}, false, "", 0, "backup-flash takes 1 operand, got 0"},
        {{"ports"}, true, "ports", 0, ""},
        {{"flash-app", "a.bin", "--backup-first"}, true, "flash-app", 1, ""},
        {{"flash-bios", "a.bin", "--backup-first"}, false, "", 0, "--backup-first belongs to"},
        {{"--version"}, true, "", 0, ""},
        {{"-V"}, true, "", 0, ""},
        {{"--baud"}, false, "", 0, "--baud needs a value"},
        {{"-qx", "info"}, false, "", 0, "unknown option '-x'"},
        {{"--tftp=", "load", "a"}, false, "", 0, "--tftp needs HOST"},
        {{"--no-helper", "dump", "0", "1M", "-o", "f"}, true, "dump", 2, ""},
        {{"run", "a.bin", "--addr", "0x0c100000"}, false, "", 0, "--addr belongs to load"},
        {{"-b", "fast", "info"}, false, "", 0, "bad baud rate"},
        {{"-t", "0", "info"}, false, "", 0, "bad time-out"},
        {{"--tftp", "127.0.0.1:0", "load", "a"}, false, "", 0, "bad TFTP port"},
        {{"--tftp", ":69", "load", "a"}, false, "", 0, "--tftp needs HOST"},
        {{"--serial", "--tftp", "h", "load", "a"}, false, "", 0, "exclude each other"},
        {{"-p"}, false, "", 0, "-p needs a value"},
        {{"--bogus", "info"}, false, "", 0, "unknown option '--bogus'"},
    };
    for (const auto& c : kCases) {
        Args a;
        std::string error, line;
        for (const auto& s : c.argv) line += s + " ";
        const bool ok = ParseArgs(c.argv, ArgDefaults{}, a, error);
        EXPECT_EQ(ok, c.ok) << line << error;
        if (ok) {
            EXPECT_EQ(a.command, c.command) << line;
            EXPECT_EQ(a.operands.size(), c.operands) << line;
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << line << ": " << error;
        }
    }
}

TEST(Args, ValuesReachTheirFields) {
    Args a;
    std::string error;
    ASSERT_TRUE(ParseArgs({"-p", "/dev/pts/7", "-b", "57600", "-t", "2.5", "--tftp",
                           "127.0.0.1:6969", "--no-verify", "-q", "flash-bios", "b.bin"},
                          ArgDefaults{}, a, error))
        << error;
    EXPECT_EQ(a.port, "/dev/pts/7");
    EXPECT_EQ(a.baud, 57600u);
    EXPECT_EQ(a.timeout_ms, 2500);
    EXPECT_EQ(a.tftp_host, "127.0.0.1");
    EXPECT_EQ(a.tftp_port, 6969);
    EXPECT_FALSE(a.verify);
    EXPECT_TRUE(a.quiet);
    Args d;
    ASSERT_TRUE(ParseArgs({"info"}, ArgDefaults{"tcp:localhost:1", ""}, d, error));
    EXPECT_EQ(d.port, "tcp:localhost:1");
    EXPECT_EQ(d.baud, 115200u);
    EXPECT_TRUE(d.helper);
    EXPECT_EQ(d.tftp_host, "");
    EXPECT_EQ(d.tftp_port, 69);
    EXPECT_TRUE(d.verify);
}

TEST(Args, EnvironmentGivesDefaultsTheLineOverrides) {
    Args a;
    std::string error;
    ASSERT_TRUE(ParseArgs({"info"}, ArgDefaults{"/dev/ttyS1", "57600"}, a, error)) << error;
    EXPECT_EQ(a.port, "/dev/ttyS1");
    EXPECT_EQ(a.baud, 57600u);
    Args b;
    ASSERT_TRUE(ParseArgs({"-b", "9600", "--port", "/dev/ttyS2", "info"},
                          ArgDefaults{"/dev/ttyS1", "57600"}, b, error));
    EXPECT_EQ(b.port, "/dev/ttyS2");
    EXPECT_EQ(b.baud, 9600u);
    Args c;
    EXPECT_FALSE(ParseArgs({"info"}, ArgDefaults{"/dev/ttyS1", "fast"}, c, error));
    EXPECT_EQ(error, "KORAX_BAUD: bad baud rate 'fast'");
}

TEST(Args, OperandNumbersAreParsedWithTheLine) {
    Args a;
    std::string error;
    ASSERT_TRUE(ParseArgs({"dump", "0x1f0000", "60K", "-o", "-"}, ArgDefaults{}, a, error));
    EXPECT_EQ(a.range_addr, 0x1f0000u);
    EXPECT_EQ(a.range_len, 0xf000u);
    EXPECT_EQ(a.output, "-");
    Args v;
    ASSERT_TRUE(ParseArgs({"verify", "x.bin", "4096"}, ArgDefaults{}, v, error));
    EXPECT_EQ(v.range_addr, 4096u);
}

// suffix lets k and M multiply by 1024 and 1048576, so 64k is 0x10000; without it 1M is refused.
// Results must fit 32 bits: 4294967296 is one past the largest value, and 4096M reaches the same
// number by multiplication. Hexadecimal needs 0x with a digit after it.
TEST(Args, Numbers) {
    const struct {
        const char* text;
        bool suffix;
        std::optional<uint32_t> value;
    } kCases[] = {
        {"0", false, 0u},
        {"4096", false, 4096u},
        {"0x0c008000", false, 0x0c008000u},
        {"0XfF", false, 0xffu},
        {"1M", true, 0x100000u},
        {"64k", true, 0x10000u},
        {"1M", false, std::nullopt},
        {"0x", false, std::nullopt},
        {"c008000", false, std::nullopt},
        {"-1", false, std::nullopt},
        {"4294967296", false, std::nullopt},
        {"4096M", true, std::nullopt},
        {"", false, std::nullopt},
        {"12 ", false, std::nullopt},
    };
    // Comparing optionals keeps 0 apart from a refusal: "0" gives a value, the empty text gives
    // nullopt.
    for (const auto& c : kCases) EXPECT_EQ(ParseNumber(c.text, c.suffix), c.value) << c.text;
}

}  // namespace
}  // namespace koraxctl
