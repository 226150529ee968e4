#include "chardev/charset.h"

#include <langinfo.h>
#include <locale.h>

#include <cerrno>

namespace emu {
namespace {

const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
// Longer than any character of a multi-byte charset: held bytes beyond it cannot complete one.
constexpr size_t kMaxHeld = 4;

}  // namespace

DisplayCharset::~DisplayCharset() {
    close();
}

void DisplayCharset::close() {
    if (decode_ != kNone)
        iconv_close(decode_);
    if (encode_ != kNone)
        iconv_close(encode_);
    decode_ = encode_ = kNone;
    held_.clear();
}

bool DisplayCharset::open(const std::string& from, const std::string& to) {
    close();
    decode_ = iconv_open("UTF-8", from.c_str());
    const bool to_utf8 = to == "UTF-8" || to == "utf-8" || to == "UTF8" || to == "utf8";
    if (!to_utf8)
        encode_ = iconv_open(to.c_str(), "UTF-8");
    if (decode_ == kNone || (!to_utf8 && encode_ == kNone)) {
        close();
        return false;
    }
    return true;
}

std::string DisplayCharset::put(uint8_t byte) {
    std::string out;
    if (decode_ == kNone || (held_.empty() && byte < 0x80)) {
        out += static_cast<char>(byte);
        return out;
    }
    held_ += static_cast<char>(byte);
    convert(out);
    return out;
}

// Decodes what is held, one character at a time: a byte that starts no character is shown as
// it is and the rest tried again; an incomplete character stays held.
void DisplayCharset::convert(std::string& out) {
    while (!held_.empty()) {
        char buf[32];
        char* in = held_.data();
        size_t in_left = held_.size();
        char* to = buf;
        size_t to_left = sizeof buf;
        const size_t r = iconv(decode_, &in, &in_left, &to, &to_left);
        const int err = errno;
        const size_t used = held_.size() - in_left;
        if (used > 0)
            show(held_.substr(0, used), std::string(buf, static_cast<size_t>(to - buf)), out);
        held_.erase(0, used);
        if (r != static_cast<size_t>(-1) || held_.empty())
            return;
        iconv(decode_, nullptr, nullptr, nullptr, nullptr);
        if (err == E2BIG)
            continue;
        if (err == EINVAL && held_.size() < kMaxHeld)
            return;
        out += held_[0];
        held_.erase(0, 1);
    }
}

// A decoded character in the terminal's charset, or its bytes as they came when the terminal's
// charset has no such character.
void DisplayCharset::show(const std::string& original, const std::string& utf8, std::string& out) {
    if (encode_ == kNone) {
        out += utf8;
        return;
    }
    char buf[32];
    char* in = const_cast<char*>(utf8.data());
    size_t in_left = utf8.size();
    char* to = buf;
    size_t to_left = sizeof buf;
    const bool ok = iconv(encode_, &in, &in_left, &to, &to_left) != static_cast<size_t>(-1) &&
                    iconv(encode_, nullptr, nullptr, &to, &to_left) != static_cast<size_t>(-1);
    if (!ok)
        iconv(encode_, nullptr, nullptr, nullptr, nullptr);
    out += ok ? std::string(buf, static_cast<size_t>(to - buf)) : original;
}

std::string DisplayCharset::flush() {
    std::string out;
    out.swap(held_);
    return out;
}

std::string DisplayCharset::LocaleCharset() {
    const char* saved = setlocale(LC_CTYPE, nullptr);
    const std::string keep = saved ? saved : "C";
    setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    const std::string charset = codeset ? codeset : "";
    setlocale(LC_CTYPE, keep.c_str());
    return charset;
}

}  // namespace emu
