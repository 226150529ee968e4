// Reading the board's memory and flash: through the board helper (loaded into SDRAM and
// started with "run", it sends at the line's rate and computes CRCs on the board), or through
// the monitor's "md" (352 bytes per command) for short ranges, with --no-helper, and when the
// helper cannot run.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "args.h"
#include "session.h"

namespace koraxctl {

// Where the helper would go for a read of [addr, addr + len): the first slot that does not
// overlap it, or nothing.
std::optional<uint32_t> HelperSlotFor(uint32_t addr, uint32_t len);
// The chunk the helper's CRCs are taken over for a range of `len` bytes: 4 KiB, or more so that
// one answer holds every CRC.
uint32_t CrcChunkFor(uint32_t len);

class BoardReader {
   public:
    BoardReader(const Args& a, Session& s) : a_(a), s_(s) {}

    std::vector<uint8_t> read(uint32_t addr, uint32_t len, const std::string& label);
    // Throws Failure(kExitMismatch) naming the first byte that differs.
    void compare(uint32_t addr, const std::vector<uint8_t>& expected, const std::string& what,
                 bool quiet);

   private:
    // True when the helper runs and may read [addr, addr + len); false (with a note) for md.
    bool start_helper(uint32_t addr, uint32_t len);
    void load_helper(uint32_t slot);
    void stop_helper();
    void stop_quietly();
    void compare_chunk(uint32_t addr, const std::vector<uint8_t>& expected, uint32_t offset,
                       uint32_t n, const std::string& what);
    void note(const std::string& text) const;

    const Args& a_;
    Session& s_;
    std::optional<uint32_t> loaded_;  // the slot the helper lies in
    bool unusable_ = false;           // it could not run: md from now on
};

}  // namespace koraxctl
