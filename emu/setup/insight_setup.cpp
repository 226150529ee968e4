/*
 * Turns the options and the scenario steps' needs into one recorder set-up, opens the recorder and
 * makes it the machine's observer. The recorder is also given a callback that reads words of the
 * board's memory. The debugger commands later use the same recorder, or a null one when nothing is
 * gathered, to write a file in mid-run.
 */
#include "setup/insight_setup.h"

#include <cstring>
#include <filesystem>

namespace emu {

std::unique_ptr<insight::Recorder> StartRecorder(Machine& m, const Options& o,
                                                 const std::string& monitor_image, StepWrites steps,
                                                 std::string& error, std::string& notes) {
    if (o.coverage.empty() && o.profile.empty() && !steps.coverage && !steps.profile)
        return nullptr;
    insight::RecorderSetup setup;
    setup.coverage_file = o.coverage;
    setup.profile_file = o.profile;
    setup.gather_coverage = steps.coverage;
    setup.gather_profile = steps.profile;
    for (const SymbolsFile& s : o.symbols) {
        insight::SymbolFile f{s.file, std::nullopt};
        // The flag decides, not the value, so a given address of 0 still becomes an alias.
        if (s.has_addr)
            f.alias = s.addr;
        setup.symbols.push_back(f);
    }
    if (!monitor_image.empty()) {
        setup.monitor_elf = std::filesystem::path(monitor_image).replace_extension(".elf").string();
        setup.monitor_aliases.assign(std::begin(kMonitorStoredAt), std::end(kMonitorStoredAt));
    }
    // SDRAM is tried first, then flash; an address in neither reads as 0. The lambda holds `m` by
    // reference, so the machine must outlive its use.
    auto fetch = [&m](uint32_t addr) {
        uint32_t value = 0;
        if (const uint8_t* p = m.board().sdram(addr, 4))
            std::memcpy(&value, p, 4);
        else if (addr + 4 <= sim::NorFlash::kSize)
            std::memcpy(&value, m.board().flash().data() + addr, 4);
        return value;
    };
    auto recorder = insight::Recorder::Open(setup, fetch, error, notes);
    if (recorder)
        m.set_observer(recorder->observer());
    return recorder;
}

const char kRecorderCommandsHelp[] =
    "monitor coverage FILE  the LCOV tracefile of the run so far (--coverage)\n"
    "monitor profile FILE   the profile of the run so far, FILE and FILE.folded (--profile)\n";

bool RecorderCommand(const insight::Recorder* recorder, const std::string& command,
                     std::string& out) {
    // The word must be the whole command or be followed by a space: "coverage a b" names the file
    // "a b", while "coverages" ends in false. A matched command returns true even when it only
    // reports a missing file name or recorder.
    for (const char* kind : {"coverage", "profile"}) {
        const std::string word = kind;
        if (command != word && command.rfind(word + " ", 0) != 0)
            continue;
        const std::string file =
            command.size() > word.size() + 1 ? command.substr(word.size() + 1) : "";
        if (file.empty()) {
            out = "monitor " + word + " needs a file name\n";
        } else if (!recorder) {
            out = "nothing is gathered: start korax-emu with --" + word + " FILE\n";
        } else if (word == "coverage") {
            recorder->write_coverage(file, out);
        } else {
            recorder->write_profile(file, out);
        }
        return true;
    }
    return false;
}

}  // namespace emu
