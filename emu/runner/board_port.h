// What a scenario needs from the board it drives. The machine implements it for korax-emu; the
// runner's tests implement it with a scripted fake. Every time is guest time in picoseconds, the
// board clock's unit: a scenario that passes once passes every time.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace emu::runner {

enum class Pacing {
    typed,  // the next byte arrives once the board has read the last, as a person types
    line,   // at the line's own rate, as a file sent by a terminal program
};

enum class UploadState { idle, running, done, failed };

class BoardPort {
   public:
    virtual ~BoardPort() = default;

    virtual uint64_t now_ps() const = 0;
    // Runs the board until guest time `until_ps`, or until `stop()` is true. stop() is asked
    // after every piece of work that may change what a step waits for (output sent, input read,
    // a LED changed), and at least once before run() returns.
    virtual void run(uint64_t until_ps, const std::function<bool()>& stop) = 0;

    // Bytes UART `uart` (0 or 1) sent since the last call, appended to `to`.
    virtual void take_output(int uart, std::string& to) = 0;
    // Queues bytes for the board's receiver; input_pending() counts those it has not read yet.
    virtual void send(int uart, const std::string& bytes, Pacing pacing) = 0;
    virtual size_t input_pending(int uart) const = 0;

    // Board keys 1..4: down until key_up().
    virtual void key_down(int key) = 0;
    virtual void key_up(int key) = 0;
    // Bit n-1 set while LED n is lit.
    virtual uint8_t leds() const = 0;
    // Reads memory as the CPU sees it, without side effects on any unit; false where nothing
    // answers plainly (unmapped, a register).
    virtual bool peek(uint32_t addr, std::span<uint8_t> out) const = 0;

    // An upload of `data` named `name` to the board's TFTP receiver by the emulator itself;
    // upload_state() follows it, `detail` says why it failed.
    virtual bool start_upload(const std::string& name, const std::vector<uint8_t>& data,
                              std::string& detail) = 0;
    virtual UploadState upload_state(std::string& detail) const = 0;

    // What coverage and the profile gathered so far, into `path` (the profile also into
    // path.folded); false with `message` saying why not (the file cannot be written, nothing of
    // that kind is gathered), else `message` says what was written.
    virtual bool write_coverage(const std::string& path, std::string& message) = 0;
    virtual bool write_profile(const std::string& path, std::string& message) = 0;

    virtual void power_cycle() = 0;
    virtual void reset() = 0;
};

}  // namespace emu::runner
