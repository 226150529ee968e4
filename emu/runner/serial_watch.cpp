/*
 * Searches a growing byte stream piece by piece. Both searches start at consumed_ and move it past
 * a match, so their order matters. They share searched_for_, which identifies a search by the
 * address of its text or regex: repeated calls must pass the same object to profit from earlier
 * work, and switching objects starts again from consumed_.
 */
#include "runner/serial_watch.h"

#include <cstdio>

namespace emu::runner {

bool SerialWatch::take_text(const std::string& text) {
    if (searched_for_ != &text) {
        searched_for_ = &text;
        text_scanned_ = 0;
    }
    size_t at = sent_.find(text, consumed_ + text_scanned_);
    if (at == std::string::npos) {
        size_t tail = text.empty() ? 0 : text.size() - 1;  // may be the start of a match
        size_t unseen = sent_.size() - consumed_;
        // For a text of 6 characters and 20 unseen bytes, 15 are ruled out; the last 5 may begin a
        // match that the next piece completes.
        text_scanned_ = unseen > tail ? unseen - tail : 0;
        return false;
    }
    consumed_ = at + text.size();
    searched_for_ = nullptr;
    return true;
}

bool SerialWatch::take_line(const std::regex& regex) {
    if (searched_for_ != &regex) {
        searched_for_ = &regex;
        lines_checked_ = 0;
    }
    size_t start = consumed_;
    // These lines were complete when counted, so find() cannot fail here.
    for (size_t skip = 0; skip < lines_checked_; ++skip) {
        start = sent_.find('\n', start) + 1;
    }
    for (size_t end; (end = sent_.find('\n', start)) != std::string::npos; start = end + 1) {
        size_t stop = end;
        // Without this a pattern ending in $ would miss lines that end in CR LF. The stop > start
        // test keeps an empty line from looking at the byte before it.
        if (stop > start && sent_[stop - 1] == '\r') {
            --stop;
        }
        auto first = sent_.begin() + static_cast<std::ptrdiff_t>(start);
        auto last = sent_.begin() + static_cast<std::ptrdiff_t>(stop);
        if (std::regex_search(first, last, regex)) {
            consumed_ = end + 1;
            searched_for_ = nullptr;
            return true;
        }
        ++lines_checked_;
    }
    // An unfinished last line is not counted, so it is looked at once its newline has come.
    return false;
}

std::string Escape(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c >= 0x20 && c < 0x7f) {
                    out += static_cast<char>(c);
                } else {
                    char hex[5];
                    std::snprintf(hex, sizeof hex, "\\x%02x", c);
                    out += hex;
                }
        }
    }
    return out;
}

std::string Excerpt(const std::string& sent, size_t count) {
    if (sent.size() <= count) {
        return Escape(sent);
    }
    // Cut before escaping, so no escape is split; 200 bytes may grow to 800 characters.
    return "..." + Escape(std::string_view(sent).substr(sent.size() - count));
}

}  // namespace emu::runner
