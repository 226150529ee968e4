#include "upload.h"

#include <algorithm>
#include <cstdio>

#include "error.h"
#include "parse.h"
#include "progress.h"
#include "tftp.h"

namespace koraxctl {
namespace {

Progress::Style Style(const Args& a) {
    return Progress::StyleForStderr(a.quiet);
}

// The idle time to allow while `bytes` go out at the line rate behind a host-side buffer.
int StreamIdleMs(const Args& a, size_t bytes) {
    return a.timeout_ms + static_cast<int>(bytes * 10 * 1000 / a.baud);
}

std::string Seconds(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f s", s);
    return buf;
}

// What a user needs to hear when the upload failed: who did not answer, for how long, and
// for the emulator where its forwarded port goes.
std::string TftpFailure(const Args& a, const std::string& host, const TftpResult& r) {
    const std::string where = host + ":" + std::to_string(a.tftp_port);
    if (r.answered)
        return "TFTP upload to " + where + " failed: " + r.error;
    std::string text = "no answer from " + where + " to the TFTP upload in " + Seconds(r.seconds);
    if (a.tftp_host.empty())
        text += "; a board on another network or address needs --tftp HOST[:PORT]";
    text +=
        "; with korax-emu the forwarded port goes in --tftp 127.0.0.1:PORT (korax-emu "
        "prints it when it starts)";
    return text;
}

}  // namespace

void TftpUpload(const Args& a, Session& s, const std::string& command,
                const std::vector<uint8_t>& bytes, const std::string& name) {
    s.type_line(command);
    const std::string head =
        s.expect("Press ESC key to exit\r\n", "the download wait of " + command);
    const size_t at = head.find("Type tftp -i ");
    const auto board_ip = at == std::string::npos
                              ? std::nullopt
                              : ParseIp(head.substr(at + 13, head.find(' ', at + 13) - at - 13));
    if (!board_ip && a.tftp_host.empty())
        throw Failure(kExitNoAnswer,
                      "the board did not name its IP address: \"" + Escape(head) + "\"");
    const std::string host = a.tftp_host.empty() ? FormatIp(*board_ip) : a.tftp_host;
    TftpResult sent;
    {
        Progress progress(Style(a), "upload", bytes.size());
        sent = TftpPut(host, a.tftp_port, name, bytes, progress, a.timeout_ms);
    }
    if (!sent.error.empty()) {
        s.link().write("\x1b");  // ends the wait
        try {
            s.until_prompt("the prompt after ESC");
        } catch (const Failure&) {
        }
        throw Failure(kExitNoAnswer, TftpFailure(a, host, sent));
    }
    const std::string done = s.expect(" bytes.\r\n", "the end of the TFTP transfer");
    const auto got = ParseHexAfter(done, "TFTP transfer finished, and receive ");
    if (!got || *got != bytes.size())
        throw Failure(kExitBoardFailed, "the board received " +
                                            (got ? std::to_string(*got) : std::string("?")) +
                                            " bytes of " + std::to_string(bytes.size()) + ": \"" +
                                            Escape(done) + "\"");
}

void SerialUpload(const Args& a, Session& s, const std::string& command,
                  const std::vector<uint8_t>& bytes) {
    const bool run = command == "comrun";
    s.type_line(command);
    if (run)
        s.expect("Uart \xa3\xba\r\n", "comrun's request for the codes");
    {
        Progress progress(Style(a), "send", bytes.size());
        const size_t chunk = 4096;
        for (size_t at = 0; at < bytes.size(); at += chunk) {
            const size_t n = std::min(chunk, bytes.size() - at);
            s.send_raw(std::string_view(reinterpret_cast<const char*>(bytes.data() + at), n));
            progress.update(at + n);
        }
        s.link().drain();
    }
    const std::string label = run ? "Received 0x" : "Received 0x";
    const std::string tail = run ? " Bytes codes from UART!\r\n" : " bytes from serial port.\r\n";
    const std::string done =
        s.expect(tail, "the end of the serial download", StreamIdleMs(a, bytes.size()));
    const auto got = ParseHexAfter(done, label);
    if (!got || *got != bytes.size())
        throw Failure(kExitBoardFailed, "the board received " +
                                            (got ? std::to_string(*got) : std::string("?")) +
                                            " bytes of " + std::to_string(bytes.size()) +
                                            " over the serial line (a pause or an overrun?)");
}

}  // namespace koraxctl
