/*
 * Turns the argument list into an Options by looking up each argument in a table whose rows know
 * how to apply themselves. ParseOptions walks the arguments with one Parse cursor; the row found
 * reads its value through that cursor, which moves it on, and writes straight into the caller's
 * Options. Values with a syntax of their own go to the parsers of option_values.h. The first false
 * from a row ends the walk, with the reason in the shared error string. Repeated options add to a
 * list where the field is a vector; elsewhere the later plain value replaces the earlier one.
 */
#include "options/options.h"

#include "options/option_values.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "sim/nor_flash.h"

namespace emu {
namespace {

// The command line as a table: each row the spellings of one option and what it does. A row that
// takes a value asks for it with `value()` (the next argument), which fails with "option X needs
// a value" when there is none; a row may give a message of its own instead.
struct Parse {
    // References, not copies: the argument list, the Options and the error string must outlive the
    // Parse, and a row's writes reach the caller at once.
    const std::vector<std::string>& args;
    // Index of the argument last consumed: the option itself until value() runs, its value
    // afterwards. The loop in ParseOptions then steps to the next option.
    size_t i;
    Options& o;
    std::string& error;
    // Counts the -serial options met so far, since their order alone decides the UART.
    int serials = 0;
    // Scratch for the value of the current option; the next value() overwrites it, so a row copies
    // out what it keeps.
    std::string v;

