/*
 * Boots a board with the monitor in flash, joins it to a network backend and drives it through its
 * serial console. The waiting methods share one loop that runs the machine until a condition holds
 * or host time is up, and the backend is polled from that same run, so host programs are served
 * while a wait is in progress. Console text collects in the UART until it is taken, and the waits
 * look at its end. The free functions find the upload port, build the expected console text and
 * decode memory dumps.
 */
#include "net_support.h"

#include <chrono>
#include <cstdio>
#include <regex>
#include <sstream>
#include <thread>

#include "emu_fixture.h"

namespace net_system {

// A failed step leaves ready_ false and a reason in error_. If it fails before the backend opens,
// net_ stays null, so check ready() before using net() or tftp_port().
NetBoard::NetBoard(const std::string& netdev) {
    const std::string missing = korax_system::MissingImages();
    if (!missing.empty()) {
        error_ = missing;
        return;
    }
    net_ = emu::net::OpenNetwork({netdev}, &error_);
    if (!net_) {
        return;
    }
    m_.board().flash().erase_all();
    if (!m_.load(0, korax_system::BiosImage())) {
        error_ = "cannot put the monitor into the flash";
        return;
    }
    m_.power_on();
    net_->attach(std::make_unique<emu::NicPort>(m_.board()));
    // The hook keeps this object's address, so the object must stay where it was built.
    m_.set_slice_hook([this] { net_->poll(0); });
    ready_ = korax_system::RunToPrompt(m_);
    if (!ready_) {
        error_ = "the monitor did not reach its prompt";
    }
    // Drops the boot text, so a later wait cannot match the first prompt.
    take_output();
}

uint16_t NetBoard::tftp_port() const {
    for (const auto& rule : net_->forwards()) {
        if (rule.udp && rule.guest_port == 69) {
            return rule.host_port;
        }
    }
    return 0;
}

std::string NetBoard::take_output() {
    m_.board().sync();
    std::string out = m_.board().uart(0).output();
    m_.board().uart(0).clear_output();
    return out;
}

bool NetBoard::output_ends_with(const std::string& text) {
    const std::string& out = m_.board().uart(0).output();
    // The size test keeps the subtraction from wrapping when the output is shorter than the text.
    return out.size() >= text.size() &&
           out.compare(out.size() - text.size(), text.size(), text) == 0;
}

bool NetBoard::run_host(const std::function<bool()>& done, double host_s) {
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(host_s));
    // Guest time is not the limit here: the host clients run on host time, and a board that
    // waits for them skips its waiting loops, so guest hours can pass in host seconds.
    const auto expired = [&] { return std::chrono::steady_clock::now() > end; };
    while (!m_.run_until([&] { return done() || expired(); }, 3600 * kPsPerSecond)) {
        if (m_.halted() || expired())
            break;
    }
    // Asked again because the loop also ends on a halt or time-out.
    return done();
}

bool NetBoard::type_until(const std::string& keys, const std::string& until, double host_s) {
    // Earlier output is not cleared: a prompt still in the buffer would satisfy a wait for one at
    // once, so call take_output() first.
    m_.board().uart(0).type(keys);
    return run_host([&] { return output_ends_with(until); }, host_s);
}

bool NetBoard::run_to_prompt(double host_s) {
    return run_host([&] { return korax_system::AtPrompt(m_); }, host_s);
}

bool NetBoard::run_with(net_test::Child& child, double host_s) {
    return run_host([&] { return child.done(); }, host_s) && run_to_prompt();
}

std::vector<uint8_t> NetBoard::sdram(uint32_t addr, size_t n) {
    const uint8_t* p = m_.board().sdram(addr, static_cast<uint32_t>(n ? n : 1));
    return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
}

std::string UploadPort(net_test::Child& emu, std::string& said) {
    const std::regex hint("upload with: tftp -m binary 127\\.0\\.0\\.1 ([0-9]+) -c put FILE");
    std::smatch match;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // match holds iterators into said, so said must not change until the port is copied out.
    while (!std::regex_search(said = emu.output(), match, hint) &&
           std::chrono::steady_clock::now() < end && !emu.done()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return match.empty() ? "" : match[1].str();
}

std::string Hex(size_t n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%zx", n);
    return buf;
}

std::string LoadTranscript(const std::string& command, uint32_t addr, const std::string& name,
                           size_t size) {
    // The name is cut to nine characters: "korax_app.bin" appears as "korax_app".
    return command + "\r\nNow begin address for download, use address 0x" + Hex(addr) +
           "\r\nLoad image file from host\r\n"
           "Type tftp -i 192.168.16.8 put filename at the host PC\r\n"
           "Press ESC key to exit\r\n"
           "Begin to receive filename: " +
           name.substr(0, 9) +
           ", transtype: octet.\r\n"
           "TFTP transfer finished, and receive " +
           Hex(size) + " bytes.\r\n\\>";
}

// Words are appended, so pass bytes in empty; after a failure it may hold the part already read.
bool ParseDump(const std::string& text, uint32_t addr, std::vector<uint8_t>& bytes) {
    std::istringstream lines(text);
    std::string line;
    uint32_t expect = addr;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        unsigned at = 0;
        int used = 0;
        // "0x0c008000: " is 12 characters, so used rejects shorter addresses and extra spaces; a
        // blank line fails too.
        if (std::sscanf(line.c_str(), "0x%8x: %n", &at, &used) != 1 || used != 12 || at != expect) {
            return false;
        }
        std::istringstream words(line.substr(12));
        std::string word;
        while (words >> word) {
            if (word.size() != 8 ||
                word.find_first_not_of("0123456789abcdef") != std::string::npos) {
                return false;
            }
            const uint32_t w = static_cast<uint32_t>(std::stoul(word, nullptr, 16));
            for (int i = 0; i < 4; ++i) {
                // "12345678" becomes 78 56 34 12.
                bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
            }
            // Four words at 0x0c008000 require the next line to start at 0x0c008010.
            expect += 4;
        }
    }
    return !bytes.empty();
}

}  // namespace net_system
