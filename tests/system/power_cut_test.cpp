// Power cuts during the flash commands, on the emulated board with the real monitor image.
//
// Each command runs once from a known flash state while every write cycle that reaches the
// flash chip is recorded. The recorded cycles are then replayed into a second chip model; at
// each cut point that chip loses power (the chip model leaves the running operation's cells
// undefined and says which), its contents go into a fresh board, and the board is powered on:
// does it reach the monitor's prompt, does board key 1 start the application, or does nothing
// start at all? The table printed per command counts the outcomes per sector worked on and
// lists the bytes that are neither the old nor the new contents. Each command's table of
// expected outcomes says which windows of its flash work leave nothing bootable (or no
// application by key); every other cut must start as the command's "otherwise" says, so a change
// in the order of the flash work that opens a new window fails. Every power-on is a new machine,
// and a power-on of contents seen before (in any command of the run) is not repeated.
//
// The cut points are every phase of every sector: before and during each erase, and during and
// after the first, last and every k-th word programmed in each sector (k from
// KORAX_POWER_CUT_EVERY, default 512; 1 cuts during every word). KORAX_POWER_CUT_ALL=1 cuts
// after every single write cycle instead (slow for the large commands). KORAX_POWER_CUT_LIST=1
// prints every cut point and how the board started after it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string_view>
#include <unordered_map>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "../unit/load_net_support.h"
#include "emu_fixture.h"

namespace {

using korax_system::AppImage;
using korax_system::BiosImage;
using korax_test::ConsoleHooks;
using korax_test::TftpPut;

constexpr uint32_t kSector = sim::NorFlash::kSectorSize;
constexpr uint32_t kFlashSize = sim::NorFlash::kSize;
constexpr uint32_t kResident = 0x1f0000;
constexpr uint32_t kBackupSize = 0xf000;
constexpr uint32_t kEntryWord = 0x1fdffc;
constexpr uint32_t kRedirectWord = 0xEA07BFFEu;
constexpr uint32_t kDownload = 0x0c008000;
const char kAppLine[] = "hello from the application\r\n";

using Flash = std::vector<uint8_t>;

void PutWord(Flash& f, uint32_t at, uint32_t w) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(w >> (8 * i));
}

// The monitor at flash 0, nothing else.
Flash MonitorAtZero() {
    Flash f(kFlashSize, 0xff);
    std::copy(BiosImage().begin(), BiosImage().end(), f.begin());
    return f;
}

// The monitor at 0 and its resident copy (what backup makes).
Flash MonitorWithCopy() {
    Flash f = MonitorAtZero();
    std::copy(f.begin(), f.begin() + kBackupSize, f.begin() + kResident);
    return f;
}

// A board in service: the application at 0 (its reset word leading to the resident copy), the
// resident copy, and the application's entry branch in the copy's last sector.
Flash Deployed() {
    Flash f = MonitorWithCopy();
    std::fill(f.begin(), f.begin() + kSector, 0xff);
    std::copy(AppImage().begin(), AppImage().end(), f.begin());
    PutWord(f, 0, kRedirectWord);
    PutWord(f, kEntryWord, 0xEAF80801u);  // branch to the application's entry at 8
    return f;
}

// One write cycle on the flash bus, as the chip saw it.
struct Cycle {
    uint64_t ps;
    uint32_t word;
    uint16_t value;
};

enum class Boot { kPrompt, kPromptAndApp, kAppOnly, kNothing };
constexpr unsigned Bit(Boot b) {
    return 1u << static_cast<unsigned>(b);
}

// Where in the work on a sector the power goes.
enum Phase : unsigned {
    kBeforeErase = 1 << 0,
    kErasing = 1 << 1,
    kErased = 1 << 2,
    kFirstWord = 1 << 3,  // while the sector's first word is programmed
    kProgramming = 1 << 4,
    kLastWord = 1 << 5,  // while its last word is programmed
    kSectorDone = 1 << 6,
};
constexpr unsigned kWhileRewritten = kErasing | kErased | kFirstWord | kProgramming | kLastWord;

// Cuts during `phases` of an operation at a flash address in [from, to) (the sector erased, the
// word programmed) may only end in `outcomes` (Bit()s).
struct Window {
    uint32_t from, to;
    unsigned phases;
    unsigned outcomes;
    const char* why;
};

