// The host side of the board helper's line protocol (helper/wire.h): commands out, frames in,
// and the conversation with a running helper over a Session.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session.h"

namespace koraxctl {

std::string EncodeCommand(uint8_t op, uint32_t addr, uint32_t len, uint32_t arg);
std::string EncodeFrame(uint8_t type, uint32_t addr, std::string_view payload);

struct HelperFrame {
    uint8_t type = 0;
    uint32_t addr = 0;
    std::string payload;
};

// Cuts intact frames out of the bytes the line delivers. A frame whose CRC does not match, and
// any byte before a frame, are skipped; a damaged frame costs only itself.
class FrameReader {
   public:
    void feed(std::string_view bytes) { buf_.append(bytes); }
    // The next intact frame. With `final` (nothing more will come) a frame that cannot complete
    // is given up, so that an intact one behind its start is still found.
    std::optional<HelperFrame> next(bool final = false);
    size_t skipped() const { return skipped_; }
    // What is left, for whoever reads the line next.
    std::string rest() {
        std::string r;
        r.swap(buf_);
        return r;
    }

   private:
    void skip(size_t n);
    std::string buf_;
    size_t skipped_ = 0;
};

// A helper that has been started on the board. Throws Failure(kExitNoAnswer) when it does
// not answer; damaged frames are asked for again.
class HelperLink {
   public:
    explicit HelperLink(Session& s) : s_(s) {}
    // Waits for the helper's greeting.
    void hello();
    // The CRC-32 of each `chunk`-byte piece of [addr, addr + len).
    std::vector<uint32_t> crcs(uint32_t addr, uint32_t len, uint32_t chunk);
    // [addr, addr + len) in blocks, each handed to `take` once, in any order.
    void read(uint32_t addr, uint32_t len,
              const std::function<void(uint32_t at, std::string_view bytes)>& take);
    // Back to the monitor; the line is left at the monitor's output after the helper.
    void quit();
    // Frames that arrived damaged and were asked for again.
    size_t retries() const { return retries_; }

    static constexpr uint32_t kBlock = 1024;

   private:
    std::optional<HelperFrame> frame(int idle_ms);
    void send(uint8_t op, uint32_t addr, uint32_t len, uint32_t arg);
    // One read stream of [addr, addr + len): the blocks that come intact are marked in `have`
    // (indexed in blocks from `base`, where the whole read starts) and handed to `take`.
    void stream(uint32_t addr, uint32_t len, std::vector<bool>& have, uint32_t base,
                const std::function<void(uint32_t, std::string_view)>& take);

    Session& s_;
    FrameReader reader_;
    size_t retries_ = 0;
};

// A helper left running by a koraxctl that was stopped answers the keys of a sync with its
// frames instead of a prompt. True when `seen` holds one of them.
bool HelperFramesIn(std::string_view seen);
// Tells such a helper to return to the monitor; true once it has and the prompt is back.
bool StopStrayHelper(Session& s);

}  // namespace koraxctl
