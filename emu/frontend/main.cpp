// korax-emu: the command-line front end. Sets up the flash, the console backend and the run
// loop; Ctrl-A escapes on the terminal.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frontend/bios_path.h"
#include "frontend/board_keys.h"
#include "chardev/console.h"
#include "storage/flash_file.h"
#include "gdbstub/gdb_server.h"
#include "machine/machine.h"
#include "frontend/options.h"
#include "storage/rtc_file.h"
#ifdef KORAX_EMU_HAVE_NET
#include "emu/net/net_backend.h"
#include "nic/nic_port.h"
#endif

#ifndef KORAX_DEFAULT_BIOS
#define KORAX_DEFAULT_BIOS ""
#endif
#ifndef KORAX_BUILD_EXE
#define KORAX_BUILD_EXE ""
#endif
#ifndef KORAX_VERSION
#define KORAX_VERSION "unknown"
#endif

namespace {

volatile sig_atomic_t g_quit = 0;
void OnSignal(int) {
    g_quit = 1;
}

using Clock = std::chrono::steady_clock;

bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Lines on stderr end in CR LF; a terminal in its normal mode adds the CR itself.
const char* LineEnd() {
    termios t{};
    const bool adds_cr =
        isatty(2) && tcgetattr(2, &t) == 0 && (t.c_oflag & OPOST) && (t.c_oflag & ONLCR);
    return adds_cr ? "\n" : "\r\n";
}

void Note(const std::string& text) {
    std::fprintf(stderr, "korax-emu: %s%s", text.c_str(), LineEnd());
}

// Network backends attach here: each -netdev/-nic BACKEND becomes a backend on the board's NE2000,
// served between slices.
// The backend is polled on guest-time deadlines: once per guest millisecond, and between
// slices while the board has sent a frame or frames wait for it.
struct Network {
#ifdef KORAX_EMU_HAVE_NET
    std::vector<std::unique_ptr<emu::net::NetBackend>> backends;
    uint64_t next_poll_ps = 0;
    uint64_t board_frames_seen = 0;
#endif
    void serve(emu::Machine& m) {
#ifdef KORAX_EMU_HAVE_NET
        for (auto& b : backends) {
            const uint64_t sent = b->stats().from_board;
            if (sent == board_frames_seen && b->queued() == 0 && m.now_ps() < next_poll_ps)
                continue;
            b->poll(0);
            board_frames_seen = b->stats().from_board;
            next_poll_ps = m.now_ps() + sim::kPsPerMs;
        }
#else
        (void)m;
#endif
    }
    // Sleeps up to `ms` of wall time: until the host side of the network or `wake_fd` (the
    // console's input) has something.
    void wait(int ms, int wake_fd) {
#ifdef KORAX_EMU_HAVE_NET
        if (!backends.empty()) {
            backends.front()->poll(ms, wake_fd);
            next_poll_ps = 0;
            return;
        }
#endif
        pollfd p{wake_fd, POLLIN, 0};
        ::poll(&p, wake_fd >= 0 ? 1 : 0, ms);
    }
    // The next frame for the board has crossed the wire at this guest time (kNoEvent: none).
    uint64_t next_arrival_ps() const {
        uint64_t next = sim::kNoEvent;
#ifdef KORAX_EMU_HAVE_NET
        for (const auto& b : backends) next = std::min(next, b->next_arrival_ps());
#endif
        return next;
    }
    // The board sent a frame and has had nothing since (see NetBackend::answer_due).
    bool answer_due() const {
#ifdef KORAX_EMU_HAVE_NET
        for (const auto& b : backends)
            if (b->answer_due())
                return true;
#endif
        return false;
    }
    // Frames given to the board, and frames it sent, so far.
    uint64_t frames_to_board() const {
        uint64_t n = 0;
#ifdef KORAX_EMU_HAVE_NET
        for (const auto& b : backends) n += b->stats().to_board;
#endif
        return n;
    }
    uint64_t board_frames() const {
        uint64_t n = 0;
#ifdef KORAX_EMU_HAVE_NET
        for (const auto& b : backends) n += b->stats().from_board;
#endif
        return n;
    }
    void print_stats() {
#ifdef KORAX_EMU_HAVE_NET
        for (auto& b : backends) Note(emu::net::FormatNetStats(b->stats()));
#endif
    }
};

void FeedUart(sim::Uart& uart, const std::string& bytes, bool wire) {
    if (wire)
        uart.send(bytes);
    else
        uart.type(bytes);
}

bool AttachNetwork(emu::Machine& m, const std::vector<std::string>& choices, Network& net,
                   std::string& error) {
#ifdef KORAX_EMU_HAVE_NET
    // The board has one controller: one backend, user mode by default (on a free port when
    // 6969 is taken), paced by the board's clock.
    auto backend = emu::net::OpenNetwork(choices, &error);
    if (!backend) {
        if (!choices.empty())
            return false;
        Note("no network (" + error + ")");
        error.clear();
        return true;
    }
    backend->attach(std::make_unique<emu::NicPort>(m.board()));
    Note(backend->describe());
    net.backends.push_back(std::move(backend));
    return true;
#else
    (void)m;
    (void)net;
    if (choices.empty())
        return true;
    error = "this build has no network backends (" + choices.front() + ")";
    return false;
#endif
}

// The monitor image a run boots: -bios, else the installed one beside the program (or this
// build's, run from the build tree). Empty, with the places it looked at, when there is none.
std::string MonitorImage(const emu::Options& o, std::string& looked) {
    if (!o.bios.empty())
        return o.bios;
    return emu::FindBios(
        emu::BiosCandidates(emu::SelfPath(), {KORAX_BUILD_EXE, KORAX_DEFAULT_BIOS}), looked);
}

void PrintVersion(const emu::Options& o) {
    std::printf("korax-emu %s\n", KORAX_VERSION);
    if (!o.pflash.empty() && access(o.pflash.c_str(), F_OK) == 0) {
        std::printf("flash image: %s\n", o.pflash.c_str());
        return;
    }
    std::string looked;
    const std::string bios = MonitorImage(o, looked);
    if (bios.empty())
        std::printf("monitor image: none (looked for %s)\n", looked.c_str());
    else
        std::printf("monitor image: %s\n", bios.c_str());
}

// The flash from the -pflash file, or a fresh board (erased flash with the monitor at 0), which
// becomes the file when one is named. From here on every change of the chip reaches the file.
bool PrepareFlash(emu::Machine& m, const emu::Options& o, emu::FlashFile& file,
                  std::string& error) {
    sim::NorFlash& flash = m.board().flash();
    std::vector<uint8_t> contents;
    using Open = emu::FlashFile::Open;
    Open opened =
        o.pflash.empty() ? Open::Missing : file.open(o.pflash, o.snapshot, contents, error);
    if (opened == Open::Failed)
        return false;
    if (opened == Open::Opened)
        return m.load(0, contents);  // into the chip's own buffer: the CPU maps that memory
    flash.erase_all();
    std::vector<uint8_t> bios;
    std::string looked;
    const std::string path = MonitorImage(o, looked);
    if (path.empty()) {
        error = "no monitor image (looked for " + looked + "); -bios FILE names one";
        return false;
    }
    if (!ReadFile(path, bios) || bios.empty() || bios.size() > sim::NorFlash::kSize) {
        error = "cannot read the monitor image '" + path + "'";
        return false;
    }
    m.load(0, bios);
    if (o.pflash.empty() || o.snapshot || file.create(o.pflash, flash.data(), error))
        return true;
    // Another emulator created it first: that one is used (or refused) as any existing file.
    if (access(o.pflash.c_str(), F_OK) != 0)
        return false;
    error.clear();
    opened = file.open(o.pflash, false, contents, error);
    return opened == Open::Opened && m.load(0, contents);
}

// Writes every change of the chip through to the file; the first failure is reported.
// `last_change_ps`: the guest time of the chip's last change (a word programmed, a sector erased).
void WriteThrough(emu::Machine& m, emu::FlashFile& file, std::string& failure,
                  uint64_t& last_change_ps) {
    sim::NorFlash& flash = m.board().flash();
    flash.set_change_listener(
        [&m, &flash, &file, &failure, &last_change_ps](uint32_t offset, uint32_t bytes) {
            last_change_ps = m.now_ps();
            std::string error;
            if (!file.write(offset, flash.data() + offset, bytes, error) && failure.empty()) {
                failure = error;
                Note(error + " (the board's changes from here on are lost at exit)");
            }
        });
}

// The clock from its base (-rtc base=), moved by the offset its battery kept (-rtc file=, or
// beside the flash file).
bool StartClock(emu::Machine& m, const emu::Options& o, emu::RtcBattery& battery,
                std::string& error) {
    sim::RtcTime base;
    emu::RtcStartTime(o.rtc_base, std::time(nullptr), base);
    const bool fixed = o.rtc_base != "localtime" && o.rtc_base != "utc";
    const uint64_t start_ps = m.now_ps();
    // A fixed base runs with guest time, the host's clock with the wall clock.
    auto base_now = [&m, &o, base, fixed, start_ps] {
        if (fixed)
            return emu::RtcSeconds(base) +
                   static_cast<int64_t>((m.now_ps() - start_ps) / sim::kPsPerSecond);
        sim::RtcTime now;
        emu::RtcStartTime(o.rtc_base, std::time(nullptr), now);
        return emu::RtcSeconds(now);
    };
    const std::string path = !o.rtc_file.empty() ? o.rtc_file
                             : o.pflash.empty()  ? ""
                                                 : o.pflash + ".rtc";
    if (!path.empty() && !battery.open(path, !o.snapshot, base_now, error))
        return false;
    m.board().rtc().set_time(battery.start(base));
    return true;
}

// A signal ends the run between two of the board's steps, which may fall inside a flash command.
// The chip's operation in progress (an erase or a word program: milliseconds of guest time at
// most; not one the chip gave up) is finished first, in short runs, so that the flash and its
// file hold whole operations.
// A command the board was in the middle of is reported, and the exit status says so: the chip
// busy, or changed (a word programmed, a sector erased) within the last second of guest time
// while the board has not yet gone back to waiting for console input (its prompt polls the
// receiver thousands of times a millisecond). False when a command was cut.
bool FinishFlashOperation(emu::Machine& m, uint64_t last_change_ps) {
    constexpr uint64_t kWaitingPolls = 1000;
    sim::NorFlash& flash = m.board().flash();
    flash.sync();
    const bool busy = flash.operation_running();
    const bool written = last_change_ps && m.now_ps() - last_change_ps < sim::kPsPerSecond;
    const bool in_command = busy || (written && m.board().uart(0).idle_polls() < kWaitingPolls);
    const uint64_t give_up = m.now_ps() + 2 * sim::kPsPerSecond;
    while (flash.operation_running() && m.now_ps() < give_up && !m.halted())
        m.run_for(20 * sim::kPsPerUs);
    if (flash.operation_running()) {
        Note(
            "the signal cut the flash chip's operation in progress (it did not end in 2 s of "
            "guest time); the flash holds it half done");
        return false;
    }
    if (in_command)
        Note(
            "the signal cut a flash command of the board: the chip's operation in progress was "
            "finished, the command was not (the flash may hold it in part)");
    return !in_command;
}

class FrontEnd {
   public:
    FrontEnd(emu::Machine& m, emu::Console& console, const emu::Options& o, bool escapes,
             emu::BoardKeys& keys)
        : m_(m), console_(console), o_(o), escapes_(escapes), keys_(keys) {}

