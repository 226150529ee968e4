// The shell target's oracle: which command line the monitor is running, read back from the
// console as a terminal shows it, and where that command line may store.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace korax_fuzz {

// Board addresses [lo, hi).
struct Range {
    uint64_t lo, hi;
};

// The console as a terminal shows it, one row at a time: enough of a terminal for the line
// editor's output (printable bytes, backspace, ESC [ C and ESC [ D). A row that begins with
// the prompt and ends in CR is a command line handed to the parser.
class ConsoleRows {
   public:
    void Feed(const std::string& out) {
        for (; fed_ < out.size(); ++fed_) Byte(static_cast<uint8_t>(out[fed_]));
    }
    // The words of the command line being run (none before the first), and how many command
    // lines were run so far.
    const std::vector<std::string>& command() const { return command_; }
    unsigned commands() const { return commands_; }
    const std::string& line() const { return line_; }
    void Reset() { *this = ConsoleRows(); }

   private:
    void Byte(uint8_t c);
    void Ended();

    size_t fed_ = 0;
    std::string row_;
    size_t col_ = 0;
    int esc_ = 0;
    std::string line_;
    std::vector<std::string> command_;
    unsigned commands_ = 0;
};

// Where the command line `argv` may store in the flash and SDRAM (registers are free).
// `download_len`: the size of the last network download (appprog and biosprg program it).
std::vector<Range> AllowedStores(const std::vector<std::string>& argv, uint32_t download_len);
// The command line names move (which stores its words wherever it is told).
bool IsMove(const std::vector<std::string>& argv);
bool Inside(const std::vector<Range>& ranges, uint32_t addr, uint32_t len);

}  // namespace korax_fuzz
