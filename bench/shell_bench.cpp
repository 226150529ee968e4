// Shell loop on the simulated board at 64 MHz: the cost of one idle pass (board keys and one
// console poll), the echo delay of a typed key, what the longest redraws and the "help"
// listing cost in guest time, and the host time of a typing session.
#include <chrono>
#include <cstdio>
#include <string>

#include "44b.h"
#include "44blib.h"
#include "host_board.h"
#include "shell.h"

namespace {

void BootedShell() {
    ChangePllValue(56, 2, 1);
    Uart_Init(0, 115200);
    Delay(0);
    ShellIn();
}

// Guest time from output byte `from` to byte `to` - 1, and the count.
void Span(korax_test::HostBoard& hb, size_t from, size_t to, const char* what) {
    const auto& t = hb.console().output_times();
    if (to > t.size() || from >= to) {
        std::printf("%s: output not as expected\n", what);
        return;
    }
    std::printf("%s: %zu bytes in %.2f ms guest\n", what, to - from,
                static_cast<double>(t[to - 1] - t[from]) / sim::kPsPerMs);
}

}  // namespace

int main() {
    {
        korax_test::HostBoard hb;
        long passes = 0;
        hb.board().override_read(rPDATG, [&] {
            ++passes;
            return 0xffu;
        });
        const double start = hb.now_ms();
        hb.Run(BootedShell, 0, 20);
        std::printf("idle loop: %ld passes in %.2f ms guest, %.3f us per pass\n", passes,
                    hb.now_ms() - start, (hb.now_ms() - start) * 1000.0 / passes);
    }
    {
        // A key typed once the shell has idled for 10 ms.
        korax_test::HostBoard hb;
        double typed_ms = -1;
        hb.board().override_read(rPDATG, [&] {
            if (typed_ms < 0 && hb.now_ms() >= 10.0) {
                typed_ms = hb.now_ms();
                hb.console().type("a");
            }
            return 0xffu;
        });
        hb.Run(BootedShell, 0, 30);
        const auto& t = hb.console().output_times();
        std::printf("echo: %.3f ms guest from typing to the echo (one character time %.3f ms)\n",
                    static_cast<double>(t.back()) / sim::kPsPerMs - typed_ms,
                    static_cast<double>(hb.console().char_time_ps()) / sim::kPsPerMs);
    }
    {
        // One run: 62 characters, home, an insert; enter, 61 characters, recall of 63.
        korax_test::HostBoard hb;
        const std::string line(62, 'x');
        hb.console().type(line + "\x1b[H" + "y" + "\r" + std::string(61, 'z') + "\x1b[A");
        hb.Run(BootedShell);
        const size_t insert_at = 2 + 62 + 62 * 3;
        const size_t insert_len = 63 + 62 * 3;
        Span(hb, insert_at, insert_at + insert_len, "insert at the start of a 62-character line");
        const size_t bad_len = std::string("\r\nBad command\r\n\\>").size();
        const size_t recall_at = insert_at + insert_len + bad_len + 61;
        Span(hb, recall_at, hb.console().output().size(), "recall of 63 over 61 characters");
    }
    {
        korax_test::HostBoard hb;
        hb.console().type("help\r");
        hb.Run(BootedShell);
        Span(hb, 2, hb.console().output().size(), "help typed and listed");
    }
    {
        std::string session;
        for (int n = 0; n < 200; ++n) session += "abc\x1b[D\x1b[Dx\b\x1b[K\r\x1b[A\x1b[B";
        korax_test::HostBoard hb;
        hb.console().type(session);
        const auto t0 = std::chrono::steady_clock::now();
        hb.Run(BootedShell, 2000, 600000);
        const double host_ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count();
        std::printf("session of %zu keys: %.1f ms guest, %.1f ms host\n", session.size(),
                    hb.now_ms(), host_ms);
    }
    return 0;
}
