#include "helper_link.h"

#include <chrono>
#include <cstdio>

#include "error.h"
#include "wire.h"

namespace koraxctl {
namespace {

using namespace korax_helper;

constexpr int kAttempts = 4;

void PutWord(std::string& out, uint32_t w) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>(w >> (8 * i) & 0xff);
}

uint32_t GetWord(std::string_view s, size_t at) {
    uint32_t w = 0;
    for (int i = 3; i >= 0; --i) w = w << 8 | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
    return w;
}

uint32_t CrcOf(std::string_view s) {
    return Crc32(reinterpret_cast<const uint8_t*>(s.data()), static_cast<uint32_t>(s.size()));
}

bool KnownType(uint8_t t) {
    return t == kFrameHello || t == kFrameCrcs || t == kFrameBlock || t == kFrameEnd ||
           t == kFrameRefused || t == kFrameBye;
}

std::string Hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

}  // namespace

std::string EncodeCommand(uint8_t op, uint32_t addr, uint32_t len, uint32_t arg) {
    std::string body(1, static_cast<char>(op));
    PutWord(body, addr);
    PutWord(body, len);
    PutWord(body, arg);
    std::string out(1, static_cast<char>(kSync));
    out += body;
    PutWord(out, CrcOf(body));
    return out;
}

std::string EncodeFrame(uint8_t type, uint32_t addr, std::string_view payload) {
    std::string body(1, static_cast<char>(type));
    PutWord(body, addr);
    PutWord(body, static_cast<uint32_t>(payload.size()));
    body += payload;
    std::string out(1, static_cast<char>(kSync));
    out += body;
    PutWord(out, CrcOf(body));
    return out;
}

void FrameReader::skip(size_t n) {
    buf_.erase(0, n);
    skipped_ += n;
}

std::optional<HelperFrame> FrameReader::next(bool final) {
    for (;;) {
        const size_t sync = buf_.find(static_cast<char>(kSync));
        if (sync == std::string::npos) {
            skip(buf_.size());
            return std::nullopt;
        }
        skip(sync);
        if (buf_.size() < kFrameHeaderBytes) {
            if (final && !buf_.empty()) {
                skip(1);
                continue;
            }
            return std::nullopt;
        }
        const uint8_t type = static_cast<uint8_t>(buf_[1]);
        const uint32_t n = GetWord(buf_, 6);
        if (!KnownType(type) || n > kMaxPayload) {
            skip(1);
            continue;
        }
        const size_t whole = kFrameHeaderBytes + n + 4;
        if (buf_.size() < whole) {
            if (final) {
                skip(1);
                continue;
            }
            return std::nullopt;
        }
        if (CrcOf(std::string_view(buf_).substr(1, kFrameHeaderBytes - 1 + n)) !=
            GetWord(buf_, kFrameHeaderBytes + n)) {
            skip(1);
            continue;
        }
        HelperFrame f;
        f.type = type;
        f.addr = GetWord(buf_, 2);
        f.payload = buf_.substr(kFrameHeaderBytes, n);
        buf_.erase(0, whole);
        return f;
    }
}

std::optional<HelperFrame> HelperLink::frame(int idle_ms) {
    for (;;) {
        if (auto f = reader_.next())
            return f;
        const std::string got = s_.take_input(idle_ms);
        if (got.empty())
            return reader_.next(true);
        reader_.feed(got);
    }
}

void HelperLink::send(uint8_t op, uint32_t addr, uint32_t len, uint32_t arg) {
    s_.send_raw(EncodeCommand(op, addr, len, arg));
}

void HelperLink::hello() {
    for (;;) {
        const auto f = frame(s_.timeout_ms());
        if (!f)
            throw Failure(kExitNoAnswer, "the board helper did not start on " + s_.link().name());
        if (f->type == kFrameHello) {
            if (f->addr != kVersion)
                throw Failure(kExitNoAnswer, "the board helper speaks version " +
                                                 std::to_string(f->addr) + ", not " +
                                                 std::to_string(kVersion));
            return;
        }
    }
}

