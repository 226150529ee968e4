// The GDB remote serial protocol's framing: "$payload#checksum" packets, the '+'/'-'
// acknowledgements and the 0x03 interrupt byte, with the binary escapes. No socket here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace emu::gdb {

// Largest payload a packet may carry (announced as PacketSize).
constexpr size_t kMaxPayload = 0x4000;

struct Incoming {
    enum class Kind {
        Packet,     // a well-formed packet: answer '+' and handle `payload`
        Bad,        // a wrong checksum or an over-long packet: answer '-'
        Interrupt,  // 0x03 outside a packet
        Ack,
        Nak,
    } kind;
    std::string payload;
};

// Bytes from the client in, complete events out. Bytes outside packets other than '+', '-'
// and 0x03 are dropped.
class PacketReader {
   public:
    explicit PacketReader(size_t max_payload = kMaxPayload) : max_(max_payload) {}
    void feed(const char* data, size_t n, std::vector<Incoming>& out);

   private:
    enum class State { Idle, Payload, Check1, Check2 } state_ = State::Idle;
    size_t max_;
    std::string payload_;
    bool too_long_ = false;
    uint8_t sum_ = 0;
    int check_ = 0;
};

// "$payload#xx", with '$', '#', '}' and '*' in the payload escaped.
std::string Frame(const std::string& payload);
// Binary data of X packets: "}x" stands for x ^ 0x20.
std::string Unescape(const std::string& data);
std::string ToHex(const uint8_t* data, size_t n);
std::string ToHex(const std::string& text);
// False for an odd length or a character that is no hex digit.
bool FromHex(const std::string& hex, std::vector<uint8_t>& out);
// Hex number up to 32 bits; false for anything else (empty, too long, junk).
bool ParseHex32(const std::string& text, uint32_t& value);

}  // namespace emu::gdb