    void run() {
        pace_wall_ = Clock::now();
        pace_guest_ = m_.now_ps();
        const uint64_t guest_start = m_.now_ps();
        const uint64_t guest_end =
            o_.time_limit_ms ? guest_start + o_.time_limit_ms * sim::kPsPerMs : 0;
        uint32_t baud = 0;
        while (!g_quit && !quit_ && !m_.halted()) {
            feed_input();
            keys_.update(m_.now_ps());
            if (gdb_ && !debugger_lets_run())
                continue;
            const uint64_t ran_before = m_.instructions();
            const uint64_t skipped_before = m_.stats().skipped_instructions;
            const uint64_t host_waits_before = m_.stats().host_waits;
            m_.run_for(next_run_ps(guest_end));
            if (gdb_)
                gdb_->board_ran();
            const uint64_t ran = m_.instructions() - ran_before;
            const bool waiting =
                (m_.stats().skipped_instructions - skipped_before) * 8 >= ran * 7 && ran > 0;
            note_frames();
            grow_run(waiting);
            count_engine_runs();
            const uint32_t now_baud = m_.board().uart(0).baud();
            if (now_baud != baud)
                console_.set_baud(baud = now_baud);
            if (guest_end && m_.now_ps() >= guest_end)
                break;
            if (o_.realtime)
                wait_for_wall_clock();
            else if (!hold_host_waits(m_.stats().host_waits != host_waits_before))
                wait_for_answer();
        }
        if (m_.halted())
            Note(m_.halt_message());
    }