std::vector<uint32_t> HelperLink::crcs(uint32_t addr, uint32_t len, uint32_t chunk) {
    const uint32_t count = (len - 1) / chunk + 1;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt)
            ++retries_;
        send(kOpCrc, addr, len, chunk);
        for (;;) {
            const auto f = frame(s_.timeout_ms());
            if (!f)
                break;
            if (f->type == kFrameRefused)
                break;
            if (f->type != kFrameCrcs || f->addr != addr || f->payload.size() != 4 * count)
                continue;
            std::vector<uint32_t> out;
            for (uint32_t i = 0; i < count; ++i) out.push_back(GetWord(f->payload, 4 * i));
            return out;
        }
    }
    throw Failure(kExitNoAnswer, "the board helper gave no CRCs of " + Hex(addr) + "+" +
                                     std::to_string(len) + " on " + s_.link().name());
}

void HelperLink::stream(uint32_t addr, uint32_t len, std::vector<bool>& have, uint32_t base,
                        const std::function<void(uint32_t, std::string_view)>& take) {
    send(kOpRead, addr, len, kBlock);
    const uint32_t first = (addr - base) / kBlock;
    const uint32_t blocks = (len - 1) / kBlock + 1;
    uint32_t missing = 0;
    for (uint32_t i = first; i < first + blocks; ++i) missing += !have[i];
    // Until the end frame: the helper listens again only after it. Once every block is in, a
    // lost end frame costs a short wait, not the whole time-out.
    for (;;) {
        const auto f = frame(missing ? s_.timeout_ms() : std::min(s_.timeout_ms(), 1000));
        if (!f)
            return;
        if (f->type == kFrameEnd && f->addr == addr)
            return;
        if (f->type == kFrameRefused)
            return;
        if (f->type != kFrameBlock || f->addr < addr || f->addr - addr >= len ||
            (f->addr - base) % kBlock != 0)
            continue;
        const uint32_t index = (f->addr - base) / kBlock;
        const uint32_t want = std::min<uint32_t>(kBlock, len - (f->addr - addr));
        if (f->payload.size() != want || have[index])
            continue;
        have[index] = true;
        --missing;
        take(f->addr, f->payload);
    }
}

void HelperLink::read(uint32_t addr, uint32_t len,
                      const std::function<void(uint32_t at, std::string_view bytes)>& take) {
    const uint32_t blocks = (len - 1) / kBlock + 1;
    std::vector<bool> have(blocks, false);
    stream(addr, len, have, addr, take);
    for (int attempt = 1; attempt < kAttempts; ++attempt) {
        bool all = true;
        for (uint32_t i = 0; i < blocks; ++i) {
            if (have[i])
                continue;
            all = false;
            ++retries_;
            const uint32_t at = addr + i * kBlock;
            stream(at, std::min(kBlock, len - i * kBlock), have, addr, take);
        }
        if (all)
            return;
    }
    for (uint32_t i = 0; i < blocks; ++i)
        if (!have[i])
            throw Failure(kExitNoAnswer, "the board helper's block at " + Hex(addr + i * kBlock) +
                                             " arrived damaged " + std::to_string(kAttempts) +
                                             " times on " + s_.link().name());
}

// Sent again only when the helper said it got the command damaged: after a lost answer it
// may already be back in the monitor, which would take the command as typed keys.
void HelperLink::quit() {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        send(kOpQuit, 0, 0, 0);
        std::optional<HelperFrame> f;
        while ((f = frame(std::min(s_.timeout_ms(), 2000))) && f->type != kFrameBye &&
               f->type != kFrameRefused) {
        }
        if (f && f->type == kFrameBye) {
            s_.unread(reader_.rest());
            return;
        }
        if (!f)
            break;
    }
    s_.unread(reader_.rest());
    throw Failure(kExitNoAnswer,
                  "the board helper did not return to the monitor on " + s_.link().name());
}

bool HelperFramesIn(std::string_view seen) {
    FrameReader reader;
    reader.feed(seen);
    return reader.next(true).has_value();
}

bool StopStrayHelper(Session& s) {
    try {
        HelperLink(s).quit();
        s.until_prompt("the prompt after the board helper");
        return true;
    } catch (const Failure&) {
        return false;
    }
}

}  // namespace koraxctl
