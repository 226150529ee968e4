// korax-emu's GDB stub: a TCP listener for one debugger at a time, driving the machine. The
// front end asks it whether the board may run and tells it when a run ended; while the board is
// stopped the front end keeps serving the console and the network but does not run the board.
//
// Memory as the debugger sees it: SDRAM and the flash array directly (the flash contents even
// while the chip is in a command mode; writes into the flash are refused), registers and device
// banks through the board's bus, with the side effects a processor access has (a read of a
// receive register takes the byte). Addresses nothing answers at are errors.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gdbstub/gdb_packet.h"
#include "gdbstub/gdb_session.h"
#include "machine/machine.h"

namespace emu::gdb {

class GdbServer {
   public:
    // Listens on HOST:PORT (port 0: any free port). `hold`: the board waits at its first start
    // for a debugger's continue; once a debugger leaves (detach, or gone) the board runs on.
    // Null with `error` on failure.
    static std::unique_ptr<GdbServer> Open(Machine& m, const std::string& host, uint16_t port,
                                           bool hold, std::string& error);
    ~GdbServer();
    GdbServer(const GdbServer&) = delete;
    GdbServer& operator=(const GdbServer&) = delete;

    std::string where() const { return where_; }
    void set_note(std::function<void(const std::string&)> note) { note_ = std::move(note); }
    // More `monitor` commands: `handler` answers a command it knows (true, `out` for gdb);
    // `help` lines go to `monitor help`.
    void add_monitor_commands(std::function<bool(const std::string&, std::string&)> handler,
                              const std::string& help);

    // Accepts, reads and answers, waiting up to `timeout_ms` for something to arrive.
    void serve(int timeout_ms);
    // False while the debugger holds the board.
    bool board_may_run() const { return running_; }
    // After the board ran: a stop for the debugger (breakpoint, watchpoint, fault) is reported.
    void board_ran();
    // The debugger asked to end the emulator.
    bool quit() const { return quit_; }

   private:
    class MachineTarget;
    GdbServer(Machine& m, int listen_fd, bool hold);
    void accept_client();
    void drop_client(const char* why);
    void read_client();
    void handle(const Incoming& in);
    void send_raw(const std::string& bytes);
    void send(const std::string& payload);
    void flush();
    void report(const DebugEvent& event);

    Machine& m_;
    std::unique_ptr<MachineTarget> target_;
    std::unique_ptr<Session> session_;
    int listen_fd_ = -1;
    int client_ = -1;
    bool running_ = true;
    bool quit_ = false;
    PacketReader reader_;
    // Replies the debugger has not read yet. A debugger that lets more than this pile up has
    // stopped reading (it still sends) and is closed: the board never waits for it.
    static constexpr size_t kMaxUnsent = 1 << 20;
    std::string unsent_;
    std::string last_sent_;
    std::string where_;
    std::function<void(const std::string&)> note_;
};

}  // namespace emu::gdb
