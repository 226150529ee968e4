// Reads a scenario from YAML:
//
//   name: boot to the prompt
//   timeout: 5000            # default guest-time limit of every wait, ms
//   steps:
//     - wait-serial: "KORAX>"
//     - write-serial: "help\r"
//     - wait-serial: {regex: "^flash", uart: 0, timeout: 500}
//
// A step is a map of one key, its kind; the value is the kind's main field, or a map of fields.
#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "runner/steps.h"

namespace emu::runner {
namespace {

// Builds a Scenario from a YAML tree. scenario() checks the top level and calls step() per list
// entry, which calls fields() to match names to the kind's Field table, and field() to convert
// each value. The first mistake throws through fail(), so no half-read scenario gets out.
class Reader {
   public:
    explicit Reader(std::string path) : path_(std::move(path)) {}

    // yaml-cpp counts lines and columns from 0, hence the + 1. Callers rely on this never
    // returning: they go on as if the value were good.
    [[noreturn]] void fail(const YAML::Node& at, const std::string& what) const {
        const YAML::Mark mark = at.Mark();
        throw ScenarioError(path_, mark.line + 1, mark.column + 1, what);
    }

    // An empty value, as in "name:", is a null node and not a scalar, so it is refused here; a
    // quoted "" is accepted as an empty string.
    std::string scalar(const YAML::Node& node, const char* field) const {
        if (!node.IsScalar()) {
            fail(node, std::string("'") + field + "' takes a single value");
        }
        return node.Scalar();
    }

    // Base 0 lets the prefix choose: "0x10" is 16 and "010" is octal 8.
    uint64_t number(const YAML::Node& node, const char* field, uint64_t max) const {
        std::string text = scalar(node, field);
        char* end = nullptr;
        // strtoull sets errno on overflow but does not clear it on success, so an old value would
        // look like an error.
        errno = 0;
        uint64_t value = std::strtoull(text.c_str(), &end, 0);
        // The first character must be a digit because strtoull also takes spaces and signs, and
        // would wrap "-1" to a huge value. The test on end refuses trailing text, as in "500ms".
        if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) || *end != '\0' ||
            errno != 0 || value > max) {
            fail(node, std::string("'") + field + "' wants a number up to " + std::to_string(max) +
                           ", not '" + text + "'");
        }
        return value;
    }

