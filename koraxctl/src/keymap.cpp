#include "keymap.h"

namespace koraxctl {
namespace {

struct Key {
    std::string_view from;
    std::string_view to;
};

// Backspace, home and end as xterm, the VT220 family, rxvt and the Linux console send them,
// and the arrows in the terminal's application cursor mode.
// clang-format off
constexpr Key kKeys[] = {
    {"\x7f", "\x08"},
    {"\x1b[1~", "\x1b[H"}, {"\x1b[7~", "\x1b[H"}, {"\x1bOH", "\x1b[H"},
    {"\x1b[4~", "\x1b[K"}, {"\x1b[8~", "\x1b[K"}, {"\x1bOF", "\x1b[K"}, {"\x1b[F", "\x1b[K"},
    {"\x1bOA", "\x1b[A"},  {"\x1bOB", "\x1b[B"},  {"\x1bOC", "\x1b[C"}, {"\x1bOD", "\x1b[D"},
};
// clang-format on

}  // namespace

std::string KeyMap::feed(std::string_view keys) {
    std::string in = held_ + std::string(keys);
    held_.clear();
    std::string out;
    size_t i = 0;
    while (i < in.size()) {
        const std::string_view rest = std::string_view(in).substr(i);
        bool matched = false, partial = false;
        for (const Key& k : kKeys) {
            if (rest.substr(0, k.from.size()) == k.from) {
                out += k.to;
                i += k.from.size();
                matched = true;
                break;
            }
            if (rest.size() < k.from.size() && k.from.substr(0, rest.size()) == rest)
                partial = true;
        }
        if (matched)
            continue;
        if (partial) {
            held_ = std::string(rest);
            break;
        }
        out += in[i++];
    }
    return out;
}

std::string KeyMap::flush() {
    std::string out;
    out.swap(held_);
    return out;
}

}  // namespace koraxctl
