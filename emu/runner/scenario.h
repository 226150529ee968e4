// A scenario: a name and a list of steps run in order against the board, each at a guest time.
// Loaded from YAML; every mistake in the file is found before the board starts and reported with
// the line and column it is at.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace emu::runner {

struct StepKind;

// What expect-leds wants of one LED.
enum class LedWant { off, on, any };

// One step as read: the fields its kind uses are set, the others keep their defaults.
struct Step {
    const StepKind* kind = nullptr;
    int line = 0;  // 1-based position of the step in the file
    int column = 0;

    uint64_t limit_ms = 0;  // how long a wait may take; the scenario's default unless given
    int uart = 0;
    std::string text;  // wait-serial text, write-serial bytes
    std::string regex_source;
    std::shared_ptr<const std::regex> regex;  // wait-serial regex: matched against each line
    int key = 0;                              // 1..4
    uint64_t ms = 0;                          // delay, hold
    std::string file;                         // as written, relative to the scenario
    std::vector<uint8_t> data;                // put-file / serial-file contents
    std::string remote_name;                  // put-file: the name the board is told
    std::array<LedWant, 4> leds{LedWant::any, LedWant::any, LedWant::any, LedWant::any};
    uint32_t address = 0;
    std::vector<uint8_t> bytes;     // expect-memory: these bytes at address ...
    std::optional<uint32_t> crc32;  // ... or this CRC-32 of `length` bytes
    uint32_t length = 0;
    std::string output;  // write-coverage, write-profile: the file, from the scenario's directory
};

struct Scenario {
    std::string name;
    std::string path;
    uint64_t default_limit_ms = 10000;
    std::vector<Step> steps;
};

// A mistake in a scenario file, at 1-based line and column (0 when the file could not be read).
class ScenarioError : public std::runtime_error {
   public:
    ScenarioError(std::string file, int line, int column, const std::string& what);
    const std::string& file() const { return file_; }
    int line() const { return line_; }
    int column() const { return column_; }

   private:
    std::string file_;
    int line_;
    int column_;
};

// `path` names the file in messages and is where the steps' file paths start from.
Scenario ParseScenario(const std::string& yaml, const std::string& path);
Scenario LoadScenario(const std::string& path);

}  // namespace emu::runner