    void print_stats(double host_s) {
        const auto& s = m_.stats();
        const double guest_s = static_cast<double>(m_.now_ps()) / sim::kPsPerSecond;
        std::fprintf(
            stderr,
            "korax-emu: guest instructions %llu, guest time %.3f s, host time %.3f s, "
            "%.1f MIPS%s"
            "korax-emu: register reads %llu, writes %llu, flash stores %llu, IRQs "
            "%llu, exceptions %llu, resets %llu%s"
            "korax-emu: waiting loops skipped %llu times, %llu instructions (%llu skips in "
            "polls waiting for the host)%s"
            "korax-emu: engine runs %llu (%.2f per received frame up to the board's answer, "
            "%.2f per programmed flash word), flash bank to device space %llu times (%llu "
            "back for code in it), flash reads through the chip %llu%s",
            static_cast<unsigned long long>(m_.instructions()), guest_s, host_s,
            host_s > 0 ? static_cast<double>(m_.instructions()) / host_s / 1e6 : 0.0, LineEnd(),
            static_cast<unsigned long long>(s.mmio_reads),
            static_cast<unsigned long long>(s.mmio_writes),
            static_cast<unsigned long long>(s.flash_stores),
            static_cast<unsigned long long>(s.irqs), static_cast<unsigned long long>(s.exceptions),
            static_cast<unsigned long long>(s.resets), LineEnd(),
            static_cast<unsigned long long>(s.skips),
            static_cast<unsigned long long>(s.skipped_instructions),
            static_cast<unsigned long long>(s.host_waits), LineEnd(),
            static_cast<unsigned long long>(s.engine_runs),
            frames_answered_ ? static_cast<double>(frame_runs_) / frames_answered_ : 0.0,
            flash_words_ ? static_cast<double>(flash_runs_) / flash_words_ : 0.0,
            static_cast<unsigned long long>(s.bank_switches),
            static_cast<unsigned long long>(s.bank_fetch_returns),
            static_cast<unsigned long long>(s.flash_watched_reads), LineEnd());
    }

