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
    // Where in the output fed so far the running command line ended (its CR): what follows is
    // that command's own output.
    size_t command_start() const { return command_start_; }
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
    size_t command_start_ = 0;
};

// Where the command line `argv` may store in the flash and SDRAM (registers are free).
// `download_len`: the size of the last network download (appprog and biosprg program it).
std::vector<Range> AllowedStores(const std::vector<std::string>& argv, uint32_t download_len);
// The command table's name of the command line's command ("" for none).
std::string CommandName(const std::vector<std::string>& argv);
// Argument word `i` as the shell parses it (0 when missing).
uint32_t HexWord(const std::vector<std::string>& argv, size_t i);
// The command line names move (which stores its words wherever it is told).
bool IsMove(const std::vector<std::string>& argv);

// What the flash chip may be told to do for the command line `argv`: the sectors it may erase,
// the bytes it may program, and whether it asks its y/n question first (senv asks nothing).
// No command erases the whole chip.
struct FlashWork {
    std::vector<Range> erase, program;
    bool asks = true;
};
FlashWork AllowedFlashWork(const std::vector<std::string>& argv, uint32_t download_len);

// The program a prog-like command line does (prog, copy, appprog, biosprg): `size` bytes from
// SDRAM at `src` to the flash at `target`, with word 0 redirected when `redirect`.
struct ProgPlan {
    bool valid = false;
    uint32_t target = 0, src = 0, size = 0;
    bool redirect = false;
};
ProgPlan ProgPlanOf(const std::vector<std::string>& argv, uint32_t download_len);

// The application entry branch the monitor stores at BIOS_LOAD for an image whose first word
// is `first_word`, worked out here from the board's branch encoding.
uint32_t ExpectedEntryBranch(uint32_t first_word);
bool Inside(const std::vector<Range>& ranges, uint32_t addr, uint32_t len);

}  // namespace korax_fuzz
