// One debugger's conversation with the board: packets in, replies and run requests out, against
// a small target interface (the machine in korax-emu, a fake in tests).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/cpu.h"

namespace emu::gdb {

// Register numbers as the target description gives them.
constexpr int kCpsrRegnum = 25;

class Target {
   public:
    virtual ~Target() = default;
    // r0..r15 (0-15) and the cpsr (kCpsrRegnum).
    virtual uint32_t reg(int n) = 0;
    virtual void set_reg(int n, uint32_t value) = 0;
    // False when a byte of the range is not there (or not writable): nothing is written then.
    virtual bool read_memory(uint32_t addr, uint32_t len, std::vector<uint8_t>& out) = 0;
    virtual bool write_memory(uint32_t addr, const std::vector<uint8_t>& data) = 0;
    virtual bool add_breakpoint(uint32_t addr) = 0;
    virtual void remove_breakpoint(uint32_t addr) = 0;
    virtual bool add_watchpoint(uint32_t addr, uint32_t len, WatchKind kind) = 0;
    virtual void remove_watchpoint(uint32_t addr, uint32_t len, WatchKind kind) = 0;
    // `monitor` commands; false for an unknown one. `out` is what gdb prints.
    virtual bool monitor(const std::string& command, std::string& out) = 0;
};

// Why the target stopped, for the stop reply.
struct Stop {
    enum class Kind { Trap, Breakpoint, Watchpoint, Interrupt, Fault } kind = Kind::Trap;
    int signal = 5;
    uint32_t pc = 0;
    WatchHit watch;
};

class Session {
   public:
    explicit Session(Target& target) : target_(target) {}

    enum class Action { None, Continue, Step, Detach, Kill };
    struct Result {
        std::vector<std::string> replies;  // payloads, in order
        Action action = Action::None;
    };
    Result handle(const std::string& packet);
    // The stop reply for `stop` (also what '?' answers afterwards).
    std::string stop_reply(const Stop& stop);
    // Every breakpoint and watchpoint of this session removed from the target.
    void clear_points();

   private:
    Result memory_read(const std::string& args);
    Result memory_write(const std::string& args, bool binary);
    Result registers_write(const std::string& hex);
    Result point(const std::string& args, bool insert);
    Result query(const std::string& packet);
    Result resume(const std::string& packet);
    Result monitor(const std::string& hex);

    Target& target_;
    std::string last_stop_ = "S05";
    // Breakpoints by address: bit 0 software, bit 1 hardware.
    std::map<uint32_t, int> breakpoints_;
    struct Watch {
        uint32_t addr, len;
        WatchKind kind;
    };
    std::vector<Watch> watches_;
};

// The target description gdb reads: the ARM core registers and the cpsr.
const std::string& TargetXml();

}  // namespace emu::gdb
