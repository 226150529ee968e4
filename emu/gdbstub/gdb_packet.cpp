/*
 * Turns the debugger's byte stream into events, and reply text into framed packets. PacketReader
 * keeps its state between calls of feed, so a packet may arrive split at any byte. Payloads are
 * handed on still escaped; Unescape is a separate step for the caller. The hex helpers convert
 * between bytes and text, and the two that parse return false on bad input.
 */
#include "gdbstub/gdb_packet.h"

#include "hostlib/hex.h"

namespace emu::gdb {
namespace {

using hostlib::HexDigit;

constexpr char kDigits[] = "0123456789abcdef";

}  // namespace

void PacketReader::feed(const char* data, size_t n, std::vector<Incoming>& out) {
    for (size_t i = 0; i < n; ++i) {
        const char c = data[i];
        switch (state_) {
            case State::Idle:
                if (c == '$') {
                    state_ = State::Payload;
                    payload_.clear();
                    too_long_ = false;
                    sum_ = 0;
                } else if (c == 0x03) {
                    out.push_back({Incoming::Kind::Interrupt, {}});
                } else if (c == '+') {
                    out.push_back({Incoming::Kind::Ack, {}});
                } else if (c == '-') {
                    out.push_back({Incoming::Kind::Nak, {}});
                }
                break;
            case State::Payload:
                if (c == '#') {
                    state_ = State::Check1;
                } else if (c == '$') {  // a new start: the broken packet is given up
                    out.push_back({Incoming::Kind::Bad, {}});
                    payload_.clear();
                    too_long_ = false;
                    sum_ = 0;
                } else {
                    // The sum covers the bytes as sent, escapes included, modulo 256. 0x03, '+'
                    // and '-' are plain data here. Bytes past max_ are still summed but not
                    // stored, and the packet then ends as Bad.
                    sum_ = static_cast<uint8_t>(sum_ + static_cast<uint8_t>(c));
                    if (payload_.size() < max_)
                        payload_ += c;
                    else
                        too_long_ = true;
                }
                break;
            case State::Check1:
                check_ = HexDigit(c);
                state_ = State::Check2;
                break;
            case State::Check2: {
                const int low = HexDigit(c);
                // A negative check_ marks a first character that was no hex digit, so it is tested
                // before the shift. For "$OK#9a" the sum is 0x4f + 0x4b = 0x9a, and 9 << 4 | 10
                // matches it.
                const bool good = check_ >= 0 && low >= 0 && (check_ << 4 | low) == sum_;
                if (good && !too_long_)
                    out.push_back({Incoming::Kind::Packet, std::move(payload_)});
                else
                    out.push_back({Incoming::Kind::Bad, {}});
                payload_.clear();
                state_ = State::Idle;
                break;
            }
        }
    }
}

std::string Frame(const std::string& payload) {
    std::string body;
    body.reserve(payload.size() + 8);
    for (char c : payload) {
        if (c == '$' || c == '#' || c == '}' || c == '*') {
            body += '}';
            body += static_cast<char>(c ^ 0x20);
        } else {
            body += c;
        }
    }
    // Summed after escaping, because the receiver adds up what is on the wire: a '#' counts as '}'
    // plus 0x03.
    uint8_t sum = 0;
    for (char c : body) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    return "$" + body + "#" + kDigits[sum >> 4] + kDigits[sum & 15];
}

std::string Unescape(const std::string& data) {
    std::string out;
    out.reserve(data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        // A lone '}' at the very end has no partner and is copied as it is.
        if (data[i] == '}' && i + 1 < data.size())
            out += static_cast<char>(data[++i] ^ 0x20);
        else
            out += data[i];
    }
    return out;
}

std::string ToHex(const uint8_t* data, size_t n) {
    std::string out;
    out.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 15];
    }
    return out;
}

std::string ToHex(const std::string& text) {
    return ToHex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// An odd length leaves `out` untouched, but a bad digit leaves the pairs converted before it, so
// `out` counts only on true.
bool FromHex(const std::string& hex, std::vector<uint8_t>& out) {
    if (hex.size() % 2)
        return false;
    out.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return true;
}

bool ParseHex32(const std::string& text, uint32_t& value) {
    // Eight digits fill 32 bits exactly, so the shifts below lose nothing. `value` is written only
    // on success; "1f" gives 1 << 4 | 15 = 31.
    if (text.empty() || text.size() > 8)
        return false;
    uint32_t v = 0;
    for (char c : text) {
        const int d = HexDigit(c);
        if (d < 0)
            return false;
        v = v << 4 | static_cast<uint32_t>(d);
    }
    value = v;
    return true;
}

}  // namespace emu::gdb
