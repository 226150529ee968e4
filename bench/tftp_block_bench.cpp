// Guest instructions the real monitor image spends on one 512-byte TFTP data block: from the
// frame entering the controller's ring to the acknowledgement leaving it, averaged over a
// 64-block upload fed straight to the controller model (no host network). Instruction counts
// repeat exactly from run to run, so this is the figure to compare across firmware changes.
#include <cstdio>
#include <string>

#include "engine/engine.h"
#include "emu_fixture.h"
#include "test_peer.h"

namespace {

constexpr int kBlocks = 64;
constexpr uint64_t kPsPerMs = 1000000000ull;

// Runs until the controller has sent a frame (or `max_ms` of guest time passed).
bool RunUntilSent(emu::Machine& m, const size_t& sent, size_t want, uint64_t max_ms) {
    return m.run_until([&] { return sent >= want; }, max_ms * kPsPerMs);
}

}  // namespace

int main() {
    using namespace korax_system;
    if (!MissingImages().empty()) {
        std::fprintf(stderr, "tftp_block_bench: %s\n", MissingImages().c_str());
        return 1;
    }
    emu::Machine m({}, emu::MakeCpu);
    m.load(0, BiosImage());
    m.power_on();
    if (!RunToPrompt(m)) {
        std::fprintf(stderr, "tftp_block_bench: no prompt\n");
        return 1;
    }
    size_t sent = 0;
    uint64_t sent_at = 0;  // instruction count when the last frame started on the wire
    m.board().nic().set_tx_listener([&](const sim::Frame&) {
        sent++;
        sent_at = m.instructions();
    });
    m.board().uart(0).type("load\r");
    if (!m.run_until([&m] { return Output(m).find("ESC") != std::string::npos; },
                     2000 * kPsPerMs)) {
        std::fprintf(stderr, "tftp_block_bench: load did not start\n");
        return 1;
    }
    m.run_for(50 * kPsPerMs);  // the controller reset and the console settle

    korax_test::Peer peer;
    m.board().nic().receive(peer.ArpRequest(korax_test::kBoardIp));
    RunUntilSent(m, sent, 1, 100);
    m.board().nic().receive(peer.Wrq("bench.bin"));
    if (!RunUntilSent(m, sent, 2, 100)) {
        std::fprintf(stderr, "tftp_block_bench: no answer to the write request\n");
        return 1;
    }
    m.run_for(5 * kPsPerMs);

    uint64_t total = 0;
    for (int block = 1; block <= kBlocks; block++) {
        korax_test::Bytes data(512);
        for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 7 + block);
        const size_t want = sent + 1;
        const uint64_t before = m.instructions();
        m.board().nic().receive(peer.Data(static_cast<uint16_t>(block), data));
        if (!RunUntilSent(m, sent, want, 100)) {
            std::fprintf(stderr, "tftp_block_bench: block %d not acknowledged\n", block);
            return 1;
        }
        total += sent_at - before;
        m.run_for(2 * kPsPerMs);  // the acknowledgement leaves the wire
    }
    std::printf("| guest instructions per 512-byte TFTP block | %llu |\n",
                static_cast<unsigned long long>(total / kBlocks));
    return 0;
}
