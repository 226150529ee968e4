// The step kinds a scenario may use: one table, one row per kind, with the fields the kind takes
// and the handler that runs it.
#pragma once
#include <span>
#include <string>

#include "runner/scenario.h"

namespace emu::runner {

class Runner;

enum class FieldType {
    text,
    regex,
    uart,
    key,
    ms,
    file,
    name,
    leds,
    address,
    bytes,
    crc32,
    length,
    output  // a file the step writes
};

struct Field {
    const char* name;
    FieldType type;
    bool required;
};

// Result of a step: empty `failure` when it passed.
struct StepVerdict {
    std::string failure;
    int excerpt_uart = 0;  // the console whose last bytes explain a failure
};

struct StepKind {
    const char* name;
    // The field a plain value stands for (`- delay: 200`); nullptr when the kind takes none.
    const char* main_field;
    std::span<const Field> fields;
    bool waits;  // takes `timeout`, the guest-time limit of its wait
    StepVerdict (*run)(Runner& runner, const Step& step);
    // Checks the fields together (one of two given, ...); an empty string when they fit.
    std::string (*check)(const Step& step);
};

std::span<const StepKind> StepKinds();
const StepKind* FindStepKind(const std::string& name);

}  // namespace emu::runner
