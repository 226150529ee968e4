#include "emu/keymap.h"

namespace emu {
namespace {

struct Key {
    std::string_view sent;   // what a terminal sends
    std::string_view board;  // what the board's editor takes
};

constexpr std::string_view kHome = "\x1b[H";
constexpr std::string_view kEnd = "\x1b[K";

// Backspace, Home and End as xterm, the VT220 family, rxvt and the Linux console send them,
// and the arrows in the terminal's application cursor mode.
constexpr Key kKeys[] = {
    {"\x7f", "\x08"},     {"\x1b[1~", kHome},   {"\x1b[7~", kHome},   {"\x1bOH", kHome},
    {"\x1b[H", kHome},    {"\x1b[4~", kEnd},    {"\x1b[8~", kEnd},    {"\x1bOF", kEnd},
    {"\x1b[F", kEnd},     {"\x1bOA", "\x1b[A"}, {"\x1bOB", "\x1b[B"}, {"\x1bOC", "\x1b[C"},
    {"\x1bOD", "\x1b[D"},
};

// The key `held` is, or null; `prefix` tells whether some key starts with it.
const Key* Match(std::string_view held, bool& prefix) {
    prefix = false;
    for (const Key& k : kKeys) {
        if (k.sent == held)
            return &k;
        if (k.sent.size() > held.size() && k.sent.substr(0, held.size()) == held)
            prefix = true;
    }
    return nullptr;
}

}  // namespace

std::string KeyTranslator::feed(std::string_view keys) {
    std::string out;
    for (char c : keys) step(c, out);
    return out;
}

void KeyTranslator::step(char c, std::string& out) {
    held_ += c;
    bool prefix = false;
    if (const Key* k = Match(held_, prefix)) {
        out += k->board;
        held_.clear();
        return;
    }
    if (prefix)
        return;
    if (held_.size() == 1) {
        out += c;
        held_.clear();
        return;
    }
    // Not a key: what came before this byte goes out as it is, and this byte may start one.
    held_.pop_back();
    out += held_;
    held_.clear();
    step(c, out);
}

std::string KeyTranslator::flush() {
    std::string out;
    out.swap(held_);
    return out;
}

}  // namespace emu