struct Scenario {
    const char* name = "";
    Flash (*before)() = nullptr;
    std::string keys;                           // typed at the prompt
    const std::vector<uint8_t>* put = nullptr;  // file a host puts over TFTP, if any
    std::string put_name;
    std::vector<uint8_t> sdram;  // placed at the download address first
    std::vector<Window> windows;
    Boot otherwise = Boot::kPrompt;  // how every cut outside the windows starts
    Boot done = Boot::kPrompt;       // how the board starts after the whole command
};

// The uncut run: the command from `before` to the prompt, with every write cycle.
struct Recording {
    Flash before, after;
    std::vector<Cycle> cycles;
    std::string console;
};

bool OutputHas(emu::Machine& m, const std::string& text) {
    return m.board().uart(0).output().find(text) != std::string::npos;
}

Recording Record(const Scenario& s) {
    Recording r;
    r.before = s.before();
    emu::Machine m({}, emu::MakeCpu);
    EXPECT_TRUE(m.load(0, r.before));
    m.power_on();
    EXPECT_TRUE(korax_system::RunToPrompt(m));
    if (!s.sdram.empty()) {
        EXPECT_TRUE(m.load(kDownload, s.sdram));
    }
    m.board().uart(0).clear_output();
    sim::NorFlash& flash = m.board().flash();
    flash.set_cycle_listener([&](uint32_t word, uint16_t value) {
        r.cycles.push_back({m.board().clock().now_ps(), word, value});
    });
    ConsoleHooks hooks(m.board());
    std::unique_ptr<TftpPut> put;
    if (s.put)
        put = std::make_unique<TftpPut>(m.board(), hooks, "Press ESC key to exit\r\n", *s.put,
                                        s.put_name);
    hooks.When("[y/n]", [&] { m.board().uart(0).type("y"); });
    m.board().uart(0).type(s.keys);
    EXPECT_TRUE(m.run_until(
        [&] {
            return OutputHas(m, "\r\n") && korax_system::AtPrompt(m) && (!put || put->finished());
        },
        120 * sim::kPsPerSecond))
        << korax_test::Escape(m.board().uart(0).output());
    if (put) {
        EXPECT_TRUE(put->finished());
    }
    flash.set_cycle_listener(nullptr);
    r.console = korax_system::Output(m);
    r.after.assign(flash.data(), flash.data() + kFlashSize);
    return r;
}

// A board that took this many exceptions without reaching a prompt runs no monitor: erased or
// half-programmed vectors lead from one exception into the next (a sound boot takes none).
constexpr uint64_t kExceptionLoop = 10000;

// Powers on a new board holding `image` in its flash: nothing of an earlier power-on carries over.
Boot PowerOn(const Flash& image) {
    emu::Machine m({}, emu::MakeCpu);
    m.load(0, image);
    m.power_on();
    m.board().uart(0).clear_output();
    // A sound monitor reaches its prompt well within this (its banner takes about 50 ms).
    m.run_until(
        [&] {
            return korax_system::AtPrompt(m) || OutputHas(m, kAppLine) || m.halted() ||
                   m.stats().exceptions >= kExceptionLoop;
        },
        600 * sim::kPsPerMs);
    if (OutputHas(m, kAppLine))
        return Boot::kAppOnly;
    if (!korax_system::AtPrompt(m))
        return Boot::kNothing;
    m.board().uart(0).clear_output();
    const uint64_t exceptions = m.stats().exceptions;
    m.board().ports().set_key(1, true);
    m.run_for(100 * sim::kPsPerMs);
    m.board().ports().set_key(1, false);
    // The application prints its line and returns; without one the monitor says so, or the
    // branch leads nowhere.
    m.run_until(
        [&] {
            return OutputHas(m, kAppLine) || m.halted() ||
                   (OutputHas(m, "\n") && korax_system::AtPrompt(m));
        },
        300 * sim::kPsPerMs);
    // Only a start through the entry branch counts: code that slid through erased words into
    // an exception vector and printed the line by chance did not start the application.
    const bool started = OutputHas(m, kAppLine) && m.stats().exceptions == exceptions;
    return started ? Boot::kPromptAndApp : Boot::kPrompt;
}

