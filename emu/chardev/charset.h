// The board's console text shown in the terminal's character set. The monitor sends its text
// outside ASCII as GB2312; on the stdio console, where the emulator is the user's terminal
// program, those bytes are converted (iconv) for display. ASCII, CR and LF among it, passes
// unchanged; the lead byte of a pair is held until the next byte; bytes that do not convert
// are shown as they are.
#pragma once
#include <iconv.h>

#include <cstdint>
#include <string>

namespace emu {

class DisplayCharset {
   public:
    DisplayCharset() = default;
    ~DisplayCharset();
    DisplayCharset(const DisplayCharset&) = delete;
    DisplayCharset& operator=(const DisplayCharset&) = delete;

    // From the board's charset `from` to the terminal's `to`; false (bytes then pass raw) when
    // iconv has no such conversion.
    bool open(const std::string& from, const std::string& to);
    // What to show for one more byte of the board's output ("" while a character is
    // incomplete).
    std::string put(uint8_t byte);
    // Held bytes, as they are.
    std::string flush();

    // The character set of the user's locale (LC_ALL / LC_CTYPE / LANG).
    static std::string LocaleCharset();

   private:
    void close();
    void convert(std::string& out);
    void show(const std::string& original, const std::string& utf8, std::string& out);

    iconv_t decode_ = reinterpret_cast<iconv_t>(-1);  // board -> UTF-8
    iconv_t encode_ = reinterpret_cast<iconv_t>(-1);  // UTF-8 -> terminal (none: UTF-8)
    std::string held_;
};

}  // namespace emu
