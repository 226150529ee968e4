// The bytes a UART sent during a run, and the searches steps make in them. A step looks only at
// what came after the previous match on the same UART, so waiting for a prompt twice needs two
// prompts. Texts match anywhere in the stream, across any split into pieces; regexes match one
// complete line at a time (the line without its CR LF).
#pragma once
#include <cstddef>
#include <regex>
#include <string>
#include <string_view>

namespace emu::runner {

class SerialWatch {
   public:
    void append(std::string_view bytes) { sent_.append(bytes); }
    const std::string& sent() const { return sent_; }
    size_t consumed() const { return consumed_; }

    // True when `text` came after the consumed part; consumes up to its end.
    bool take_text(const std::string& text);
    // True when a complete line after the consumed part matches; consumes up to its end.
    bool take_line(const std::regex& regex);

   private:
    std::string sent_;
    size_t consumed_ = 0;
    // What earlier calls for the same search already ruled out, so that a long wait does not
    // search the same bytes again on every piece of output.
    const void* searched_for_ = nullptr;
    size_t lines_checked_ = 0;  // complete lines from consumed_ on that did not match
    size_t text_scanned_ = 0;   // bytes from consumed_ on that hold no start of the text
};

// `bytes` for a message: printable ASCII as is, backslash and quote escaped, \r \n \t, others as
// \xNN.
std::string Escape(std::string_view bytes);
// The last `count` bytes of `sent`, escaped, with "..." in front when cut.
std::string Excerpt(const std::string& sent, size_t count = 200);

}  // namespace emu::runner