    // Names the option only before value() succeeds; after that it gives the value, so a message
    // that quotes the option has to be built first.
    const std::string& name() const { return args[i]; }
    bool value(std::string& out) {
        if (i + 1 >= args.size()) {
            error = "option " + name() + " needs a value";
            return false;
        }
        // The next argument is taken whatever it looks like: in "--junit --stats" the report file
        // is named "--stats" and no statistics are switched on.
        out = args[++i];
        return true;
    }
    bool value() { return value(v); }
    // Returns false so that a row can end with return p.fail(...). It replaces an earlier message,
    // including the one value() left.
    bool fail(const std::string& message) {
        error = message;
        return false;
    }
};

// Options that may be given several times, each adding a value.
bool PushValue(Parse& p, std::vector<std::string>& to) {
    // A missing value leaves the list as it was; duplicates are kept, in command line order.
    if (!p.value())
        return false;
    to.push_back(p.v);
    return true;
}

// apply is a plain function pointer, so the lambdas in the table cannot capture: all they work on
// comes through Parse.
struct OptionRow {
    std::vector<const char*> names;
    bool (*apply)(Parse& p);
};

// As QEMU numbers them: the first -serial is UART 0, the second UART 1.
bool ApplySerial(Parse& p) {
    Options& o = p.o;
    // Counted before the value is read, so a third -serial is refused before it can overwrite
    // either UART's setting.
    if (++p.serials > 2)
        return p.fail("the board has two UARTs: at most two -serial options");
    // Both references point into Options, so the value is stored there first and checked in place;
    // after a failure the field may hold the bad text.
    std::string& choice = p.serials == 1 ? o.serial : o.serial1;
    bool& wire = p.serials == 1 ? o.serial_rx_wire : o.serial1_rx_wire;
    // The order matters: TakeRxFlag may edit choice, and ParseSerial then checks what it left.
    // Both fill the error themselves.
    if (!p.value(choice) || !TakeRxFlag(choice, wire, p.error) || !ParseSerial(choice, p.error))
        return false;
    if (wire && choice == "none")
        return p.fail("-serial none has no input: rx= does not apply");
    // Needed only at the second -serial, when both fields come from the command line.
    // IsStdioSerial also accepts stdio with options, so "stdio,keys=raw" beside "stdio" is caught,
    // which comparing the strings would miss.
    if (p.serials == 2 && IsStdioSerial(o.serial) && IsStdioSerial(o.serial1))
        return p.fail("only one -serial can be stdio");
    return true;
}

bool ApplyImage(Parse& p) {
    if (!p.value())
        return false;
    const size_t at = p.v.rfind('@');
    ImageLoad load;
    // at == 0 would mean an empty file name. The npos test must come first, because at + 1 would
    // wrap to 0 and the whole text would be tried as an address.
    if (at == std::string::npos || at == 0 || !ParseAddress(p.v.substr(at + 1), load.addr))
        return p.fail("--image needs FILE@ADDR, got '" + p.v + "'");
    load.file = p.v.substr(0, at);
    p.o.images.push_back(load);
    return true;
}

bool ApplySymbols(Parse& p) {
    if (!p.value())
        return false;
    SymbolsFile s;
    s.file = p.v;
    const size_t at = p.v.rfind('@');
    if (at != std::string::npos) {
        if (at == 0 || !ParseAddress(p.v.substr(at + 1), s.addr))
            return p.fail("--symbols needs ELF or ELF@ADDR, got '" + p.v + "'");
        s.file = p.v.substr(0, at);
        // Tells "@0" from no address at all, since addr is 0 in both cases.
        s.has_addr = true;
    }
    p.o.symbols.push_back(s);
    return true;
}

// Searched from the top, so a spelling listed twice would only reach its first row. The vectors
// inside are built during start-up, so ParseOptions must not be called from the initializer of a
// global in another source file.
const OptionRow kOptions[] = {
    {{"-h", "--help", "-help"},
     [](Parse& p) {
         p.o.help = true;
         return true;
     }},
    {{"--version", "-version"},
     [](Parse& p) {
         p.o.version = true;
         return true;
     }},
    {{"-bios", "--bios"}, [](Parse& p) { return p.value(p.o.bios); }},
    {{"-pflash", "--pflash"}, [](Parse& p) { return p.value(p.o.pflash); }},
    {{"-drive", "--drive"}, [](Parse& p) { return p.value() && ParseDrive(p.v, p.o, p.error); }},
    {{"-snapshot", "--snapshot"},
     [](Parse& p) {
         p.o.snapshot = true;
         return true;
     }},
    {{"-serial", "--serial"}, ApplySerial},
    {{"-device"},
     [](Parse& p) {
         ImageLoad load;
         if (!p.value() || !ParseLoader(p.v, load, p.error))
             return false;
         // Goes to the same list as --image, so the two forms keep their common order on the
         // command line.
         p.o.images.push_back(load);
         return true;
     }},
    {{"--image"}, ApplyImage},
    {{"-netdev", "-nic", "--netdev", "--nic"},
     [](Parse& p) {
         if (!p.value())
             return false;
         p.o.netdevs.push_back(p.v);
         return true;
     }},
    {{"-nographic", "--nographic"}, [](Parse&) { return true; }},  // the board has no display
    {{"--stats"},
     [](Parse& p) {
         p.o.stats = true;
         return true;
     }},
    {{"--log-unimp"},
     [](Parse& p) {
         p.o.log_unimp = true;
         return true;
     }},
    {{"--board-log"},
     [](Parse& p) {
         // Three states: the field stays -1 when neither this nor --no-board-log is given, and the
         // later of the two wins.
         p.o.board_log = 1;
         return true;
     }},
    {{"--no-board-log"},
     [](Parse& p) {
         p.o.board_log = 0;
         return true;
     }},
    {{"--fast"},
     [](Parse& p) {
         p.o.realtime = false;
         return true;
     }},
    {{"--no-idle-skip"},
     [](Parse& p) {
         p.o.idle_skip = false;
         return true;
     }},
    {{"--start"},
     [](Parse& p) {
         if (!p.value() || !ParseAddress(p.v, p.o.start))
             return p.fail("--start needs an address");
         // Set only after the address parsed; the flag is needed because 0 is itself a valid start
         // address.
         p.o.has_start = true;
         return true;
     }},
    {{"-rtc", "--rtc"}, [](Parse& p) { return p.value() && ParseRtc(p.v, p.o, p.error); }},
    {{"--flash-bad-sector"},
     [](Parse& p) {
         uint32_t addr = 0;
         // The bound is checked here because ParseAddress accepts any 32-bit number. The address
         // is stored as given, not rounded to a sector start.
         if (!p.value() || !ParseAddress(p.v, addr) || addr >= sim::NorFlash::kSize)
             return p.fail("--flash-bad-sector needs a flash address below 0x200000");
         p.o.bad_sectors.push_back(addr);
         return true;
     }},
    {{"--hold-keys"}, [](Parse& p) { return p.value() && ParseHoldKeys(p.v, p.o, p.error); }},
    {{"-gdb", "--gdb"},
     [](Parse& p) {
         if (!p.value() || !ParseGdbAddress(p.v, p.o.gdb_host, p.o.gdb_port))
             return p.fail("-gdb needs tcp:HOST:PORT or tcp::PORT");
         p.o.gdb = true;
         return true;
     }},
    {{"-s"},
     [](Parse& p) {
         // Writes the same three fields as -gdb, so when both are given the later one decides host
         // and port.
         p.o.gdb_host = "127.0.0.1";
         p.o.gdb_port = 1234;
         p.o.gdb = true;
         return true;
     }},
    {{"-S"},
     [](Parse& p) {
         p.o.gdb_hold = true;
         return true;
     }},
    {{"--coverage"}, [](Parse& p) { return p.value(p.o.coverage); }},
    {{"--profile"}, [](Parse& p) { return p.value(p.o.profile); }},
    {{"--symbols"}, ApplySymbols},
    {{"--time-limit"},
     [](Parse& p) {
         uint32_t ms = 0;
         // ParseAddress doubles as the number parser, so "0x10" and "10h" both mean 16 ms, and the
         // limit stays within 32 bits. Zero is refused because it is the field's value when the
         // option is absent.
         if (!p.value() || !ParseAddress(p.v, ms) || ms == 0)
             return p.fail("--time-limit needs a number of milliseconds");
         p.o.time_limit_ms = ms;
         return true;
     }},
    // A checked run (frontend/ci_run.h).
    {{"--expect-text"}, [](Parse& p) { return PushValue(p, p.o.expect_texts); }},
    {{"--fail-text"}, [](Parse& p) { return PushValue(p, p.o.fail_texts); }},
    {{"--expect-regex"}, [](Parse& p) { return PushValue(p, p.o.expect_regexes); }},
    {{"--fail-regex"}, [](Parse& p) { return PushValue(p, p.o.fail_regexes); }},
    {{"--scenario"}, [](Parse& p) { return PushValue(p, p.o.scenarios); }},
    {{"--junit"}, [](Parse& p) { return p.value(p.o.junit); }},
    {{"--serial-log"}, [](Parse& p) { return p.value(p.o.serial_log); }},
    {{"--timeout"},
     [](Parse& p) {
         uint32_t ms = 0;
         if (!p.value() || !ParseAddress(p.v, ms) || ms == 0)
             return p.fail("--timeout needs a number of milliseconds");
         p.o.timeout_ms = ms;
         return true;
     }},
    {{"--timeout-exit-code"},
     [](Parse& p) {
         uint32_t code = 0;
         // The range check keeps the code within the 8 bits of a POSIX exit status, and makes the
         // cast to int lossless.
         if (!p.value() || !ParseAddress(p.v, code) || code > 255)
             return p.fail("--timeout-exit-code needs an exit code 0 to 255");
         p.o.timeout_exit_code = static_cast<int>(code);
         return true;
     }},
};

// Matches the whole text, case included: "-s" and "-S" are different rows, and "--name=value"
// forms are not found. The pointer refers to the static table and stays valid; null means an
// unknown option.
const OptionRow* FindOption(const std::string& name) {
    for (const OptionRow& row : kOptions)
        for (const char* n : row.names)
            if (name == n)
                return &row;
    return nullptr;
}

}  // namespace

// Expects the arguments without the program name, and an Options holding the defaults, which an
// empty list leaves untouched. On failure, what earlier options set remains in it. --help and
// --version only set flags, so a later bad option still fails the call.
bool ParseOptions(const std::vector<std::string>& args, Options& o, std::string& error) {
    Parse p{args, 0, o, error, 0, {}};
    // With "--timeout 500 --fast", the row moves i from 0 to 1 to read 500, and ++p.i then lands
    // on --fast at 2.
    for (; p.i < args.size(); ++p.i) {
        const OptionRow* row = FindOption(p.name());
        if (!row) {
            error = "unknown option '" + p.name() + "' (see --help)";
            return false;
        }
        if (!row->apply(p))
            return false;
    }
    // Checked after the walk, so -S may come before or after -gdb or -s.
    if (o.gdb_hold && !o.gdb) {
        error = "-S holds the board for a debugger: give -gdb or -s too";
        return false;
    }
    return true;
}

}  // namespace emu
