/*
 * Plays a two-UART board whose guest time moves only inside run(), in ticks of 0.1 ms. A tick
 * first releases the scripted output and LED changes that are due, then reads at most one queued
 * byte per UART and may echo or answer it. Between runs, the runner queues input, collects output
 * and starts actions, many of which note() logs with the current time.
 */
#include "fake_board.h"

#include <algorithm>
#include <cstring>

namespace emu::runner::testing {

void FakeBoard::note(const std::string& what) {
    // Whole milliseconds, rounded down: an action at 3.4 ms is logged as "3 ms".
    log.push_back(what + " @ " + std::to_string(now_ / kMs) + " ms");
}

void FakeBoard::tick() {
    now_ += kTick;
    // The index moves forward only, so outputs must be sorted by time: an early entry behind a
    // later one waits for it. The LED changes below follow the same rule.
    for (; next_output_ < outputs.size() && outputs[next_output_].at_ps <= now_; ++next_output_) {
        pending_out_[outputs[next_output_].uart] += outputs[next_output_].bytes;
    }
    for (; next_led_ < led_changes.size() && led_changes[next_led_].first <= now_; ++next_led_) {
        leds_ = led_changes[next_led_].second;
    }
    for (int uart = 0; uart < 2; ++uart) {
        if (!reads_input || input_[uart].empty()) {
            continue;
        }
        char c = input_[uart].front();
        input_[uart].pop_front();
        received_[uart] += c;
        if (echo) {
            pending_out_[uart] += c;
        }
        // A carriage return ends the line on UART 0, and the line is looked up without it. Its
        // echo is already queued, so it comes before the reply. An unknown line gets no reply.
        if (uart == 0 && c == '\r') {
            auto reply = replies.find(line_);
            if (reply != replies.end()) {
                pending_out_[0] += reply->second;
            }
            line_.clear();
        } else if (uart == 0) {
            line_ += c;
        }
    }
}

void FakeBoard::run(uint64_t until_ps, const std::function<bool()>& stop) {
    while (now_ < until_ps) {
        tick();
        if (stop()) {
            return;
        }
    }
    // A last look at the deadline; it is also the one call to stop when the run has no time to
    // spend.
    stop();
}

void FakeBoard::take_output(int uart, std::string& to) {
    to += pending_out_[uart];
    pending_out_[uart].clear();
}

void FakeBoard::send(int uart, const std::string& bytes, Pacing pacing) {
    note(std::string(pacing == Pacing::typed ? "type " : "stream ") + std::to_string(uart) + " " +
         std::to_string(bytes.size()));
    input_[uart].insert(input_[uart].end(), bytes.begin(), bytes.end());
}

void FakeBoard::key_down(int key) {
    note("key_down " + std::to_string(key));
}
void FakeBoard::key_up(int key) {
    note("key_up " + std::to_string(key));
}

bool FakeBoard::peek(uint32_t addr, std::span<uint8_t> out) const {
    // The first test keeps the subtraction from wrapping. A range must fit whole: with 9 bytes of
    // memory, 2 bytes at offset 8 are refused.
    if (addr < memory_base || addr - memory_base + out.size() > memory.size()) {
        return false;
    }
    std::memcpy(out.data(), memory.data() + (addr - memory_base), out.size());
    return true;
}

bool FakeBoard::start_upload(const std::string& name, const std::vector<uint8_t>& data,
                             std::string&) {
    note("upload " + name + " " + std::to_string(data.size()));
    uploading_ = true;
    upload_ends_ = now_ + upload_ps;
    return true;
}

UploadState FakeBoard::upload_state(std::string& detail) const {
    if (!uploading_) {
        return UploadState::idle;
    }
    // The outcome shows once upload_ps has passed, except that an outcome of running never ends.
    if (upload_outcome == UploadState::running || now_ < upload_ends_) {
        return UploadState::running;
    }
    if (upload_outcome == UploadState::failed) {
        detail = "the board sent no acknowledgement";
    }
    return upload_outcome;
}

bool FakeBoard::write_coverage(const std::string& path, std::string& message) {
    if (!gathers) {
        message = "no coverage is gathered\n";
        return false;
    }
    note("write_coverage " + path);
    return true;
}

bool FakeBoard::write_profile(const std::string& path, std::string& message) {
    if (!gathers) {
        message = "no profile is gathered\n";
        return false;
    }
    note("write_profile " + path);
    return true;
}

void FakeBoard::power_cycle() {
    note("power_cycle");
}
void FakeBoard::reset() {
    note("reset");
}

}  // namespace emu::runner::testing
