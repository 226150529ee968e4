/*
 * Turns a seeded pseudo-random sequence into at most one fault per frame. push() draws once for
 * the offered frame, then drops it, sends it once or twice, or parks it in the single held_ slot.
 * The next frame that is not dropped goes out first and pulls the held one out behind it;
 * otherwise flush() releases it once its time is up. Frames leave through emit(), which keeps the
 * delivered count in step with the output.
 */
#include "emu/net/fault_injector.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace emu::net {
namespace {

// splitmix64: small, fast, and good enough to pick faults evenly.
uint64_t Next(uint64_t& state) {
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

}  // namespace

FaultInjector::FaultInjector(const FaultConfig& config, uint64_t stream)
    : config_(config), state_(config.seed ^ (stream * 0xd1b54a32d192ed03ull)) {
    // Let the two streams of one seed drift apart before the first draw.
    Next(state_);
}

FaultInjector::Fault FaultInjector::draw() {
    if (!config_.active()) {
        return Fault::kNone;
    }
    // 53 random bits as a double in [0, 1).
    const double r = static_cast<double>(Next(state_) >> 11) * 0x1.0p-53;
    if (r < config_.drop) {
        return Fault::kDrop;
    }
    if (r < config_.drop + config_.duplicate) {
        return Fault::kDuplicate;
    }
    if (r < config_.drop + config_.duplicate + config_.reorder) {
        return Fault::kReorder;
    }
    return Fault::kNone;
}

void FaultInjector::emit(Frame frame, std::vector<Frame>& out) {
    ++stats_.delivered;
    out.push_back(std::move(frame));
}

void FaultInjector::push(Frame frame, uint64_t now_us, std::vector<Frame>& out) {
    ++stats_.offered;
    const Fault fault = draw();
    switch (fault) {
        case Fault::kDrop:
            ++stats_.dropped;
            break;
        case Fault::kDuplicate:
            ++stats_.duplicated;
            emit(frame, out);
            emit(std::move(frame), out);
            break;
        case Fault::kReorder:
            if (!held_) {
                ++stats_.reordered;
                held_ = std::move(frame);
                held_until_us_ = now_us + config_.hold_us;
                // Returning here keeps the frame just stored from being released by the code below
                // the switch.
                return;
            }
            // One frame is held already: this one overtakes it, which is the reordering.
            emit(std::move(frame), out);
            break;
        case Fault::kNone:
            emit(std::move(frame), out);
            break;
    }
    // A dropped frame never reaches the output, so it cannot overtake; the held frame keeps
    // waiting.
    if (held_ && fault != Fault::kDrop) {
        ++stats_.overtaken;
        emit(std::move(*held_), out);
        // Moving the frame out leaves the optional engaged; without the reset an emptied frame
        // would be sent later.
        held_.reset();
    }
}

void FaultInjector::flush(uint64_t now_us, std::vector<Frame>& out) {
    if (held_ && now_us >= held_until_us_) {
        emit(std::move(*held_), out);
        held_.reset();
    }
}

std::optional<uint64_t> FaultInjector::deadline_us() const {
    if (!held_) {
        return std::nullopt;
    }
    return held_until_us_;
}

std::optional<double> ParsePercent(const std::string& text) {
    std::string digits = text;
    if (!digits.empty() && digits.back() == '%') {
        digits.pop_back();
    }
    if (digits.empty() || digits[0] == '-' || digits[0] == '+' || digits[0] == ' ') {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(digits.c_str(), &end);
    // The end pointer rejects trailing text such as "5x" or "5%%", and isfinite rejects "nan",
    // which both range comparisons would let through.
    if (errno != 0 || end != digits.c_str() + digits.size() || !std::isfinite(value) || value < 0 ||
        value > 100) {
        return std::nullopt;
    }
    return value / 100.0;
}

}  // namespace emu::net