    void set_network(Network* net) { net_ = net; }
    // A write cycle on the flash bus: the unlock cycles and 0xa0 start a word's programming.
    void count_flash_cycle(uint16_t value) {
        const bool program = (value & 0xff) == 0xa0 && unlock_ == 2;
        unlock_ = (value & 0xff) == 0xaa ? 1 : (value & 0xff) == 0x55 && unlock_ == 1 ? 2 : 0;
        if (program)
            ++programmed_words_;
    }
    // The last byte the board's console showed: an escape's note starts on a line of its own.
    void set_console_last_byte(char* last) { console_last_ = last; }
    void set_debugger(emu::gdb::GdbServer* gdb) { gdb_ = gdb; }

    // With --fast the machine takes whole runs as one slice (see main): a board that
    // computes runs half a millisecond between host checks, as in a paced run; one that only
    // waits runs ahead in longer steps (its loops skipped, a step costs the host a few
    // microseconds however long it is). Host input brings the steps back to the short one.
    static constexpr uint64_t kFastStepPs = sim::kPsPerMs / 2;
    static constexpr uint64_t kFastWaitMaxPs = 16 * sim::kPsPerMs;

   private:
    // Every run ends where a key is let go and at the time limit, paced or not, with a
    // debugger or without: what the board sees happens at the same instruction either way.
    uint64_t next_run_ps(uint64_t guest_end) {
        uint64_t step = run_ps_;
        if (o_.realtime || host_wait_)
            step = waiting_ ? wall_behind_ps() : sim::kPsPerMs;
        const uint64_t now = m_.now_ps();
        const uint64_t key_up = keys_.next_release_ps();
        if (key_up > now)
            step = std::min(step, key_up - now);
        const uint64_t frame_in = net_ ? net_->next_arrival_ps() : sim::kNoEvent;
        if (frame_in != sim::kNoEvent)
            step = std::min(step, frame_in > now ? frame_in - now : sim::kPsPerUs);
        if (guest_end > now)
            step = std::min(step, guest_end - now);
        return step;
    }
    void grow_run(bool waiting) {
        run_ps_ = waiting && !input_seen_ ? std::min(run_ps_ * 2, kFastWaitMaxPs) : kFastStepPs;
        waiting_ = waiting && !input_seen_;
        input_seen_ = false;
    }
    // A frame given to the board, or one on its way, is input as a key is: the board that
    // waited for it has work now.
    void note_frames() {
        if (!net_)
            return;
        const uint64_t in = net_->frames_to_board();
        if (in != frames_in_ || net_->next_arrival_ps() != sim::kNoEvent)
            input_seen_ = true;
        frames_in_ = in;
    }
    uint64_t frames_in_ = 0;
    uint64_t run_ps_ = kFastStepPs;
    bool input_seen_ = false;
    bool waiting_ = false;  // the last run was mostly skipped waiting loops, with no input

