/*
 * Gives each kind of scenario step its behaviour. A row of kKinds joins a step name to the fields
 * it takes, a check on how those fields combine and a handler; StepKinds and FindStepKind hand the
 * rows out. A handler drives the board through the Runner, lets guest time pass with runner.wait
 * when it has to, and returns a verdict that is empty on a pass. Handlers keep no state here: what
 * one step leaves for the next lives in the Runner, its serial watches and the board.
 */
#include "runner/steps.h"

#include <cstdio>
#include <filesystem>

#include "runner/runner.h"

namespace emu::runner {
namespace {

std::string Quoted(const std::string& text) {
    return "\"" + Escape(text) + "\"";
}

std::string Within(const Step& step) {
    return " within " + std::to_string(step.limit_ms) + " ms";
}

std::string Hex(std::span<const uint8_t> bytes) {
    std::string out;
    for (uint8_t b : bytes) {
        // The longest piece is a space, two digits and the terminating null. The space goes before
        // each byte but the first, so 0x33 and 0x34 give "33 34".
        char hex[4];
        std::snprintf(hex, sizeof hex, out.empty() ? "%02x" : " %02x", b);
        out += hex;
    }
    return out;
}

std::string Hex32(uint32_t value) {
    // Room for "0x", eight digits and the terminating null.
    char hex[11];
    std::snprintf(hex, sizeof hex, "0x%08x", value);
    return hex;
}

// CRC-32 as zip and Ethernet compute it (reflected, polynomial 0xEDB88320).
uint32_t Crc32(std::span<const uint8_t> bytes) {
    uint32_t crc = 0xffffffff;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit) {
            // The subtraction gives all ones when the low bit is set and zero otherwise, so the
            // polynomial is mixed in just for a set bit, without a branch. The ASCII digits
            // "123456789" come out as 0xcbf43926.
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// The predicate both tests and consumes: the watch takes the matched text or line, so a later wait
// needs fresh output to match. Because of that it must not be run again once it has returned true.
StepVerdict WaitSerial(Runner& runner, const Step& step) {
    SerialWatch& watch = runner.watch(step.uart);
    bool found = runner.wait(step.limit_ms, [&] {
        return step.regex ? watch.take_line(*step.regex) : watch.take_text(step.text);
    });
    if (found) {
        return {};
    }
    std::string wanted =
        step.regex ? "line matching /" + Escape(step.regex_source) + "/" : Quoted(step.text);
    // The second member names the console whose recent output is shown with the failure.
    return {"no " + wanted + " on UART " + std::to_string(step.uart) + Within(step), step.uart};
}

// Passes once the board has read all the bytes, whether or not it has answered them. A step that
// needs the answer has to be followed by a wait on the serial output.
StepVerdict Feed(Runner& runner, const Step& step, const std::string& bytes, Pacing pacing) {
    BoardPort& board = runner.board();
    board.send(step.uart, bytes, pacing);
    if (runner.wait(step.limit_ms, [&] { return board.input_pending(step.uart) == 0; })) {
        return {};
    }
    // What is still pending was not read: with 4 bytes sent and 4 pending, the message says 0 of
    // 4.
    size_t read = bytes.size() - board.input_pending(step.uart);
    return {"the board read " + std::to_string(read) + " of " + std::to_string(bytes.size()) +
                " bytes on UART " + std::to_string(step.uart) + Within(step),
            step.uart};
}

StepVerdict WriteSerial(Runner& runner, const Step& step) {
    return Feed(runner, step, step.text, Pacing::typed);
}

// Each byte as soon as the board read the one before: at the line's own rate the first bytes
// would overrun the receiver while the command that reads them is still starting.
StepVerdict SerialFile(Runner& runner, const Step& step) {
    return Feed(runner, step, std::string(step.data.begin(), step.data.end()), Pacing::typed);
}

StepVerdict Press(Runner& runner, const Step& step) {
    runner.board().key_down(step.key);
    return {};
}

StepVerdict Release(Runner& runner, const Step& step) {
    runner.board().key_up(step.key);
    return {};
}

StepVerdict Hold(Runner& runner, const Step& step) {
    runner.board().key_down(step.key);
    // The predicate is never true, so the wait lasts the full step.ms of guest time while the key
    // stays down.
    runner.wait(step.ms, [] { return false; });
    runner.board().key_up(step.key);
    return {};
}

StepVerdict Delay(Runner& runner, const Step& step) {
    runner.wait(step.ms, [] { return false; });
    return {};
}

StepVerdict PutFile(Runner& runner, const Step& step) {
    BoardPort& board = runner.board();
    // Without a given name the board sees the last part of the path, so "dir/data.bin" is uploaded
    // as "data.bin".
    std::string name = step.remote_name.empty()
                           ? std::filesystem::path(step.file).filename().string()
                           : step.remote_name;
    std::string detail;
    if (!board.start_upload(name, step.data, detail)) {
        return {"cannot upload " + step.file + ": " + detail};
    }
    // The wait's own result is dropped, since it can't tell success from failure: it ends early
    // for both. The state is read again below, and one that is still running means the limit ran
    // out.
    runner.wait(step.limit_ms, [&] { return board.upload_state(detail) != UploadState::running; });
    switch (board.upload_state(detail)) {
        case UploadState::done:
            return {};
        case UploadState::running:
            return {"the upload of " + step.file + " did not finish" + Within(step)};
        default:
            return {"the upload of " + step.file + " failed: " + detail};
    }
}

// With want null it spells out the bits of lit, LED 0 in bit 0 first, so 0x01 gives "on off off
// off". Otherwise it spells out the wanted states and ignores lit.
std::string LedWords(uint8_t lit, const std::array<LedWant, 4>* want) {
    std::string out;
    for (int i = 0; i < 4; ++i) {
        LedWant w =
            want ? (*want)[static_cast<size_t>(i)] : ((lit >> i) & 1 ? LedWant::on : LedWant::off);
        out += i ? " " : "";
        out += w == LedWant::on ? "on" : w == LedWant::off ? "off" : "any";
    }
    return out;
}

// Compares the LEDs as they are now and lets no time pass, so a scenario must delay first if the
// change is still to come. An LED wanted as "any" can't fail.
StepVerdict ExpectLeds(Runner& runner, const Step& step) {
    uint8_t lit = runner.board().leds();
    for (int i = 0; i < 4; ++i) {
        LedWant want = step.leds[static_cast<size_t>(i)];
        bool on = (lit >> i) & 1;
        if ((want == LedWant::on && !on) || (want == LedWant::off && on)) {
            return {"the LEDs are " + LedWords(lit, nullptr) + ", wanted " +
                    LedWords(0, &step.leds)};
        }
    }
    return {};
}

StepVerdict ExpectMemory(Runner& runner, const Step& step) {
    // The buffer's size is the number of bytes to read. BytesOrCrc makes sure that exactly one of
    // the two forms was given.
    std::vector<uint8_t> got(step.crc32 ? step.length : step.bytes.size());
    if (!runner.board().peek(step.address, got)) {
        return {"nothing plain to read at " + Hex32(step.address) + " (" +
                std::to_string(got.size()) + " bytes)"};
    }
    if (step.crc32) {
        uint32_t crc = Crc32(got);
        if (crc == *step.crc32) {
            return {};
        }
        return {"CRC-32 of " + std::to_string(step.length) + " bytes at " + Hex32(step.address) +
                " is " + Hex32(crc) + ", wanted " + Hex32(*step.crc32)};
    }
    // Reports the first difference, with up to 16 bytes of each side from there on. Reading 33 34
    // 35 at 0x0c000002 where 33 34 36 is wanted gives "at 0x0c000004: 35, wanted 36".
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] != step.bytes[i]) {
            auto from = [&](const std::vector<uint8_t>& v) {
                return Hex(std::span(v).subspan(i, std::min<size_t>(16, v.size() - i)));
            };
            return {"at " + Hex32(step.address + static_cast<uint32_t>(i)) + ": " + from(got) +
                    ", wanted " + from(step.bytes)};
        }
    }
    return {};
}

