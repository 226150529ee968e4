// A TFTP client on the board's network for the download command tests: it does what a host's
// "tftp -i 192.168.16.8 put file" does, frame by frame, while the firmware runs. Frames are
// built and the board's answers parsed with the test peer's own code, not the board's.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "load_support.h"
#include "main.h"
#include "test_peer.h"
#include "tftp.h"

namespace korax_test {

class TftpPut {
   public:
    // A host answers after a turnaround time; it sends its last frame again when no answer came
    // within the retransmission time (the board's transmitter may still be busy and drop one).
    static constexpr uint64_t kTurnaroundPs = 200 * sim::kPsPerUs;
    static constexpr uint64_t kRetransmitPs = 50 * sim::kPsPerMs;

    // The put starts on the first console poll after the board printed `trigger`.
    TftpPut(sim::Board& board, ConsoleHooks& hooks, const std::string& trigger, Bytes file,
            std::string name = "app.bin")
        : board_(board), file_(std::move(file)), name_(std::move(name)) {
        board_.nic().set_tx_listener([this](const sim::Frame& f) { pending_.push_back(f); });
        hooks.When(trigger, [this] { Start(); });
        hooks.EveryPoll([this] { Answer(); });
    }
    ~TftpPut() { board_.nic().set_tx_listener(nullptr); }

    bool finished() const { return finished_; }
    const std::vector<ParsedFrame>& board_frames() const { return board_frames_; }
    // Blocks the board acknowledged, in order (0 for the write request).
    const std::vector<uint16_t>& acks() const { return acks_; }
    const Peer& peer() const { return peer_; }
    int retransmissions() const { return retransmissions_; }

   private:
    uint16_t LastBlock() const { return static_cast<uint16_t>(file_.size() / 512 + 1); }

    uint64_t Now() const { return board_.clock().now_ps(); }

    // The frame goes on the wire after the turnaround time.
    void Send(const Bytes& frame) {
        last_frame_ = frame;
        due_ps_ = Now() + kTurnaroundPs;
        on_wire_ = false;
    }

    void Transmit() {
        if (last_frame_.empty() || finished_)
            return;
        if (!on_wire_ && Now() >= due_ps_) {
            board_.nic().receive(last_frame_);
            on_wire_ = true;
            due_ps_ = Now() + kRetransmitPs;
        } else if (on_wire_ && Now() >= due_ps_) {
            retransmissions_++;
            on_wire_ = false;
        }
    }

    void Start() {
        started_ = true;
        Send(peer_.ArpRequest(kBoardIp));
    }

    void SendBlock(uint16_t block) {
        const size_t from = (block - 1) * 512u;
        const size_t to = std::min(file_.size(), from + 512);
        sent_block_ = block;
        Send(peer_.Data(block, Bytes(file_.begin() + from, file_.begin() + to)));
    }

    void Answer() {
        Transmit();
        std::vector<sim::Frame> frames;
        frames.swap(pending_);
        for (const sim::Frame& f : frames) {
            const ParsedFrame p = Parse(f);
            board_frames_.push_back(p);
            if (!started_ || finished_)
                continue;
            if (p.arp && p.arp_op == 2 && p.arp_tpa == peer_.ip && !wrq_sent_) {
                wrq_sent_ = true;
                Send(peer_.Wrq(name_));
            } else if (p.arp && p.arp_op == 1 && p.arp_tpa == peer_.ip) {
                Send(peer_.ArpReply(kBoardMac, kBoardIp));
            } else if (p.udp && p.udp_sport == 69 && p.udp_dport == peer_.port && p.tftp_op == 4) {
                EXPECT_TRUE(p.ip_checksum_ok && p.udp_checksum_ok) << "ack " << p.tftp_block;
                acks_.push_back(p.tftp_block);
                if (p.tftp_block != sent_block_)
                    continue;
                if (sent_block_ == LastBlock())
                    finished_ = true;
                else
                    SendBlock(static_cast<uint16_t>(sent_block_ + 1));
            }
        }
    }

    sim::Board& board_;
    Bytes file_;
    std::string name_;
    Peer peer_;
    std::vector<sim::Frame> pending_;
    std::vector<ParsedFrame> board_frames_;
    std::vector<uint16_t> acks_;
    bool started_ = false;
    bool wrq_sent_ = false;
    bool finished_ = false;
    uint16_t sent_block_ = 0;
    Bytes last_frame_;
    uint64_t due_ps_ = 0;
    bool on_wire_ = false;
    int retransmissions_ = 0;
};

// A file of `size` bytes whose first word is `first_word`, the rest a counting pattern.
// The monitor's console and node as after boot, with no download waiting.
inline void StartNetworkCommands(HostBoard& hb) {
    hb.Run([] {
        StartConsole();
        NodeInit();
        download_begin = 0;
        download_end = 0;
    });
    hb.TakeOutput();
}

inline Bytes MakeImage(size_t size, uint32_t first_word) {
    Bytes b(size);
    for (size_t i = 0; i < size; i++) b[i] = static_cast<uint8_t>(i * 5 + 1);
    for (size_t i = 0; i < 4 && i < size; i++) b[i] = static_cast<uint8_t>(first_word >> (8 * i));
    return b;
}

// The prompt of the network download wait for `addr`.
inline std::string WaitPrompt(const std::string& addr, bool netrun = false) {
    return "Now begin address for download, use address 0x" + addr +
           "\r\nLoad image file from host\r\n"
           "Type tftp -i 192.168.16.8 put filename at the host PC\r\n"
           "Press ESC key to exit\r\n" +
           (netrun ? "\r\n" : "");
}

}  // namespace korax_test