const char* BootName(Boot boot) {
    switch (boot) {
        case Boot::kPrompt:
            return "monitor prompt";
        case Boot::kPromptAndApp:
            return "monitor prompt, application by key";
        case Boot::kAppOnly:
            return "application at reset";
        case Boot::kNothing:
            break;
    }
    return "nothing bootable";
}

const char* PhaseName(Phase phase) {
    switch (phase) {
        case kBeforeErase:
            return "before erase";
        case kErasing:
            return "erasing";
        case kErased:
            return "erased";
        case kFirstWord:
            return "first word";
        case kProgramming:
            return "programming";
        case kLastWord:
            return "last word";
        case kSectorDone:
            break;
    }
    return "sector done";
}

// One cut point: the first `applied` write cycles reached the chip; the power goes right after
// the last of them, or (`settled`) just before the next one, when the operation it started
// has had its time.
struct Cut {
    size_t applied;
    bool settled;
    uint32_t sector;  // the sector worked on
    Phase phase;
    uint32_t addr;  // of the operation: the sector erased or the word programmed
};

// The outcomes a cut may have (Bit()s), and the window that says so (null: none).
unsigned Allowed(const Scenario& s, const Cut& cut, const Window** window) {
    for (const Window& w : s.windows) {
        if (cut.addr >= w.from && cut.addr < w.to && (w.phases & cut.phase)) {
            *window = &w;
            return w.outcomes;
        }
    }
    *window = nullptr;
    return Bit(s.otherwise);
}

std::string Outcomes(unsigned bits) {
    std::string out;
    for (Boot b : {Boot::kPrompt, Boot::kPromptAndApp, Boot::kAppOnly, Boot::kNothing})
        if (bits & Bit(b))
            out += (out.empty() ? "" : " or ") + std::string(BootName(b));
    return out;
}

struct SectorRow {
    std::vector<std::string> phases;
    unsigned cuts = 0, prompt = 0, app = 0, nothing = 0;
    uint32_t neither_lo = UINT32_MAX, neither_hi = 0;  // bytes neither old nor new
};

unsigned EnvUnsigned(const char* name, unsigned fallback) {
    const char* v = std::getenv(name);
    return v && *v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : fallback;
}

// The operations the chip started (program or erase), found by replaying the cycles.
struct Operation {
    size_t cycle;  // the cycle that started it
    uint32_t sector;
    bool erase;
    uint32_t addr;  // the sector erased or the word programmed
};

std::vector<Operation> Operations(const std::vector<Cycle>& cycles, const Flash& before) {
    sim::Clock clock;
    sim::NorFlash chip(clock, sim::BoardConfig{}.flash_chip, sim::BoardConfig{}.flash_timing);
    std::copy(before.begin(), before.end(), chip.data());
    std::vector<Operation> ops;
    bool busy = false;
    for (size_t i = 0; i < cycles.size(); ++i) {
        clock.advance_to_ps(cycles[i].ps);
        chip.sync();
        const bool was_busy = !chip.in_read_mode();
        chip.write(2 * cycles[i].word, 2, cycles[i].value);
        busy = !chip.in_read_mode();
        if (busy && !was_busy) {
            const uint32_t at = 2 * cycles[i].word;
            // An erase's sixth cycle follows the set-up command 0x80 three cycles earlier.
            const bool erase = i >= 3 && (cycles[i - 3].value & 0xff) == 0x80;
            ops.push_back({i, at & ~(kSector - 1), erase, erase ? at & ~(kSector - 1) : at});
        }
    }
    return ops;
}

bool LastInSector(const std::vector<Operation>& ops, size_t o) {
    return o + 1 == ops.size() || ops[o + 1].erase || ops[o + 1].sector != ops[o].sector;
}

// The phase of a cut while program operation `o` runs.
Phase WordPhase(const std::vector<Operation>& ops, size_t o) {
    if (o == 0 || ops[o - 1].erase || ops[o - 1].sector != ops[o].sector)
        return kFirstWord;
    return LastInSector(ops, o) ? kLastWord : kProgramming;
}

