#include "hostlib/keymap.h"

namespace hostlib {
namespace {

struct Key {
    std::string_view sent;   // what a terminal sends
    std::string_view board;  // what the board's editor takes
};

constexpr std::string_view kHome = "\x1b[H";
constexpr std::string_view kEnd = "\x1b[K";

// Backspace, Home and End as xterm, the VT220 family, rxvt and the Linux console send them,
// and the arrows in the terminal's application cursor mode. No entry starts another.
constexpr Key kKeys[] = {
    {"\x7f", "\x08"},     {"\x1b[1~", kHome},   {"\x1b[7~", kHome},   {"\x1bOH", kHome},
    {"\x1b[H", kHome},    {"\x1b[4~", kEnd},    {"\x1b[8~", kEnd},    {"\x1bOF", kEnd},
    {"\x1b[F", kEnd},     {"\x1bOA", "\x1b[A"}, {"\x1bOB", "\x1b[B"}, {"\x1bOC", "\x1b[C"},
    {"\x1bOD", "\x1b[D"},
};

}  // namespace

std::string KeyMap::feed(std::string_view keys) {
    const std::string in = held_ + std::string(keys);
    held_.clear();
    std::string out;
    size_t i = 0;
    while (i < in.size()) {
        const std::string_view rest = std::string_view(in).substr(i);
        const Key* matched = nullptr;
        bool partial = false;
        for (const Key& k : kKeys) {
            if (rest.substr(0, k.sent.size()) == k.sent) {
                matched = &k;
                break;
            }
            if (rest.size() < k.sent.size() && k.sent.substr(0, rest.size()) == rest)
                partial = true;
        }
        if (matched) {
            out += matched->board;
            i += matched->sent.size();
        } else if (partial) {
            held_ = std::string(rest);  // the rest of the key may come with the next read
            break;
        } else {
            out += in[i++];
        }
    }
    return out;
}

std::string KeyMap::flush() {
    std::string out;
    out.swap(held_);
    return out;
}

}  // namespace hostlib