    // Paced, a waiting board follows the wall clock: it runs up to where the wall clock is
    // (a millisecond at least), as one run.
    uint64_t wall_behind_ps() const {
        const uint64_t guest_us = (m_.now_ps() - pace_guest_) / sim::kPsPerUs;
        const int64_t behind_us = wall_us() - static_cast<int64_t>(guest_us);
        const uint64_t behind =
            behind_us > 0 ? static_cast<uint64_t>(behind_us) * sim::kPsPerUs : 0;
        return std::clamp(behind, sim::kPsPerMs, kFastWaitMaxPs);
    }
    int64_t wall_us() const {
        return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - pace_wall_)
            .count();
    }
    // The wall clock and guest time that pacing starts from.
    Clock::time_point pace_wall_;
    uint64_t pace_guest_ = 0;

    // Guest time keeps to the wall clock. A board that computes stays within 2 ms ahead of it.
    // One that only waits (its loops were skipped) sleeps first, in poll() on the console and
    // the network, until the wall clock is a long step ahead of it or host input comes, and then
    // catches up in one run: a key or a frame wakes it at once and reaches the board at the
    // guest time of its arrival, and an idle board costs the host one run per step.
    // Guest time stands still while the debugger holds the board; the console input waits in
    // the UART, the network is served, and the wall clock the board is paced by moves on.
    bool debugger_lets_run() {
        gdb_->serve(0);
        if (gdb_->quit())
            quit_ = true;
        if (quit_ || gdb_->board_may_run())
            return !quit_;
        const auto held = Clock::now();
        gdb_->serve(10);
        if (net_)
            net_->wait(0, -1);
        pace_wall_ += Clock::now() - held;
        return false;
    }

    void wait_for_wall_clock() {
        const int64_t guest_us = static_cast<int64_t>((m_.now_ps() - pace_guest_) / sim::kPsPerUs);
        int64_t sleep_us = guest_us + (waiting_ ? kWaitStepUs : 0) - wall_us();
        if (sleep_us <= (waiting_ ? 0 : kComputingLeadUs))
            return;
        if (gdb_)  // the debugger's Ctrl-C is read between runs
            sleep_us = std::min<int64_t>(sleep_us, 10000);
        const int ms = static_cast<int>((sleep_us + 999) / 1000);
        if (net_) {
            net_->wait(ms, console_.input_fd());
            return;
        }
        pollfd p{console_.input_fd(), POLLIN, 0};
        poll(&p, p.fd >= 0 ? 1 : 0, ms);
    }
    static constexpr int64_t kComputingLeadUs = 2000;
    static constexpr int64_t kWaitStepUs = 16000;

    // With --fast, a poll whose budget would run out before the board changes anything it
    // reads (the serial receive loop before its first byte, or between two bytes when the
    // sender pauses) runs at the wall clock's pace from the moment it is seen: the sender
    // has the real board's time to start, however quickly the host could count the budget.
    bool hold_host_waits(bool host_wait) {
        if (host_wait && !host_wait_) {
            pace_wall_ = Clock::now();
            pace_guest_ = m_.now_ps();
        }
        host_wait_ = host_wait;
        if (host_wait_)
            wait_for_wall_clock();
        return host_wait_;
    }
    bool host_wait_ = false;