// The cut right after cycle `applied`, with the phase of the operation last started then.
Cut CycleCut(const std::vector<Operation>& ops, size_t applied) {
    size_t o = 0;
    while (o < ops.size() && ops[o].cycle < applied) ++o;
    if (o == 0)
        return {applied, false, ops[0].sector, kBeforeErase, ops[0].sector};
    const Operation& op = ops[--o];
    const bool running = applied == op.cycle + 1;  // cycles after it belong to the next command
    if (op.erase)
        return {applied, false, op.sector, running ? kErasing : kErased, op.addr};
    if (running)
        return {applied, false, op.sector, WordPhase(ops, o), op.addr};
    return {applied, false, op.sector, LastInSector(ops, o) ? kSectorDone : kProgramming, op.addr};
}

std::vector<Cut> CutPoints(const std::vector<Cycle>& cycles, const std::vector<Operation>& ops) {
    std::vector<Cut> cuts;
    if (ops.empty())
        return cuts;
    if (EnvUnsigned("KORAX_POWER_CUT_ALL", 0)) {
        for (size_t i = 0; i < cycles.size(); ++i) cuts.push_back(CycleCut(ops, i + 1));
        return cuts;
    }
    const unsigned every = std::max(1u, EnvUnsigned("KORAX_POWER_CUT_EVERY", 512));
    constexpr size_t kEraseCycles = 6;
    unsigned nth = 0;
    for (size_t o = 0; o < ops.size(); ++o) {
        const Operation& op = ops[o];
        if (op.erase) {
            const size_t start = op.cycle + 1 >= kEraseCycles ? op.cycle + 1 - kEraseCycles : 0;
            cuts.push_back({start, true, op.sector, kBeforeErase, op.addr});
            cuts.push_back({op.cycle + 1, false, op.sector, kErasing, op.addr});
            cuts.push_back({op.cycle + 1, true, op.sector, kErased, op.addr});
            nth = 0;
            continue;
        }
        const Phase phase = WordPhase(ops, o);
        if (phase != kProgramming || ++nth % every == 0)
            cuts.push_back({op.cycle + 1, false, op.sector, phase, op.addr});
        if (LastInSector(ops, o))
            cuts.push_back({op.cycle + 1, true, op.sector, kSectorDone, op.addr});
    }
    return cuts;
}

std::string HexRange(uint32_t lo, uint32_t hi) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "0x%06x-0x%06x", lo, hi);
    return buf;
}

// Boots of identical contents repeat, within a command and across the commands of one run:
// keyed by a hash of the whole flash.
Boot CachedPowerOn(const Flash& image, size_t* power_ons) {
    static std::unordered_map<size_t, Boot> seen;
    const size_t key = std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
    auto known = seen.find(key);
    if (known != seen.end())
        return known->second;
    ++*power_ons;
    return seen[key] = PowerOn(image);
}

class PowerCut : public testing::TestWithParam<Scenario> {
   protected:
    void SetUp() override {
        const std::string missing = korax_system::MissingAppImages();
        if (!missing.empty())
            GTEST_SKIP() << missing;
    }
};

