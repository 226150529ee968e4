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
    // Checks and scenarios are read whole before the board starts: a mistake costs no run.
    emu::CheckedRun checked;
    const bool checked_run = emu::WantsCheckedRun(o);
    if (checked_run && !emu::PrepareCheckedRun(o, checked, error)) {
        std::fprintf(stderr, "korax-emu: %s\n", error.c_str());
        return emu::kExitBadScenario;
    }
    ConsoleOutput out;
    if (!o.serial_log.empty()) {
        out.log.open(o.serial_log, std::ios::binary | std::ios::trunc);
        if (!out.log)
            return Fail("cannot write the serial log " + o.serial_log);
    }
    emu::MachineConfig config;
    config.skip_waiting_loops = o.idle_skip;
    // The front end's runs are the slices: it makes them short while the board computes.
    config.slice_instructions = 1u << 24;
    emu::Machine m(config, emu::MakeCpu);
    if (m.halted())
        return Fail(m.halt_message());
    emu::FlashFile flash_file;
    std::string flash_failure;
    emu::Network net;
    if (!emu::PrepareFlash(m, o, flash_file, error) ||
        !emu::AttachNetwork(m, o.netdevs, net, error))
        return Fail(error);
    for (uint32_t addr : o.bad_sectors) m.board().flash().set_bad_sector(addr, true);
    m.power_on();
    emu::RtcBattery battery;
    if (!emu::StartClock(m, o, battery, error) || !LoadImages(m, o, flash_file, error))
        return Fail(error);
    uint64_t last_flash_change_ps = 0;
    emu::WriteThrough(m, flash_file, flash_failure, last_flash_change_ps);
    if (o.has_start)
        m.cpu().set_reg(emu::PC, o.start);
    std::string looked, notes;
    auto recorder = emu::StartRecorder(m, o, emu::MonitorImage(o, looked), error, notes);
    if (!error.empty())
        return Fail(error);
    NoteLines(notes);
    CatchSignals();

    bool ended = false;
    auto console = OpenSerial(o.serial, "serial", error, ended);
    if (!console)
        return ended ? 0 : Fail(error);
    // A checked run's board, once it exists: it sees every byte of both UARTs.
    emu::ScenarioBoard* scenario_board = nullptr;
    m.set_console_output([&out, &scenario_board](uint8_t byte) {
        out.pending += static_cast<char>(byte);
        if (scenario_board)
            scenario_board->on_output(0, byte);
    });
    if (o.board_log >= 0 ? o.board_log == 1 : !emu::IsStdioSerial(o.serial))
        NoteBoardOutputs(m);
    // UART 1 on the second -serial: the board's bytes out, the host's in as rx= says.
    std::unique_ptr<emu::Console> console1;
    if (o.serial1 != "none") {
        console1 = OpenSerial(o.serial1, "serial 1", error, ended);
        if (!console1)
            return ended ? 0 : Fail(error);
    }
    m.board().uart(1).set_tx_listener([&console1, &scenario_board](uint8_t byte, uint64_t) {
        if (console1)
            console1->write(byte);
        if (scenario_board)
            scenario_board->on_output(1, byte);
    });
    m.board().unimp_log().set_sink(
        [](const std::string& line) { std::fprintf(stderr, "%s\r\n", line.c_str()); });
    m.board().set_log_unmodelled(o.log_unimp);

    std::string rtc_failure;
    m.set_slice_hook([&net, &m, &o, &console, &console1, &battery, &rtc_failure, &out] {
        out.flush(*console);
        net.serve(m);
        std::string e;
        if (!battery.watch(m.board().rtc(), m.now_ps(), e) && rtc_failure.empty())
            Note(rtc_failure = e);
        if (console1) {
            const std::string in = console1->read_input();
            if (!in.empty())
                emu::FeedUart(m.board().uart(1), in, o.serial1_rx_wire);
        }
    });

    std::unique_ptr<emu::gdb::GdbServer> gdb;
    if (o.gdb) {
        gdb = emu::gdb::GdbServer::Open(m, o.gdb_host, o.gdb_port, o.gdb_hold, error);
        if (!gdb)
            return Fail(error);
        gdb->set_note(Note);
        gdb->add_monitor_commands(
            [&recorder](const std::string& command, std::string& reply) {
                return emu::RecorderCommand(recorder.get(), command, reply);
            },
            emu::kRecorderCommandsHelp);
        Note("gdb on " + gdb->where() + (o.gdb_hold ? ", the board held at reset" : ""));
    }

    const auto start = Clock::now();
    emu::BoardKeys keys(m.board().ports());
    HoldKeys(keys, o, m.now_ps());
    emu::FrontEnd front(m, *console, o, emu::IsStdioSerial(o.serial), keys, g_quit);
    front.set_network(&net);
    front.set_console_last_byte(&out.last);
    front.set_debugger(gdb.get());
    m.board().flash().set_cycle_listener(
        [&front](uint32_t, uint16_t value) { front.count_flash_cycle(value); });
    int checked_status = emu::kExitPassed;
    if (checked_run) {
        emu::ScenarioBoard board(m, keys, net);
        scenario_board = &board;
        board.set_interrupt_signal(g_quit);
        checked_status = emu::RunChecked(checked, o, board);
        scenario_board = nullptr;
    } else {
        front.run();
    }
    const bool flash_whole = !g_quit || emu::FinishFlashOperation(m, last_flash_change_ps);
    const double host_s = std::chrono::duration<double>(Clock::now() - start).count();
    if (!battery.look(m.board().rtc(), m.now_ps(), error) && rtc_failure.empty())
        Note(rtc_failure = error);
    out.flush(*console);
    const uint64_t dropped = console->dropped();
    console.reset();  // the terminal back to how it was

    if (o.stats)
        PrintStats(front, m, net, host_s, dropped);
    std::string written;
    const bool recorded = !recorder || recorder->write_files(written);
    NoteLines(written);
    const int status =
        m.halted() || !flash_failure.empty() || !rtc_failure.empty() || !flash_whole || !recorded
            ? 1
            : 0;
    // A checked run's own verdict, unless it passed and something else failed.
    return checked_run && (checked_status != emu::kExitPassed || status == 0) ? checked_status
                                                                              : status;
}
