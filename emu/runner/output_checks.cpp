/*
 * Decides a run from a stream of serial bytes. Checks are added first; feed() then hands each new
 * piece to every check not yet seen and compares the stream positions at which they matched. Each
 * check searches its own SerialWatch, so one match never uses up bytes another check needs. The
 * first verdict other than open is final.
 */
#include "runner/output_checks.h"

#include <algorithm>

namespace emu::runner {

bool OutputChecks::expect_text(const std::string& text) {
    checks_.push_back({false, text, nullptr, {}});
    return !text.empty();
}

bool OutputChecks::fail_text(const std::string& text) {
    checks_.push_back({true, text, nullptr, {}});
    return !text.empty();
}

// The regex is compiled before push_back stores anything, so a bad one leaves checks_ as it was.
bool OutputChecks::add_regex(bool fails, const std::string& source, std::string& error) {
    try {
        checks_.push_back({fails, source, std::make_shared<const std::regex>(source), {}});
    } catch (const std::regex_error& e) {
        error = "bad regex '" + source + "': " + e.what();
        return false;
    }
    return true;
}

bool OutputChecks::expect_regex(const std::string& source, std::string& error) {
    return add_regex(false, source, error);
}

bool OutputChecks::fail_regex(const std::string& source, std::string& error) {
    return add_regex(true, source, error);
}

// feed() needs this because its all_expected starts out true and stays so when there are only
// failing checks; without it such a run would pass on its first bytes.
bool OutputChecks::expects() const {
    for (const Check& c : checks_) {
        if (!c.fails) {
            return true;
        }
    }
    return false;
}

// A set regex pointer is what marks a check as a regex check; text then holds only the source, for
// messages.
bool OutputChecks::found(Check& c, std::string_view bytes) {
    c.watch.append(bytes);
    return c.regex ? c.watch.take_line(*c.regex) : c.watch.take_text(c.text);
}

// Decided by where in the stream things were found, not by how the bytes came in pieces: a
// failing text before the last expected one fails the run, one after it comes too late.
OutputChecks::Verdict OutputChecks::feed(std::string_view bytes) {
    // Appended before the early return, so sent() goes on growing after the verdict is fixed.
    watch_.append(bytes);
    if (verdict_ != Verdict::open || bytes.empty()) {
        return verdict_;
    }
    for (Check& c : checks_) {
        if (!c.seen && found(c, bytes)) {
            c.seen = true;
            c.at = c.watch.consumed();
        }
    }
    const Check* first_failure = nullptr;
    size_t passed_at = 0;
    bool all_expected = true;
    for (const Check& c : checks_) {
        if (c.fails && c.seen && (!first_failure || c.at < first_failure->at)) {
            first_failure = &c;
        } else if (!c.fails) {
            all_expected = all_expected && c.seen;
            passed_at = std::max(passed_at, c.at);
        }
    }
    // With "OK" expected and "ERR" failing, "ERR OK" puts them at 3 and 6 and fails, while "OK
    // ERR" puts them at 6 and 2 and passes. While an expected text is still missing, a failure
    // decides at once, because that text could only end later.
    if (first_failure && (!all_expected || !expects() || first_failure->at <= passed_at)) {
        verdict_ = Verdict::failed;
        reason_ = first_failure->regex
                      ? "found a line matching /" + Escape(first_failure->text) + "/"
                      : "found \"" + Escape(first_failure->text) + "\"";
    } else if (all_expected && expects()) {
        verdict_ = Verdict::passed;
        reason_ = "found every expected text";
    }
    return verdict_;
}

}  // namespace emu::runner