TEST_P(PowerCut, EveryPhaseOfEverySector) {
    const Scenario& s = GetParam();
    const Recording r = Record(s);
    ASSERT_FALSE(r.cycles.empty()) << korax_test::Escape(r.console);
    const std::vector<Operation> ops = Operations(r.cycles, r.before);
    const std::vector<Cut> cuts = CutPoints(r.cycles, ops);

    sim::Clock clock;
    sim::NorFlash chip(clock, sim::BoardConfig{}.flash_chip, sim::BoardConfig{}.flash_timing);
    std::copy(r.before.begin(), r.before.end(), chip.data());
    std::map<uint32_t, SectorRow> rows;
    std::vector<uint32_t> order;
    std::vector<unsigned> window_cuts(s.windows.size());
    size_t next = 0, power_ons = 0;
    for (const Cut& cut : cuts) {
        for (; next < cut.applied; ++next) {
            clock.advance_to_ps(r.cycles[next].ps);
            chip.write(2 * r.cycles[next].word, 2, r.cycles[next].value);
        }
        if (cut.settled)
            clock.advance_to_ps(next < r.cycles.size() ? r.cycles[next].ps
                                                       : clock.now_ps() + sim::kPsPerSecond);
        sim::NorFlash lost = chip;  // the chip whose power goes now
        lost.power_cycle();
        const sim::CutDamage damage = lost.last_cut();
        const Flash image(lost.data(), lost.data() + kFlashSize);
        // The chip model: what it left undefined is the operation's own word or sector.
        if (damage.bytes) {
            EXPECT_EQ(damage.first & ~(kSector - 1), cut.sector) << cut.applied;
            EXPECT_EQ(damage.bytes, damage.erase ? kSector : 2u);
        }
        SectorRow& row = rows[cut.sector];
        if (row.cuts == 0)
            order.push_back(cut.sector);
        const std::string phase = PhaseName(cut.phase);
        if (std::find(row.phases.begin(), row.phases.end(), phase) == row.phases.end())
            row.phases.push_back(phase);
        ++row.cuts;
        for (uint32_t i = 0; i < kFlashSize; ++i) {
            if (image[i] == r.before[i] || image[i] == r.after[i])
                continue;
            // Neither old nor new: only the sector being worked on may hold such bytes.
            EXPECT_EQ(i & ~(kSector - 1), cut.sector)
                << std::hex << "byte 0x" << i << " after cycle " << std::dec << cut.applied;
            row.neither_lo = std::min(row.neither_lo, i);
            row.neither_hi = std::max(row.neither_hi, i);
        }
        const Boot boot = CachedPowerOn(image, &power_ons);
        const Window* window = nullptr;
        const unsigned allowed = Allowed(s, cut, &window);
        if (window)
            ++window_cuts[static_cast<size_t>(window - s.windows.data())];
        EXPECT_TRUE(allowed & Bit(boot))
            << "cut after " << cut.applied << " cycles" << (cut.settled ? ", settled" : "") << " ("
            << phase << ", sector 0x" << std::hex << cut.sector << std::dec
            << "): " << BootName(boot) << ", expected " << Outcomes(allowed)
            << (window ? std::string(": ") + window->why : std::string());
        if (std::getenv("KORAX_POWER_CUT_LIST"))
            std::printf("cut after %zu cycles%s (%s, sector 0x%x): %s; word at 0x%x: %08x\n",
                        cut.applied, cut.settled ? ", settled" : "", phase.c_str(), cut.sector,
                        BootName(boot), kEntryWord,
                        static_cast<unsigned>(image[kEntryWord] | image[kEntryWord + 1] << 8 |
                                              image[kEntryWord + 2] << 16 |
                                              static_cast<unsigned>(image[kEntryWord + 3]) << 24));
        row.prompt += boot == Boot::kPrompt || boot == Boot::kPromptAndApp;
        row.app += boot == Boot::kPromptAndApp || boot == Boot::kAppOnly;
        row.nothing += boot == Boot::kNothing;
    }

    // Each window that rules out the usual outcome is one the command opens: one that no cut
    // falls into is stale.
    for (size_t w = 0; w < s.windows.size(); ++w) {
        if (!(s.windows[w].outcomes & Bit(s.otherwise))) {
            EXPECT_GT(window_cuts[w], 0u) << "no cut in the window: " << s.windows[w].why;
        }
    }

    // Uncut, the command leaves a board that starts.
    const Boot uncut = CachedPowerOn(r.after, &power_ons);
    EXPECT_EQ(BootName(uncut), std::string(BootName(s.done)));

    std::printf(
        "\npower cuts during %s: %zu write cycles, %zu operations, %zu cut points, "
        "%zu power-ons\n",
        s.name, r.cycles.size(), ops.size(), cuts.size(), power_ons);
    std::printf("%-9s %5s %7s %5s %8s  %-29s %s\n", "sector", "cuts", "prompt", "app", "nothing",
                "neither old nor new", "phases cut");
    unsigned total[4] = {};
    for (uint32_t sector : order) {
        const SectorRow& row = rows[sector];
        std::string phases;
        for (const std::string& p : row.phases) phases += (phases.empty() ? "" : ", ") + p;
        const std::string neither =
            row.neither_hi ? HexRange(row.neither_lo, row.neither_hi) : std::string("none");
        std::printf("0x%06x  %5u %7u %5u %8u  %-29s %s\n", sector, row.cuts, row.prompt, row.app,
                    row.nothing, neither.c_str(), phases.c_str());
        total[0] += row.cuts;
        total[1] += row.prompt;
        total[2] += row.app;
        total[3] += row.nothing;
    }
    std::printf("%-9s %5u %7u %5u %8u\n", "all", total[0], total[1], total[2], total[3]);
    std::printf("uncut: %s\n", BootName(uncut));
    std::fflush(stdout);
}

