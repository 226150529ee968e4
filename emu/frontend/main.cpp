// korax-emu: the command-line front end. Sets up the board from the options, opens the console,
// the network and the debugger, and hands the machine to the run loop (front_end.h).
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "chardev/console.h"
#include "engine/engine.h"
#include "frontend/board_keys.h"
#include "frontend/ci_run.h"
#include "setup/board_setup.h"
#include "setup/insight_setup.h"
#include "frontend/front_end.h"
#include "setup/network.h"
#include "chardev/notes.h"
#include "options/options.h"
#include "gdbstub/gdb_server.h"
#include "machine/machine.h"
#include "storage/flash_file.h"
#include "storage/rtc_file.h"

namespace {

volatile sig_atomic_t g_quit = 0;
void OnSignal(int) {
    g_quit = 1;
}

using Clock = std::chrono::steady_clock;
using emu::Note;

int Fail(const std::string& error) {
    std::fprintf(stderr, "korax-emu: %s\n", error.c_str());
    return 1;
}

// -h and --version are answered without a board: true when one was.
bool AnswerInformational(const emu::Options& o) {
    if (o.help) {
        std::fputs(emu::HelpText().c_str(), stdout);
#ifdef KORAX_EMU_HAVE_NET
        std::printf("\nNetwork backends (-netdev / -nic):\n%s", emu::net::NetOptionHelp());
#endif
        return true;
    }
    if (o.version) {
        emu::PrintVersion(o);
        return true;
    }
    return false;
}

// The images of -device loader and --image, into memory and (those in the flash) its file.
bool LoadImages(emu::Machine& m, const emu::Options& o, emu::FlashFile& flash_file,
                std::string& error) {
    for (const emu::ImageLoad& image : o.images) {
        std::vector<uint8_t> bytes;
        if (!emu::ReadFile(image.file, bytes) || !m.load(image.addr, bytes)) {
            char addr[16];
            std::snprintf(addr, sizeof addr, "0x%08x", image.addr);
            error = "cannot put '" + image.file + "' at " + addr;
            return false;
        }
        if (image.addr < sim::NorFlash::kSize &&
            !flash_file.write(image.addr, m.board().flash().data() + image.addr,
                              static_cast<uint32_t>(bytes.size()), error))
            return false;
    }
    return true;
}

// No SA_RESTART: a signal ends any wait at once.
void CatchSignals() {
    struct sigaction on_signal {};
    on_signal.sa_handler = OnSignal;
    sigemptyset(&on_signal.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &on_signal, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

// The console of a -serial choice, with its client. Null: it did not open (`error`), or a
// signal came while it waited for its client (`ended`).
std::unique_ptr<emu::Console> OpenSerial(const std::string& choice, const std::string& label,
                                         std::string& error, bool& ended) {
    auto console = emu::OpenConsole(choice, error);
    if (!console)
        return nullptr;
    if (!console->where().empty())
        Note(label + " on " + console->where());
    if (!console->wait_for_client(g_quit)) {
        ended = true;
        return nullptr;
    }
    return console;
}

// The board's bytes of a slice go out together at its end (one write, not one per byte), to
// the console and the serial log.
struct ConsoleOutput {
    std::string pending;
    char last = '\n';
    std::ofstream log;
    void flush(emu::Console& console) {
        if (!pending.empty()) {
            console.write_bytes(pending);
            last = pending.back();
            if (log.is_open())
                log.write(pending.data(), static_cast<std::streamsize>(pending.size()));
        }
        pending.clear();
    }
};

void NoteBoardOutputs(emu::Machine& m) {
    m.set_board_listener([](unsigned leds, bool beeper) {
        std::string text = "LEDs ";
        for (int i = 0; i < 4; ++i) text += (leds >> i) & 1 ? '*' : '.';
        text += beeper ? " beeper on" : " beeper off";
        Note(text);
    });
}

// Keys held from power-on (--hold-keys), for their time or until Ctrl-A K lets go.
void HoldKeys(emu::BoardKeys& keys, const emu::Options& o, uint64_t now_ps) {
    for (int key : o.hold_keys) {
        if (o.hold_keys_ms)
            keys.press(key, now_ps, o.hold_keys_ms * sim::kPsPerMs);
        else
            keys.hold(key);
    }
}

void PrintStats(emu::FrontEnd& front, emu::Machine& m, emu::Network& net, double host_s,
                uint64_t dropped) {
    front.print_stats(host_s);
    Note("console output lost (nobody reading) " + std::to_string(dropped) + " bytes");
    std::fprintf(stderr, "korax-emu: unmodelled accesses %llu, at %zu registers\r\n",
                 static_cast<unsigned long long>(m.board().unimp_log().count()),
                 m.board().unimp_log().registers());
    net.print_stats();
}

// Each line a note of its own.
void NoteLines(const std::string& text) {
    size_t from = 0;
    for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
        Note(text.substr(from, nl - from));
}

// Everything one run of the board holds, in the order it is built (and torn down in reverse).
struct Run {
    // `checked`: the checks and scenarios of a checked run, read before the board starts.
    Run(const emu::Options& options, emu::CheckedRun* checks)
        : o(options), checked(checks), m(MachineConfigFor(options), emu::MakeCpu) {}

    static emu::MachineConfig MachineConfigFor(const emu::Options& o) {
        emu::MachineConfig config;
        config.skip_waiting_loops = o.idle_skip;
        // The front end's runs are the slices: it makes them short while the board computes.
        config.slice_instructions = 1u << 24;
        return config;
    }

    const emu::Options& o;
    emu::CheckedRun* checked;  // null: an interactive run
    ConsoleOutput out;
    emu::Machine m;
    emu::FlashFile flash_file;
    std::string flash_failure;
    emu::Network net;
    emu::RtcBattery battery;
    uint64_t last_flash_change_ps = 0;
    std::unique_ptr<insight::Recorder> recorder;
    std::unique_ptr<emu::Console> console;
    // A checked run's board, once it exists: it sees every byte of both UARTs.
    emu::ScenarioBoard* scenario_board = nullptr;
    std::unique_ptr<emu::Console> console1;  // UART 1 on the second -serial
    std::string rtc_failure;
    std::unique_ptr<emu::gdb::GdbServer> gdb;
    // What the run loop leaves for the exit.
    bool flash_whole = true;
    bool recorded = true;
    int checked_status = emu::kExitPassed;
};

// Checks and scenarios are read whole before the board starts: a mistake costs no run. False:
// one has a mistake (`error`).
bool ReadChecks(const emu::Options& o, emu::CheckedRun& checked, std::string& error) {
    return !emu::WantsCheckedRun(o) || emu::PrepareCheckedRun(o, checked, error);
}

// --serial-log: the board's console bytes into a file as well.
bool OpenSerialLog(Run& r, std::string& error) {
    if (r.o.serial_log.empty())
        return true;
    r.out.log.open(r.o.serial_log, std::ios::binary | std::ios::trunc);
    if (!r.out.log)
        error = "cannot write the serial log " + r.o.serial_log;
    return static_cast<bool>(r.out.log);
}

// The board powered on with its flash, network, clock and images, the flash file kept in step.
bool BuildBoard(Run& r, std::string& error) {
    emu::Machine& m = r.m;
    if (m.halted()) {
        error = m.halt_message();
        return false;
    }
    if (!emu::PrepareFlash(m, r.o, r.flash_file, error) ||
        !emu::AttachNetwork(m, r.o.netdevs, r.net, error))
        return false;
    for (uint32_t addr : r.o.bad_sectors) m.board().flash().set_bad_sector(addr, true);
    m.power_on();
    if (!emu::StartClock(m, r.o, r.battery, error) || !LoadImages(m, r.o, r.flash_file, error))
        return false;
    emu::WriteThrough(m, r.flash_file, r.flash_failure, r.last_flash_change_ps);
    if (r.o.has_start)
        m.cpu().set_reg(emu::PC, r.o.start);
    return true;
}

// Coverage and the profile of the run (--coverage, --profile), when asked for.
bool StartRecording(Run& r, std::string& error) {
    std::string looked, notes;
    const emu::StepWrites steps = r.checked ? emu::WrittenBySteps(*r.checked) : emu::StepWrites{};
    r.recorder = emu::StartRecorder(r.m, r.o, emu::MonitorImage(r.o, looked), steps, error, notes);
    if (!error.empty())
        return false;
    NoteLines(notes);
    return true;
}

// UART 0's console, and UART 1's when there is a second -serial: the board's bytes out, the
// host's in as rx= says. False: one did not open (`error`) or a signal ended the wait (`ended`).
bool OpenConsoles(Run& r, std::string& error, bool& ended) {
    emu::Machine& m = r.m;
    r.console = OpenSerial(r.o.serial, "serial", error, ended);
    if (!r.console)
        return false;
    m.set_console_output([&r](uint8_t byte) {
        r.out.pending += static_cast<char>(byte);
        if (r.scenario_board)
            r.scenario_board->on_output(0, byte);
    });
    if (r.o.board_log >= 0 ? r.o.board_log == 1 : !emu::IsStdioSerial(r.o.serial))
        NoteBoardOutputs(m);
    if (r.o.serial1 != "none") {
        r.console1 = OpenSerial(r.o.serial1, "serial 1", error, ended);
        if (!r.console1)
            return false;
    }
    m.board().uart(1).set_tx_listener([&r](uint8_t byte, uint64_t) {
        if (r.console1)
            r.console1->write(byte);
        if (r.scenario_board)
            r.scenario_board->on_output(1, byte);
    });
    m.board().unimp_log().set_sink(
        [](const std::string& line) { std::fprintf(stderr, "%s\r\n", line.c_str()); });
    m.board().set_log_unmodelled(r.o.log_unimp);
    return true;
}

// Between slices: the console's bytes out, the network pumped, the clock's battery kept, UART 1's
// input fed.
void ServeBetweenSlices(Run& r) {
    r.m.set_slice_hook([&r] {
        emu::Machine& m = r.m;
        r.out.flush(*r.console);
        r.net.serve(m);
        std::string e;
        if (!r.battery.watch(m.board().rtc(), m.now_ps(), e) && r.rtc_failure.empty())
            Note(r.rtc_failure = e);
        if (r.console1) {
            const std::string in = r.console1->read_input();
            if (!in.empty())
                emu::FeedUart(m.board().uart(1), in, r.o.serial1_rx_wire);
        }
    });
}

// The GDB server of -gdb, with the recorder's monitor commands.
bool OpenDebugger(Run& r, std::string& error) {
    if (!r.o.gdb)
        return true;
    r.gdb = emu::gdb::GdbServer::Open(r.m, r.o.gdb_host, r.o.gdb_port, r.o.gdb_hold, error);
    if (!r.gdb)
        return false;
    r.gdb->set_note(Note);
    r.gdb->add_monitor_commands(
        [&recorder = r.recorder](const std::string& command, std::string& reply) {
            return emu::RecorderCommand(recorder.get(), command, reply);
        },
        emu::kRecorderCommandsHelp);
    Note("gdb on " + r.gdb->where() + (r.o.gdb_hold ? ", the board held at reset" : ""));
    return true;
}

// The run loop until the board halts, the run ends or a signal comes; then the flash operation
// finished, the clock's battery written, the console given back, the statistics and the
// recorder's files.
void RunBoard(Run& r) {
    emu::Machine& m = r.m;
    const auto start = Clock::now();
    emu::BoardKeys keys(m.board().ports());
    HoldKeys(keys, r.o, m.now_ps());
    emu::FrontEnd front(m, *r.console, r.o, emu::IsStdioSerial(r.o.serial), keys, g_quit);
    front.set_network(&r.net);
    front.set_console_last_byte(&r.out.last);
    front.set_debugger(r.gdb.get());
    m.board().flash().set_cycle_listener(
        [&front](uint32_t, uint16_t value) { front.count_flash_cycle(value); });
    if (r.checked) {
        emu::ScenarioBoard board(m, keys, r.net);
        r.scenario_board = &board;
        board.set_recorder(r.recorder.get());
        board.set_interrupt_signal(g_quit);
        r.checked_status = emu::RunChecked(*r.checked, r.o, board);
        r.scenario_board = nullptr;
    } else {
        front.run();
    }
    r.flash_whole = !g_quit || emu::FinishFlashOperation(m, r.last_flash_change_ps);
    const double host_s = std::chrono::duration<double>(Clock::now() - start).count();
    std::string error;
    if (!r.battery.look(m.board().rtc(), m.now_ps(), error) && r.rtc_failure.empty())
        Note(r.rtc_failure = error);
    r.out.flush(*r.console);
    const uint64_t dropped = r.console->dropped();
    r.console.reset();  // the terminal back to how it was

    if (r.o.stats)
        PrintStats(front, m, r.net, host_s, dropped);
    std::string written;
    r.recorded = !r.recorder || r.recorder->write_files(written);
    NoteLines(written);
}

int ExitStatus(const Run& r) {
    const int status = r.m.halted() || !r.flash_failure.empty() || !r.rtc_failure.empty() ||
                               !r.flash_whole || !r.recorded
                           ? 1
                           : 0;
    // A checked run's own verdict, unless it passed and something else failed.
    return r.checked && (r.checked_status != emu::kExitPassed || status == 0) ? r.checked_status
                                                                              : status;
}

}  // namespace

int main(int argc, char** argv) {
    emu::Options o;
    std::string error;
    if (!emu::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), o, error)) {
        std::fprintf(stderr, "korax-emu: %s\n", error.c_str());
        return 2;
    }
    if (AnswerInformational(o))
        return 0;
    emu::CheckedRun checked;
    if (!ReadChecks(o, checked, error)) {
        std::fprintf(stderr, "korax-emu: %s\n", error.c_str());
        return emu::kExitBadScenario;
    }
    Run r(o, emu::WantsCheckedRun(o) ? &checked : nullptr);
    if (!OpenSerialLog(r, error) || !BuildBoard(r, error) || !StartRecording(r, error))
        return Fail(error);
    CatchSignals();
    bool ended = false;
    if (!OpenConsoles(r, error, ended))
        return ended ? 0 : Fail(error);
    ServeBetweenSlices(r);
    if (!OpenDebugger(r, error))
        return Fail(error);
    RunBoard(r);
    return ExitStatus(r);
}
