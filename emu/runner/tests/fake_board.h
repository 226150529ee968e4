// A scripted board for the runner's tests: output at set guest times, a receiver that reads one
// byte per tick, LEDs that change at set times, a block of memory, and an upload that ends after
// a set time. It logs what the runner did to it.
#pragma once
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "runner/board_port.h"

namespace emu::runner::testing {

constexpr uint64_t kMs = 1000000000ull;
constexpr uint64_t kTick = kMs / 10;

class FakeBoard : public BoardPort {
   public:
    struct Output {
        uint64_t at_ps;
        int uart;
        std::string bytes;
    };
    std::vector<Output> outputs;                 // sent when guest time reaches at_ps
    std::map<std::string, std::string> replies;  // a line read on UART 0 -> what it answers
    bool reads_input = true;                     // false: the receiver never reads
    bool echo = true;                            // read bytes are sent back
    std::vector<std::pair<uint64_t, uint8_t>> led_changes;
    uint32_t memory_base = 0x0c000000;
    std::vector<uint8_t> memory;
    UploadState upload_outcome = UploadState::done;  // running: never ends
    uint64_t upload_ps = 5 * kMs;
    bool gathers = true;           // false: write_coverage() and write_profile() refuse
    std::vector<std::string> log;  // "key_down 2 @ 1000 ms", "power_cycle", ...

    uint64_t now_ps() const override { return now_; }
    void run(uint64_t until_ps, const std::function<bool()>& stop) override;
    void take_output(int uart, std::string& to) override;
    void send(int uart, const std::string& bytes, Pacing pacing) override;
    size_t input_pending(int uart) const override { return input_[uart].size(); }
    void key_down(int key) override;
    void key_up(int key) override;
    uint8_t leds() const override { return leds_; }
    bool peek(uint32_t addr, std::span<uint8_t> out) const override;
    bool start_upload(const std::string& name, const std::vector<uint8_t>& data,
                      std::string& detail) override;
    UploadState upload_state(std::string& detail) const override;
    bool write_coverage(const std::string& path, std::string& message) override;
    bool write_profile(const std::string& path, std::string& message) override;
    void power_cycle() override;
    void reset() override;

    std::string received(int uart) const { return received_[uart]; }

   private:
    void tick();
    void note(const std::string& what);

    uint64_t now_ = 0;
    size_t next_output_ = 0;
    size_t next_led_ = 0;
    uint8_t leds_ = 0;
    std::string pending_out_[2];
    std::deque<char> input_[2];
    std::string received_[2];
    std::string line_;
    uint64_t upload_ends_ = 0;
    bool uploading_ = false;
};

}  // namespace emu::runner::testing
