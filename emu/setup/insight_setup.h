// Coverage and the profile of a run, from the options: the programs (the monitor's ELF beside
// the image the run boots, --symbols files), the machine's observer, the files at exit and the
// debugger's `monitor coverage FILE` and `monitor profile FILE`.
#pragma once
#include <memory>
#include <string>

#include "insight/recorder.h"
#include "machine/machine.h"
#include "options/options.h"

namespace emu {

// Where the monitor's image may start before it copies itself to its link address: flash
// address 0, and the resident copy in the flash.
constexpr uint32_t kMonitorStoredAt[] = {0x000000, 0x1f0000};

// What a checked run's scenario steps write as they go: gathered from the run's start on.
struct StepWrites {
    bool coverage = false;
    bool profile = false;
};

// Nothing when neither --coverage nor --profile is given nor `steps` writes anything (then
// nothing observes the machine), or on an error (in `error`). `monitor_image`: the image the run
// boots ("": none). Notes for the user go to `notes`. The recorder observes `m` from here on.
std::unique_ptr<insight::Recorder> StartRecorder(Machine& m, const Options& o,
                                                 const std::string& monitor_image, StepWrites steps,
                                                 std::string& error, std::string& notes);

// "coverage FILE" and "profile FILE" for the debugger: false for another command.
bool RecorderCommand(const insight::Recorder* recorder, const std::string& command,
                     std::string& out);
extern const char kRecorderCommandsHelp[];

}  // namespace emu
