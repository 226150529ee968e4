// Accesses the board does not model: registers no unit declares, writes that try to change
// read-only bits, reads of write-only registers. Every one is counted; with logging on, the
// first of each kind at each address is reported once through the sink (stderr by default).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace sim {

enum class Unimp : uint8_t { kRead, kWrite, kReadOnlyWrite, kWriteOnlyRead };

class UnimpLog {
   public:
    UnimpLog();
    void set_enabled(bool on) { enabled_ = on; }
    bool enabled() const { return enabled_; }
    // Where the reports go (one line each, without a line end).
    void set_sink(std::function<void(const std::string&)> sink) { sink_ = std::move(sink); }

    // `reg` may be null for an offset no table declares.
    void note(std::string_view unit, const char* reg, uint32_t addr, Unimp kind, uint32_t value);

    uint64_t count() const { return count_; }
    // Distinct (address, kind) pairs seen, up to kMaxRegisters: a program that sweeps unmapped
    // memory is counted, but neither remembered address by address nor reported line by line.
    size_t registers() const { return seen_.size(); }
    static constexpr size_t kMaxRegisters = 65536;

   private:
    bool enabled_ = false;
    uint64_t count_ = 0;
    // (address << 8 | kind): a hash set, since a dump of unmapped memory notes every word.
    std::unordered_set<uint64_t> seen_;
    std::function<void(const std::string&)> sink_;
};

}  // namespace sim
