/*
 * Lets a scenario drive the emulated machine and look at it. Guest time advances only in run(), in
 * short steps; between steps it serves keys, network and upload and asks whether to stop. The
 * other methods act between runs, so an upload begun with start_upload() gets its service from
 * later run() calls, and upload_state() tells how far it is.
 */
#include "frontend/scenario_board.h"

#include <algorithm>
#include <cstring>

#include "frontend/front_end.h"

namespace emu {

void ScenarioBoard::run(uint64_t until_ps, const std::function<bool()>& stop) {
    until_ps = std::min(until_ps, deadline_ps_);
    while (m_.now_ps() < until_ps && !m_.halted()) {
        // A step also ends at the next key release, so the key goes up on time. A release that is
        // not ahead is skipped, as the unsigned difference would wrap.
        uint64_t step = std::min(until_ps - m_.now_ps(), kStepPs);
        const uint64_t release = keys_.next_release_ps();
        if (release > m_.now_ps()) {
            step = std::min(step, release - m_.now_ps());
        }
        m_.run_for(step);
        keys_.update(m_.now_ps());
        net_.serve(m_);
        put_.service(m_.now_ps());
        if (after_step_) {
            after_step_();
        }
        if (console_watch_ && !watched_.empty()) {
            console_watch_(watched_);
        }
        // Cleared even when nobody watches, so each call to the watcher gets only new output.
        watched_.clear();
        if (signalled() || (interrupt_ && interrupt_())) {
            interrupted_ = true;
            break;
        }
        if (stop()) {
            return;
        }
    }
    // Gives the condition a last look after a time-out, halt or interrupt, even if no step ran;
    // its answer is not used.
    stop();
}

// Appends and then empties the buffer, so each byte is handed over once.
void ScenarioBoard::take_output(int uart, std::string& to) {
    to += out_[uart];
    out_[uart].clear();
}

void ScenarioBoard::send(int uart, const std::string& bytes, runner::Pacing pacing) {
    FeedUart(m_.board().uart(uart), bytes, pacing == runner::Pacing::line);
}

size_t ScenarioBoard::input_pending(int uart) const {
    return m_.board().uart(uart).unread_input();
}

uint8_t ScenarioBoard::leds() const {
    return static_cast<uint8_t>(m_.board().ports().leds());
}

bool ScenarioBoard::peek(uint32_t addr, std::span<uint8_t> out) const {
    sim::Board& board = m_.board();
    if (const uint8_t* sdram = board.sdram(addr, static_cast<uint32_t>(out.size()))) {
        std::memcpy(out.data(), sdram, out.size());
        return true;
    }
    // The flash as read mode shows it: the chip's contents, whatever command it is in.
    if (addr < sim::NorFlash::kSize && out.size() <= sim::NorFlash::kSize - addr) {
        std::memcpy(out.data(), board.flash().data() + addr, out.size());
        return true;
    }
    return false;
}

bool ScenarioBoard::start_upload(const std::string& name, const std::vector<uint8_t>& data,
                                 std::string& detail) {
#ifdef KORAX_EMU_HAVE_NET
    for (const auto& backend : net_.backends) {
        for (const net::HostForward& rule : backend->forwards()) {
            // 69 is the TFTP port; the first UDP forward to it wins.
            if (rule.udp && rule.guest_port == 69) {
                return put_.start(rule.host_port, name, data, m_.now_ps(), detail);
            }
        }
    }
#else
    (void)name;
    (void)data;
#endif
    detail = "no user-mode network forwards a host port to the board's TFTP port";
    return false;
}

runner::UploadState ScenarioBoard::upload_state(std::string& detail) const {
    detail = put_.detail();
    return put_.state();
}

bool ScenarioBoard::write_coverage(const std::string& path, std::string& message) {
    if (!recorder_) {
        message = "no coverage is gathered";
        return false;
    }
    return recorder_->write_coverage(path, message);
}

bool ScenarioBoard::write_profile(const std::string& path, std::string& message) {
    if (!recorder_) {
        message = "no profile is gathered";
        return false;
    }
    return recorder_->write_profile(path, message);
}

}  // namespace emu
