// The one-line checks of a run on UART 0: texts and per-line regexes whose appearance passes
// the run (all of the expected ones) or fails it (any one of the failing ones), decided as the
// bytes come.
#pragma once
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "runner/serial_watch.h"

namespace emu::runner {

class OutputChecks {
   public:
    enum class Verdict { open, passed, failed };

    // False, with `error`, for a regex that does not compile.
    bool expect_text(const std::string& text);
    bool fail_text(const std::string& text);
    bool expect_regex(const std::string& source, std::string& error);
    bool fail_regex(const std::string& source, std::string& error);

    bool any() const { return !checks_.empty(); }
    bool expects() const;
    // Takes the bytes UART 0 sent; the verdict is kept once it is not open.
    Verdict feed(std::string_view bytes);
    Verdict verdict() const { return verdict_; }
    // What decided it: "found \"...\"" or "found a line matching /.../".
    const std::string& reason() const { return reason_; }
    const std::string& sent() const { return watch_.sent(); }

   private:
    struct Check {
        bool fails;
        std::string text;
        std::shared_ptr<const std::regex> regex;
        SerialWatch watch;
        bool seen = false;
        size_t at = 0;  // where in the stream it was found (its end)
    };
    bool add_regex(bool fails, const std::string& source, std::string& error);
    bool found(Check& c, std::string_view bytes);

    std::vector<Check> checks_;
    SerialWatch watch_;  // all of it, for the excerpt
    Verdict verdict_ = Verdict::open;
    std::string reason_;
};

}  // namespace emu::runner