// The message without its line end: a step's failure is one line.
StepVerdict Written(bool ok, std::string message) {
    while (!message.empty() && message.back() == '\n') {
        message.pop_back();
    }
    // The message is dropped on success, because any text in the verdict would count as a failure.
    return {ok ? "" : message};
}

StepVerdict WriteCoverage(Runner& runner, const Step& step) {
    std::string message;
    bool ok = runner.board().write_coverage(step.output, message);
    return Written(ok, message);
}

StepVerdict WriteProfile(Runner& runner, const Step& step) {
    std::string message;
    bool ok = runner.board().write_profile(step.output, message);
    return Written(ok, message);
}

StepVerdict PowerCycle(Runner& runner, const Step&) {
    runner.board().power_cycle();
    return {};
}

StepVerdict Reset(Runner& runner, const Step&) {
    runner.board().reset();
    return {};
}

// For kinds whose fields need no check against each other.
std::string Fits(const Step&) {
    return {};
}

std::string TextOrRegex(const Step& step) {
    bool text = !step.text.empty();
    bool regex = step.regex != nullptr;
    // The two flags are equal when both fields were given or neither was. An empty text counts as
    // not given.
    return text == regex ? "give either 'text' or 'regex', not empty" : "";
}

std::string TextGiven(const Step& step) {
    return step.text.empty() ? "'text' is empty" : "";
}