    // With --fast, a board that sent a frame and now waits is most likely waiting for the
    // answer (the next block of an upload, say): the host gets a moment to send it, and its
    // arrival wakes the wait at once, before guest time runs ahead in long steps.
    // Once per frame of the board: a board that never gets an answer runs ahead as before.
    void wait_for_answer() {
        if (!net_ || !waiting_ || !net_->answer_due() || net_->board_frames() == answer_waited_)
            return;
        answer_waited_ = net_->board_frames();
        net_->wait(kAnswerWaitMs, console_.input_fd());
    }
    static constexpr int kAnswerWaitMs = 2;
    uint64_t answer_waited_ = 0;

    // Engine runs from each frame the board received to its next frame (its answer), and in
    // the runs that programmed words into the flash, for --stats.
    void count_engine_runs() {
        const MachineStatsSnapshot now{m_.stats().engine_runs, programmed_words_,
                                       net_ ? net_->frames_to_board() : 0,
                                       net_ ? net_->board_frames() : 0};
        if (now.words != last_.words) {
            flash_runs_ += now.runs - last_.runs;
            flash_words_ += now.words - last_.words;
        }
        if (now.sent != last_.sent && frame_in_runs_ != ~0ull) {
            frame_runs_ += now.runs - frame_in_runs_;
            ++frames_answered_;
            frame_in_runs_ = ~0ull;
        }
        if (now.received != last_.received)
            frame_in_runs_ = now.runs;  // given to the board at the end of this run
        last_ = now;
    }
    struct MachineStatsSnapshot {
        uint64_t runs = 0, words = 0, received = 0, sent = 0;
    };
    MachineStatsSnapshot last_;
    uint64_t flash_runs_ = 0, flash_words_ = 0;
    uint64_t frame_runs_ = 0, frames_answered_ = 0, frame_in_runs_ = ~0ull;
    uint64_t programmed_words_ = 0;
    int unlock_ = 0;  // unlock cycles seen in a row
    Network* net_ = nullptr;
    emu::gdb::GdbServer* gdb_ = nullptr;

    // Paced (the default): each byte waits until the board has read the one before, so a line
    // written in one piece arrives whole. rx=wire: the bytes arrive at the line's rate, and what
    // the board does not read in time is lost as on the real line.
    void feed_uart(const std::string& bytes) {
        FeedUart(m_.board().uart(0), bytes, o_.serial_rx_wire);
    }

    void feed_input() {
        const std::string in = console_.read_input();
        if (console_.closed() && !eof_noted_) {
            eof_noted_ = true;
            if (o_.time_limit_ms == 0)
                quit_ = true;
        }
        std::string to_board;
        for (char c : in) {
            if (!escapes_) {
                to_board += c;
                continue;
            }
            if (escape_state_ == 0) {
                if (c == 0x01)
                    escape_state_ = 1;
                else
                    to_board += c;
            } else if (escape_state_ == 2 || escape_state_ == 3) {
                board_key(escape_state_ == 3, c);
            } else {
                escape_state_ = 0;
                escape(c, to_board);
            }
        }
        if (!in.empty())
            input_seen_ = true;
        if (!to_board.empty())
            feed_uart(to_board);
    }

    void escape(char c, std::string& to_board) {
        switch (c) {
            case 'x':
                quit_ = true;
                break;
            case 'r':
                open_line();
                Note("reset");
                m_.warm_reset();
                break;
            case 'p':
                open_line();
                Note("power cycle");
                m_.power_on();
                break;
            case 'k':
                escape_state_ = 2;
                break;
            case 'K':
                escape_state_ = 3;
                break;
            case 's':
                open_line();
                print_stats(std::chrono::duration<double>(Clock::now() - began_).count());
                break;
            case 0x01:
                to_board += c;
                break;
            default:
                open_line();
                Note(
                    "Ctrl-A x quit, r reset, p power cycle, k1..k4 press board key, K1..K4 hold "
                    "or let go, s statistics");
                break;
        }
    }

