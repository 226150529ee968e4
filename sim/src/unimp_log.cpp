/*
 * Counts accesses to unmodelled registers and reports the first of each kind at each address
 * through a replaceable sink, stderr by default.
 */
#include "sim/unimp_log.h"

#include <cstdio>

namespace sim {

UnimpLog::UnimpLog() {
    sink_ = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
}

void UnimpLog::note(std::string_view unit, const char* reg, uint32_t addr, Unimp kind,
                    uint32_t value) {
    ++count_;
    // Past this limit nothing new is reported, but count_ goes on.
    if (seen_.size() >= kMaxRegisters)
        return;
    // The kind fills the low byte, so a read and a write of one address are reported separately.
    const uint64_t key = static_cast<uint64_t>(addr) << 8 | static_cast<uint8_t>(kind);
    // The insert comes first, so an access noted while logging is off stays unreported later.
    if (!seen_.insert(key).second || !enabled_ || !sink_)
        return;
    const char* what = "read of unmodelled register";
    switch (kind) {
        case Unimp::kRead:
            break;
        case Unimp::kWrite:
            what = "write of unmodelled register";
            break;
        case Unimp::kReadOnlyWrite:
            what = "write to read-only bits of";
            break;
        case Unimp::kWriteOnlyRead:
            what = "read of write-only";
            break;
    }
    char text[160];
    std::snprintf(text, sizeof text, "sim: %.*s: %s %s at 0x%08x (value 0x%x)",
                  static_cast<int>(unit.size()), unit.data(), what, reg ? reg : "", addr, value);
    std::string line = text;
    // No register name: "register  at" reads badly.
    if (!reg)
        line.replace(line.find("  at"), 4, " at");
    sink_(line);
}

}  // namespace sim
