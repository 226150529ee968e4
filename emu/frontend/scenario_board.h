// The machine as a scenario drives it (runner::BoardPort): runs in steps of guest time with the
// network served and the keys let go between them, the UARTs' bytes collected as they come,
// typed input, the LEDs, memory read as plain SDRAM or flash contents, uploads by the
// emulator's own TFTP put through the user-mode network, resets. A run also ends at the
// deadline of the whole run (--timeout) and when `interrupt` says so (a failing text).
#pragma once
#include <csignal>
#include <functional>
#include <string>

#include "frontend/board_keys.h"
#include "insight/recorder.h"
#include "setup/network.h"
#include "machine/machine.h"
#include "runner/board_port.h"
#include "runner/tftp_put.h"

namespace emu {

class ScenarioBoard : public runner::BoardPort {
   public:
    ScenarioBoard(Machine& m, BoardKeys& keys, Network& net) : m_(m), keys_(keys), net_(net) {}

    // Every byte a UART sent: the caller's listeners hand them here.
    void on_output(int uart, uint8_t byte) {
        out_[uart] += static_cast<char>(byte);
        if (uart == 0) {
            watched_ += static_cast<char>(byte);
        }
    }
    // UART 0's bytes of each step of guest time, for the one-line checks.
    void set_console_watch(std::function<void(std::string_view)> watch) {
        console_watch_ = std::move(watch);
    }
    bool halted() const { return m_.halted(); }
    const std::string& halt_message() const { return m_.halt_message(); }
    // After every step of guest time (the console flushed, the clock's battery watched, ...).
    void set_after_step(std::function<void()> hook) { after_step_ = std::move(hook); }
    // Guest time at which every run ends (UINT64_MAX: none); reached() once it came.
    void set_deadline(uint64_t ps) { deadline_ps_ = ps; }
    bool deadline_reached() const { return m_.now_ps() >= deadline_ps_; }
    // Asked after every step: true ends the run at once (a failing text came).
    void set_interrupt(std::function<bool()> interrupt) { interrupt_ = std::move(interrupt); }
    // A failing text or a signal ended a run.
    bool interrupted() const { return interrupted_; }
    // Set by a signal handler: every run ends at once.
    void set_interrupt_signal(const volatile sig_atomic_t& quit) { quit_ = &quit; }
    bool signalled() const { return quit_ && *quit_; }
    // What write-coverage and write-profile write from (null: nothing is gathered).
    void set_recorder(const insight::Recorder* recorder) { recorder_ = recorder; }

    uint64_t now_ps() const override { return m_.now_ps(); }
    void run(uint64_t until_ps, const std::function<bool()>& stop) override;
    void take_output(int uart, std::string& to) override;
    void send(int uart, const std::string& bytes, runner::Pacing pacing) override;
    size_t input_pending(int uart) const override;
    void key_down(int key) override { keys_.hold(key); }
    void key_up(int key) override { keys_.release(key); }
    uint8_t leds() const override;
    bool peek(uint32_t addr, std::span<uint8_t> out) const override;
    bool start_upload(const std::string& name, const std::vector<uint8_t>& data,
                      std::string& detail) override;
    runner::UploadState upload_state(std::string& detail) const override;
    bool write_coverage(const std::string& path, std::string& message) override;
    bool write_profile(const std::string& path, std::string& message) override;
    void power_cycle() override { m_.power_on(); }
    void reset() override { m_.warm_reset(); }

    // A step is at most this long: a prompt is seen, and the answer typed, within it.
    static constexpr uint64_t kStepPs = sim::kPsPerMs / 2;

   private:
    Machine& m_;
    BoardKeys& keys_;
    Network& net_;
    std::string out_[2];
    std::string watched_;  // UART 0's bytes of the step, for console_watch_
    std::function<void(std::string_view)> console_watch_;
    std::function<void()> after_step_;
    std::function<bool()> interrupt_;
    bool interrupted_ = false;
    const volatile sig_atomic_t* quit_ = nullptr;
    uint64_t deadline_ps_ = UINT64_MAX;
    runner::TftpPut put_;
    const insight::Recorder* recorder_ = nullptr;
};

}  // namespace emu