std::string BytesOrCrc(const Step& step) {
    // True when both forms are present or both are missing. The checks below can then rely on
    // there being exactly one.
    if (step.bytes.empty() == !step.crc32) {
        return "give either 'bytes' or 'crc32' with 'length'";
    }
    if (step.crc32 && step.length == 0) {
        return "'crc32' needs a 'length' of at least one byte";
    }
    if (!step.crc32 && step.length != 0) {
        return "'length' goes with 'crc32'";
    }
    return {};
}

// Neither text nor regex is marked as required, since either will do; TextOrRegex demands one of
// them.
constexpr Field kWaitSerial[] = {{"text", FieldType::text, false},
                                 {"regex", FieldType::regex, false},
                                 {"uart", FieldType::uart, false}};
constexpr Field kWriteSerial[] = {{"text", FieldType::text, true},
                                  {"uart", FieldType::uart, false}};
constexpr Field kSerialFile[] = {{"file", FieldType::file, true}, {"uart", FieldType::uart, false}};
constexpr Field kKey[] = {{"key", FieldType::key, true}};
constexpr Field kHold[] = {{"key", FieldType::key, true}, {"ms", FieldType::ms, true}};
constexpr Field kDelay[] = {{"ms", FieldType::ms, true}};
constexpr Field kPutFile[] = {{"file", FieldType::file, true}, {"name", FieldType::name, false}};
constexpr Field kLeds[] = {{"leds", FieldType::leds, true}};
constexpr Field kMemory[] = {{"address", FieldType::address, true},
                             {"bytes", FieldType::bytes, false},
                             {"crc32", FieldType::crc32, false},
                             {"length", FieldType::length, false}};
constexpr Field kOutput[] = {{"file", FieldType::output, true}};

// The columns follow StepKind. The fourth is true for the kinds whose handler reads step.limit_ms;
// hold and delay use their own ms instead. Hold has no main field because it needs two values, and
// expect-memory because an address alone says nothing to compare.
constexpr StepKind kKinds[] = {
    {"wait-serial", "text", kWaitSerial, true, WaitSerial, TextOrRegex},
    {"write-serial", "text", kWriteSerial, true, WriteSerial, TextGiven},
    {"serial-file", "file", kSerialFile, true, SerialFile, Fits},
    {"press", "key", kKey, false, Press, Fits},
    {"release", "key", kKey, false, Release, Fits},
    {"hold", nullptr, kHold, false, Hold, Fits},
    {"delay", "ms", kDelay, false, Delay, Fits},
    {"put-file", "file", kPutFile, true, PutFile, Fits},
    {"expect-leds", "leds", kLeds, false, ExpectLeds, Fits},
    {"expect-memory", nullptr, kMemory, false, ExpectMemory, BytesOrCrc},
    {"write-coverage", "file", kOutput, false, WriteCoverage, Fits},
    {"write-profile", "file", kOutput, false, WriteProfile, Fits},
    {"power-cycle", nullptr, {}, false, PowerCycle, Fits},
    {"reset", nullptr, {}, false, Reset, Fits},
};

}  // namespace

// The span refers to a constant table that lives as long as the program, so callers may keep it or
// pointers into it.
std::span<const StepKind> StepKinds() {
    return kKinds;
}

// Compares names exactly, case included, and returns nullptr for an unknown one.
const StepKind* FindStepKind(const std::string& name) {
    for (const StepKind& kind : kKinds) {
        if (name == kind.name) {
            return &kind;
        }
    }
    return nullptr;
}

}  // namespace emu::runner