    // Ends the board's unfinished line (a prompt) before a note shares the terminal with it.
    void open_line() {
        if (console_last_ && *console_last_ != '\n') {
            std::fputs(LineEnd(), stderr);
            *console_last_ = '\n';
        }
    }
    char* console_last_ = nullptr;
    const Clock::time_point began_ = Clock::now();

    // Ctrl-A k1..k4 presses a key for 200 ms; Ctrl-A K1..K4 holds it down or lets it go.
    void board_key(bool hold, char c) {
        escape_state_ = 0;
        const int key = c - '0';
        if (!emu::BoardKeys::Valid(key))
            return;
        if (!hold) {
            keys_.press(key, m_.now_ps(), 200 * sim::kPsPerMs);
            return;
        }
        open_line();
        Note("board key " + std::to_string(key) + (keys_.toggle(key) ? " held" : " released"));
    }

    emu::Machine& m_;
    emu::Console& console_;
    const emu::Options& o_;
    bool escapes_;
    int escape_state_ = 0;
    bool quit_ = false;
    bool eof_noted_ = false;
    emu::BoardKeys& keys_;
};

}  // namespace

int main(int argc, char** argv) {
    emu::Options o;
    std::string error;
    if (!emu::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), o, error)) {
        std::fprintf(stderr, "korax-emu: %s\n", error.c_str());
        return 2;
    }
    if (o.help) {
        std::fputs(emu::HelpText().c_str(), stdout);
#ifdef KORAX_EMU_HAVE_NET
        std::printf("\nNetwork backends (-netdev / -nic):\n%s", emu::net::NetOptionHelp());
#endif
        return 0;
    }
    if (o.version) {
        PrintVersion(o);
        return 0;
    }
    emu::FlashFile flash_file;
    std::string flash_failure;
    emu::MachineConfig config;
    config.skip_waiting_loops = o.idle_skip;
    // The front end's runs are the slices: it makes them short while the board computes.
    config.slice_instructions = 1u << 24;
    emu::Machine m(config, emu::MakeUnicornCpu);
    if (m.halted()) {
        std::fprintf(stderr, "korax-emu: %s\n", m.halt_message().c_str());
        return 1;
    }
    Network net;
    if (!PrepareFlash(m, o, flash_file, error) || !AttachNetwork(m, o.netdevs, net, error)) {
        std::fprintf(stderr, "korax-emu: %s\n", error.c_str());
        return 1;
    }
    for (uint32_t addr : o.bad_sectors) m.board().flash().set_bad_sector(addr, true);
    m.power_on();
    emu::RtcBattery battery;
    if (!StartClock(m, o, battery, error)) {
        std::fprintf(stderr, "korax-emu: %s\n", error.c_str());
        return 1;
    }
    for (const emu::ImageLoad& image : o.images) {
        std::vector<uint8_t> bytes;
        if (!ReadFile(image.file, bytes) || !m.load(image.addr, bytes)) {
            std::fprintf(stderr, "korax-emu: cannot put '%s' at 0x%08x\n", image.file.c_str(),
                         image.addr);
            return 1;
        }
        if (image.addr < sim::NorFlash::kSize &&
            !flash_file.write(image.addr, m.board().flash().data() + image.addr,
                              static_cast<uint32_t>(bytes.size()), error)) {
            std::fprintf(stderr, "korax-emu: %s\n", error.c_str());
            return 1;
        }
    }
    uint64_t last_flash_change_ps = 0;
    WriteThrough(m, flash_file, flash_failure, last_flash_change_ps);
    if (o.has_start)
        m.cpu().set_reg(emu::PC, o.start);

    // No SA_RESTART: a signal ends any wait at once.
    struct sigaction on_signal {};
    on_signal.sa_handler = OnSignal;
    sigemptyset(&on_signal.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &on_signal, nullptr);
    signal(SIGPIPE, SIG_IGN);

    auto console = emu::OpenConsole(o.serial, error);
    if (!console) {
        std::fprintf(stderr, "korax-emu: %s\n", error.c_str());
        return 1;
    }
    if (!console->where().empty())
        Note("serial on " + console->where());
    if (!console->wait_for_client(g_quit))
        return 0;
    // The board's bytes of a slice go out together at its end (one write, not one per byte).
    std::string console_out;
    char console_last = '\n';
    m.set_console_output([&console_out](uint8_t byte) { console_out += static_cast<char>(byte); });
    auto flush_console = [&console, &console_out, &console_last] {
        if (!console_out.empty()) {
            console->write_bytes(console_out);
            console_last = console_out.back();
        }
        console_out.clear();
    };
    const bool board_log = o.board_log >= 0 ? o.board_log == 1 : !emu::IsStdioSerial(o.serial);
    if (board_log) {
        m.set_board_listener([](unsigned leds, bool beeper) {
            std::string text = "LEDs ";
            for (int i = 0; i < 4; ++i) text += (leds >> i) & 1 ? '*' : '.';
            text += beeper ? " beeper on" : " beeper off";
            Note(text);
        });
    }

    // UART 1 on the second -serial: the board's bytes out, the host's in as rx= says.
    std::unique_ptr<emu::Console> console1;
    if (o.serial1 != "none") {
        console1 = emu::OpenConsole(o.serial1, error);
        if (!console1) {
            std::fprintf(stderr, "korax-emu: %s\n", error.c_str());
            return 1;
        }
        if (!console1->where().empty())
            Note("serial 1 on " + console1->where());
        if (!console1->wait_for_client(g_quit))
            return 0;
        m.board().uart(1).set_tx_listener(
            [&console1](uint8_t byte, uint64_t) { console1->write(byte); });
    }
    m.board().unimp_log().set_sink(
        [](const std::string& line) { std::fprintf(stderr, "%s\r\n", line.c_str()); });
    m.board().set_log_unmodelled(o.log_unimp);

    std::string rtc_failure;
    m.set_slice_hook([&net, &m, &o, &console1, &battery, &rtc_failure, &flush_console] {
        flush_console();
        net.serve(m);
        std::string e;
        if (!battery.watch(m.board().rtc(), m.now_ps(), e) && rtc_failure.empty())
            Note(rtc_failure = e);
        if (console1) {
            const std::string in = console1->read_input();
            if (!in.empty())
                FeedUart(m.board().uart(1), in, o.serial1_rx_wire);
        }
    });

    std::unique_ptr<emu::gdb::GdbServer> gdb;
    if (o.gdb) {
        gdb = emu::gdb::GdbServer::Open(m, o.gdb_host, o.gdb_port, o.gdb_hold, error);
        if (!gdb) {
            std::fprintf(stderr, "korax-emu: %s\n", error.c_str());
            return 1;
        }
        gdb->set_note(Note);
        Note("gdb on " + gdb->where() + (o.gdb_hold ? ", the board held at reset" : ""));
    }

    const auto start = Clock::now();
    // Keys held from power-on (--hold-keys), for their time or until Ctrl-A K lets go.
    emu::BoardKeys keys(m.board().ports());
    for (int key : o.hold_keys) {
        if (o.hold_keys_ms)
            keys.press(key, m.now_ps(), o.hold_keys_ms * sim::kPsPerMs);
        else
            keys.hold(key);
    }
    FrontEnd front(m, *console, o, emu::IsStdioSerial(o.serial), keys);
    front.set_network(&net);
    front.set_console_last_byte(&console_last);
    front.set_debugger(gdb.get());
    m.board().flash().set_cycle_listener(
        [&front](uint32_t, uint16_t value) { front.count_flash_cycle(value); });
    front.run();
    const bool flash_whole = !g_quit || FinishFlashOperation(m, last_flash_change_ps);
    const double host_s = std::chrono::duration<double>(Clock::now() - start).count();
    if (!battery.look(m.board().rtc(), m.now_ps(), error) && rtc_failure.empty())
        Note(rtc_failure = error);
    flush_console();
    const uint64_t dropped = console->dropped();
    console.reset();  // the terminal back to how it was

    const int status =
        m.halted() || !flash_failure.empty() || !rtc_failure.empty() || !flash_whole ? 1 : 0;
    if (o.stats) {
        front.print_stats(host_s);
        Note("console output lost (nobody reading) " + std::to_string(dropped) + " bytes");
        std::fprintf(stderr, "korax-emu: unmodelled accesses %llu, at %zu registers\r\n",
                     static_cast<unsigned long long>(m.board().unimp_log().count()),
                     m.board().unimp_log().registers());
        net.print_stats();
    }
    return status;
}