    // For the scenario "tests/boot.yaml" the name "fw.bin" means "tests/fw.bin"; an absolute name
    // replaces the directory altogether. Reading at load time makes a missing file show up before
    // any step runs.
    std::vector<uint8_t> file_contents(const YAML::Node& node, const std::string& name) const {
        std::filesystem::path file = std::filesystem::path(path_).parent_path() / name;
        std::ifstream in(file, std::ios::binary);
        // An empty name would resolve to the directory itself, and on some platforms opening a
        // directory succeeds, so both are tested besides the stream.
        if (name.empty() || !in || std::filesystem::is_directory(file)) {
            fail(node, "cannot read the file '" + file.string() + "'");
        }
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::array<LedWant, 4> leds(const YAML::Node& node) const {
        if (!node.IsSequence() || node.size() != 4) {
            fail(node, "'leds' wants a list of the four LEDs: on, off or any each");
        }
        std::array<LedWant, 4> want{};
        for (size_t i = 0; i < 4; ++i) {
            // Compared as the raw text, so YAML's reading of on and off as booleans plays no part.
            std::string v = scalar(node[i], "leds");
            if (v == "on") {
                want[i] = LedWant::on;
            } else if (v == "off") {
                want[i] = LedWant::off;
            } else if (v == "any") {
                want[i] = LedWant::any;
            } else {
                fail(node[i], "an LED is on, off or any, not '" + v + "'");
            }
        }
        return want;
    }

    // Spaces are dropped before digits are paired, so "de ad", "dead" and "d ead" all give the two
    // bytes de ad. Since each kept character is a hex digit, stoul below cannot throw.
    std::vector<uint8_t> hex_bytes(const YAML::Node& node) const {
        std::string text = scalar(node, "bytes");
        std::vector<uint8_t> bytes;
        std::string digits;
        for (char c : text) {
            if (c == ' ') {
                continue;
            }
            if (!std::isxdigit(static_cast<unsigned char>(c))) {
                fail(node, "'bytes' wants hex digits, as \"de ad be ef\"");
            }
            digits += c;
        }
        if (digits.empty() || digits.size() % 2 != 0) {
            fail(node, "'bytes' wants whole bytes, two hex digits each");
        }
        for (size_t i = 0; i < digits.size(); i += 2) {
            bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
        }
        return bytes;
    }

    // Writes one value into the Step member its type stands for. The maximum given to number()
    // fits the member, so the casts lose nothing.
    void field(Step& step, const Field& f, const YAML::Node& value) const {
        switch (f.type) {
            case FieldType::text:
                step.text = scalar(value, f.name);
                break;
            case FieldType::regex:
                step.regex_source = scalar(value, f.name);
                try {
                    // Compiled here so that a bad pattern is reported at its place in the file;
                    // the steps then share the compiled object.
                    step.regex = std::make_shared<const std::regex>(step.regex_source);
                } catch (const std::regex_error& e) {
                    fail(value, "bad regex '" + step.regex_source + "': " + e.what());
                }
                break;
            case FieldType::uart:
                // The maximum of 1 matches the two watches Runner holds.
                step.uart = static_cast<int>(number(value, f.name, 1));
                break;
            case FieldType::key:
                // The wide maximum only keeps the cast in range; the test after it gives 0 or 5
                // the message about the keys.
                step.key = static_cast<int>(number(value, f.name, 0xffff));
                if (step.key < 1 || step.key > 4) {
                    fail(value, "the board's keys are 1 to 4");
                }
                break;
            case FieldType::ms:
                step.ms = number(value, f.name, kMaxMs);
                break;
            case FieldType::file:
                step.file = scalar(value, f.name);
                step.data = file_contents(value, step.file);
                break;
            case FieldType::name:
                step.remote_name = scalar(value, f.name);
                break;
            case FieldType::leds:
                step.leds = leds(value);
                break;
            case FieldType::address:
                step.address = static_cast<uint32_t>(number(value, f.name, 0xffffffff));
                break;
            case FieldType::bytes:
                step.bytes = hex_bytes(value);
                break;
            case FieldType::crc32:
                step.crc32 = static_cast<uint32_t>(number(value, f.name, 0xffffffff));
                break;
            case FieldType::length:
                step.length = static_cast<uint32_t>(number(value, f.name, 0x01000000));
                break;
            case FieldType::output:
                step.file = scalar(value, f.name);
                if (step.file.empty()) {
                    fail(value, std::string("'") + f.name + "' wants a file name");
                }
                // Only the path is worked out here, from the scenario's directory; file keeps the
                // name as written, and nothing is opened.
                step.output = (std::filesystem::path(path_).parent_path() / step.file).string();
                break;
        }
    }

    Step step(const YAML::Node& node, uint64_t default_limit_ms) const {
        if (!node.IsMap() || node.size() != 1) {
            fail(node, "a step is one kind with its fields, as '- wait-serial: \"KORAX>\"'");
        }
        const auto entry = *node.begin();
        const std::string name = scalar(entry.first, "step");
        Step step;
        step.kind = FindStepKind(name);
        step.line = entry.first.Mark().line + 1;
        step.column = entry.first.Mark().column + 1;
        // Set before fields() runs, so that a timeout given on the step replaces it.
        step.limit_ms = default_limit_ms;
        // Has to come before fields(), which dereferences kind.
        if (step.kind == nullptr) {
            fail(entry.first, "unknown step '" + name + "'");
        }
        fields(step, entry.first, entry.second);
        // Runs last, when all fields are in place, so the kind can judge them together; an empty
        // string means no objection.
        if (std::string why = step.kind->check(step); !why.empty()) {
            fail(entry.first, name + ": " + why);
        }
        return step;
    }

    // Accepts three shapes: a map of fields, nothing at all, or any other value, which goes to the
    // main field. A list counts as such a value, so it can be given directly to a kind whose main
    // field takes one.
    void fields(Step& step, const YAML::Node& key, const YAML::Node& value) const {
        const StepKind& kind = *step.kind;
        std::set<std::string> given;
        if (value.IsMap()) {
            for (const auto& item : value) {
                std::string name = scalar(item.first, "field");
                // timeout is not in the field table; for a kind that does not wait it falls
                // through to the lookup like any other name.
                if (name == "timeout" && kind.waits) {
                    step.limit_ms = number(item.second, "timeout", kMaxMs);
                } else if (const Field* f = find(kind, name)) {
                    field(step, *f, item.second);
                } else {
                    fail(item.first, std::string(kind.name) + " has no field '" + name + "'");
                }
                given.insert(name);
            }
        } else if (!value.IsNull()) {
            if (kind.main_field == nullptr) {
                fail(value, std::string(kind.name) + " takes no value");
            }
            // main_field has to name an entry of kind.fields, because the pointer find() returns
            // is used directly.
            field(step, *find(kind, kind.main_field), value);
            given.insert(kind.main_field);
        }
        // Goes by the names given, since a member left at its default looks the same as one set to
        // that value. A step with no value also ends up here and is told what it lacks.
        for (const Field& f : kind.fields) {
            if (f.required && !given.count(f.name)) {
                fail(key, std::string(kind.name) + " needs '" + f.name + "'");
            }
        }
    }

    static const Field* find(const StepKind& kind, const std::string& name) {
        for (const Field& f : kind.fields) {
            if (name == f.name) {
                return &f;
            }
        }
        return nullptr;
    }

    Scenario scenario(const YAML::Node& root) const {
        if (!root.IsMap()) {
            fail(root, "a scenario is a map with 'name' and 'steps'");
        }
        Scenario s;
        s.path = path_;
        // Unknown keys are refused before missing ones are looked for, so "step:" is reported as
        // itself and not as an absent 'steps'.
        for (const auto& item : root) {
            std::string key = scalar(item.first, "key");
            if (key != "name" && key != "timeout" && key != "steps") {
                fail(item.first, "a scenario has no '" + key + "'; it has name, timeout, steps");
            }
        }
        if (!root["name"]) {
            fail(root, "the scenario needs a 'name'");
        }
        s.name = scalar(root["name"], "name");
        // Read before the steps, wherever it stands in the file, because step() copies the default
        // into each one.
        if (root["timeout"]) {
            s.default_limit_ms = number(root["timeout"], "timeout", kMaxMs);
        }
        const YAML::Node steps = root["steps"];
        if (!steps || !steps.IsSequence() || steps.size() == 0) {
            // An absent 'steps' has no position of its own, so the error points at the whole map.
            fail(steps ? steps : root, "the scenario needs 'steps', a list of at least one step");
        }
        for (const auto& node : steps) {
            s.steps.push_back(step(node, s.default_limit_ms));
        }
        return s;
    }

    // 86400000 ms, which times kPsPerMs is 8.64e16 ps and so fits a uint64_t when Runner::wait
    // converts it.
    static constexpr uint64_t kMaxMs = 24ull * 3600 * 1000;  // a day of guest time

   private:
    std::string path_;
};

}  // namespace

// The base class is initialised before the members, so file is still whole when the message is
// built and is moved from only afterwards. A message reads like "boot.yaml:3:7: unknown step 'x'".
ScenarioError::ScenarioError(std::string file, int line, int column, const std::string& what)
    : std::runtime_error(file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " +
                         what),
      file_(std::move(file)),
      line_(line),
      column_(column) {}

// Syntax errors from yaml-cpp become ScenarioError too, so callers see them in the same form as
// mistakes in the content.
Scenario ParseScenario(const std::string& yaml, const std::string& path) {
    Reader reader(path);
    YAML::Node root;
    try {
        root = YAML::Load(yaml);
    } catch (const YAML::Exception& e) {
        throw ScenarioError(path, e.mark.line + 1, e.mark.column + 1, e.msg);
    }
    return reader.scenario(root);
}

Scenario LoadScenario(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in || std::filesystem::is_directory(path)) {
        throw ScenarioError(path, 0, 0, "cannot read the scenario");
    }
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return ParseScenario(text, path);
}

}  // namespace emu::runner