std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 13 + 1);
    return b;
}

// The application followed by data, three sectors long, at the download address.
std::vector<uint8_t> AppOverSectors(size_t n) {
    std::vector<uint8_t> b = Pattern(n);
    std::copy(AppImage().begin(), AppImage().end(), b.begin());
    return b;
}

// The known windows. Word 0 holds no branch from the start of sector 0's erase until both of
// its halves are programmed again: the processor finds no code at reset.
const Window kResetWordGone = {0, 4, kErasing | kErased | kFirstWord | kProgramming,
                               Bit(Boot::kNothing),
                               "word 0 holds no branch until the redirection is programmed again"};
// The application's entry branch is the last word of the sector the environment record shares;
// the monitor (reset redirected to its copy) still starts while that sector is rewritten.
const Window kEntryBranchGone = {0x1fd000, 0x1fe000, kWhileRewritten, Bit(Boot::kPrompt),
                                 "the entry branch is gone until the sector's last word"};
// biosprg rewrites the monitor at 0 in place, with its own reset word: whether a half-written
// monitor still starts depends on which of its code the boot runs through.
const Window kMonitorRewritten = {0, kBackupSize, kWhileRewritten,
                                  Bit(Boot::kPrompt) | Bit(Boot::kNothing),
                                  "the monitor at 0 is being rewritten in place"};
// With the application's entry branch written last, only the finished command starts it.
const Window kEntryBranchWritten = {0x1fd000, 0x1fe000, kSectorDone, Bit(Boot::kPromptAndApp),
                                    "the entry branch is written"};

// While the application's own code is programmed again, board key 1 may find it incomplete.
Window AppCodeIncomplete() {
    return {4, static_cast<uint32_t>(AppImage().size()), kProgramming,
            Bit(Boot::kPrompt) | Bit(Boot::kPromptAndApp), "the application's code is incomplete"};
}

Scenario Make(const char* name, Flash (*before)(), const std::string& keys, Boot otherwise,
              std::vector<Window> windows) {
    Scenario s;
    s.name = name;
    s.before = before;
    s.keys = keys;
    s.otherwise = s.done = otherwise;
    s.windows = std::move(windows);
    return s;
}

Scenario WithSdram(Scenario s, std::vector<uint8_t> sdram) {
    s.sdram = std::move(sdram);
    return s;
}

Scenario Done(Scenario s, Boot done) {
    s.done = done;
    return s;
}

Scenario WithPut(Scenario s, const std::vector<uint8_t>* put, const std::string& name) {
    s.put = put;
    s.put_name = name;
    return s;
}

std::vector<Scenario> Scenarios() {
    const Boot app = Boot::kPromptAndApp;
    return {
        Make("senv", Deployed, "senv\r", app, {kEntryBranchGone}),
        WithSdram(Make("prog_one_sector", Deployed, "prog 0 c008000 800\r", app,
                       {kResetWordGone, AppCodeIncomplete(), kEntryBranchGone}),
                  AppOverSectors(0x800)),
        WithSdram(Make("prog_several_sectors", Deployed, "prog 0 c008000 2800\r", app,
                       {kResetWordGone, AppCodeIncomplete(), kEntryBranchGone}),
                  AppOverSectors(0x2800)),
        // Before the entry branch is written, the resident copy's word there is erased.
        Done(WithPut(Make("appprog", MonitorWithCopy, "appprog\r", Boot::kPrompt,
                          {kResetWordGone, kEntryBranchWritten}),
                     &AppImage(), "korax_app.bin"),
             app),
        WithPut(Make("biosprg", MonitorWithCopy, "biosprg\r", Boot::kPrompt, {kMonitorRewritten}),
                &BiosImage(), "korax_bios.bin"),
        Make("backup", MonitorAtZero, "backup\r", Boot::kPrompt, {}),
        Make("copy", Deployed, "copy 0 100000 2000\r", app, {}),
    };
}

INSTANTIATE_TEST_SUITE_P(Commands, PowerCut, testing::ValuesIn(Scenarios()),
                         [](const testing::TestParamInfo<Scenario>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
