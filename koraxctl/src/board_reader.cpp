/*
 * Reads board memory and flash, or compares it with a file's bytes, over the console. Both read
 * and compare first ask start_helper, which loads and runs a small program on the board; when it
 * returns false they page through the monitor's md instead. When it returns true the board is no
 * longer at its prompt, so the paths out, failures included, have to quit the helper and wait for
 * the prompt. A failed start is remembered, and later calls go straight to md.
 */
#include "board_reader.h"

#include <algorithm>
#include <cstdio>

#include "error.h"
#include "helper_images.h"
#include "helper_link.h"
#include "parse.h"
#include "progress.h"
#include "upload.h"
#include "wire.h"

namespace koraxctl {
namespace {

std::string Hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

std::string Hex0x(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

// Half-open ranges in 64 bits: one that ends at 0x100000000 does not wrap, and ranges that only
// touch do not overlap.
bool Overlaps(uint64_t a, uint64_t a_len, uint64_t b, uint64_t b_len) {
    return a < b + b_len && b < a + a_len;
}

// Reads [addr, addr + len) through md, handing each dump's share to `take`.
template <typename Take>
void ForEachDump(Session& s, uint32_t addr, uint32_t len, bool quiet, const std::string& label,
                 Take take) {
    Progress progress(Progress::StyleForStderr(quiet), label, len);
    const uint64_t end = static_cast<uint64_t>(addr) + len;
    std::vector<uint8_t> bytes;
    std::string why;
    // md is asked from a multiple of 4 and the surplus is cut off below: for addr 0x1002 the first
    // dump starts at 0x1000, `from` is 0x1002 and `take` gets the bytes from index 2. The 64-bit
    // `at` lets the loop end at the top of the address space.
    for (uint64_t at = addr & ~3u; at < end; at += kDumpBytes) {
        const uint32_t a = static_cast<uint32_t>(at);
        const std::string text = s.command("md " + Hex(a));
        if (!ParseDump(text, a, bytes, why))
            throw Failure(kExitNoAnswer, "cannot read md's answer at " + Hex0x(a) + ": " + why);
        const uint64_t from = std::max<uint64_t>(at, addr);
        const uint64_t to = std::min<uint64_t>(at + kDumpBytes, end);
        take(static_cast<uint32_t>(from), bytes.data() + (from - at),
             static_cast<size_t>(to - from));
        progress.update(static_cast<size_t>(to - addr));
    }
}

[[noreturn]] void Differs(const std::string& what, uint32_t where, uint8_t board, uint8_t file) {
    char buf[120];
    std::snprintf(buf, sizeof buf, " differs at 0x%08x: the board has 0x%02x, the file 0x%02x",
                  where, board, file);
    throw Failure(kExitMismatch, what + buf);
}

void CompareBytes(const std::string& what, uint32_t at, const uint8_t* board, size_t n,
                  const uint8_t* want) {
    const auto diff = std::mismatch(board, board + n, want);
    if (diff.first != board + n)
        Differs(what, at + static_cast<uint32_t>(diff.first - board), *diff.first, *diff.second);
}

}  // namespace

// The slot must lie clear of the range, or loading the helper would overwrite what is to be read.
// The low one is preferred; none is left when the range touches both.
std::optional<uint32_t> HelperSlotFor(uint32_t addr, uint32_t len) {
    for (uint32_t slot : {kHelperLowBase, kHelperHighBase})
        if (!Overlaps(addr, len, slot, kHelperSlot))
            return slot;
    return std::nullopt;
}

// All CRCs must fit one frame: 4096 / 4 = 1024 of them. 2 MB in chunks of 0x1000 needs 512, so the
// size stays; 8 MB would need 2048, so the chunk doubles to 0x2000 and makes exactly 1024.
uint32_t CrcChunkFor(uint32_t len) {
    const uint32_t most = korax_helper::kMaxPayload / 4;
    uint32_t chunk = 0x1000;
    while ((static_cast<uint64_t>(len) + chunk - 1) / chunk > most) chunk *= 2;
    return chunk;
}

void BoardReader::note(const std::string& text) const {
    if (!a_.quiet)
        std::fprintf(stderr, "koraxctl: %s\n", text.c_str());
}

void BoardReader::load_helper(uint32_t slot) {
    const bool low = slot == kHelperLowBase;
    const unsigned char* image = low ? kHelperLowImage : kHelperHighImage;
    const std::vector<uint8_t> bytes(image, image + (low ? kHelperLowSize : kHelperHighSize));
    Args quiet = a_;
    quiet.quiet = true;
    if (!a_.tftp_host.empty() && !a_.serial)
        TftpUpload(quiet, s_, "load " + Hex(slot), bytes, "korax-helper.bin");
    else
        SerialUpload(quiet, s_, "comload " + Hex(slot), bytes);
    s_.until_prompt("the prompt after loading the helper");
    // Set only once the prompt is back, so a load that failed part way is not taken for a usable
    // helper.
    loaded_ = slot;
}

bool BoardReader::start_helper(uint32_t addr, uint32_t len) {
    if (!a_.helper || unusable_ || len <= kDumpBytes)
        return false;
    const auto slot = HelperSlotFor(addr, len);
    if (!slot) {
        note("the range covers both places the board helper runs from; reading through md (slow)");
        return false;
    }
    try {
        if (loaded_ != slot)
            load_helper(*slot);
        s_.type_line("run " + Hex(*slot));
        s_.expect("[y/n]", "run's question");
        s_.answer('y');
        HelperLink(s_).hello();
        return true;
    } catch (const Failure& f) {
        // One failure rules the helper out for later calls, so the attempt is not repeated. sync
        // comes last and may throw itself, which then reaches the caller.
        unusable_ = true;
        loaded_.reset();
        note(std::string("the board helper could not run (") + f.what() +
             "); reading through md (slow)");
        s_.sync();
        return false;
    }
}

// After a failure: the board back at its prompt if it can be, the first failure reported.
void BoardReader::stop_quietly() {
    try {
        stop_helper();
    } catch (const Failure&) {
    }
}

void BoardReader::stop_helper() {
    HelperLink(s_).quit();
    s_.until_prompt("the prompt after the board helper");
}

std::vector<uint8_t> BoardReader::read(uint32_t addr, uint32_t len, const std::string& label) {
    std::vector<uint8_t> out;
    if (!start_helper(addr, len)) {
        out.reserve(len);
        ForEachDump(s_, addr, len, a_.quiet, label,
                    [&](uint32_t, const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); });
        return out;
    }
    out.assign(len, 0);
    {
        Progress progress(Progress::StyleForStderr(a_.quiet), label, len);
        size_t done = 0;
        HelperLink link(s_);
        try {
            link.read(addr, len, [&](uint32_t at, std::string_view bytes) {
                std::copy(bytes.begin(), bytes.end(), out.begin() + (at - addr));
                progress.update(done += bytes.size());
            });
        } catch (const Failure&) {
            // stop_quietly swallows its own Failure, so the bare throw passes on the first one.
            stop_quietly();
            throw;
        }
        link.quit();
        if (link.retries())
            note(std::to_string(link.retries()) + " damaged block" +
                 (link.retries() == 1 ? "" : "s") + " read again");
    }
    s_.until_prompt("the prompt after the board helper");
    return out;
}

void BoardReader::compare_chunk(uint32_t addr, const std::vector<uint8_t>& expected,
                                uint32_t offset, uint32_t n, const std::string& what) {
    // Read whole before comparing: the helper listens again only after its last block.
    std::vector<uint8_t> board(n);
    HelperLink(s_).read(addr + offset, n, [&](uint32_t at, std::string_view bytes) {
        std::copy(bytes.begin(), bytes.end(), board.begin() + (at - addr - offset));
    });
    // Returns only when all n bytes agree; a difference throws with its address.
    CompareBytes(what, addr + offset, board.data(), n, expected.data() + offset);
}

void BoardReader::compare(uint32_t addr, const std::vector<uint8_t>& expected,
                          const std::string& what, bool quiet) {
    const uint32_t len = static_cast<uint32_t>(expected.size());
    if (!start_helper(addr, len)) {
        ForEachDump(s_, addr, len, quiet, "verify", [&](uint32_t at, const uint8_t* p, size_t n) {
            CompareBytes(what, at, p, n, expected.data() + (at - addr));
        });
        return;
    }
    const uint32_t chunk = CrcChunkFor(len);
    std::vector<uint32_t> board;
    try {
        board = HelperLink(s_).crcs(addr, len, chunk);
        for (uint32_t i = 0; i < board.size(); ++i) {
            const uint32_t offset = i * chunk;
            // The split must match the helper's: len 0x2800 in chunks of 0x1000 gives offsets 0,
            // 0x1000 and 0x2000, the last with n = 0x800.
            const uint32_t n = std::min(chunk, len - offset);
            if (board[i] != korax_helper::Crc32(expected.data() + offset, n)) {
                // Only the chunk that differs is read back, to say where.
                compare_chunk(addr, expected, offset, n, what);
                // Reached when compare_chunk found no difference: CRC and bytes contradict each
                // other, so this counts as an unreadable answer and not as a mismatch.
                throw Failure(kExitNoAnswer, "the CRC of " + Hex0x(addr + offset) +
                                                 " differs, but its bytes read back the same");
            }
        }
    } catch (const Failure&) {
        // A mismatch is a Failure as well and passes through here, so the helper is told to quit
        // before the difference is reported.
        stop_quietly();
        throw;
    }
    stop_helper();
}

}  // namespace koraxctl
