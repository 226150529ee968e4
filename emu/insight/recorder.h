// Coverage and the profile of one emulator run, as the front end and the debugger's monitor
// commands use them: the programs named (the monitor's ELF beside its image, applications
// given as ELF files), what is gathered, and the files written from it.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "insight/coverage.h"
#include "insight/profiler.h"
#include "insight/program_map.h"
#include "insight/run_observer.h"

namespace insight {

// An ELF file whose code runs at its link address and, with `alias`, also where it was stored
// (its lowest loaded address then at *alias).
struct SymbolFile {
    std::string path;
    std::optional<uint32_t> alias;
};

struct RecorderSetup {
    std::string coverage_file;  // "": no coverage
    std::string profile_file;   // "": no profile (else FILE and FILE.folded)
    // Gathered without a file at exit too: what a scenario's steps write as it goes.
    bool gather_coverage = false;
    bool gather_profile = false;
    std::vector<SymbolFile> symbols;
    // The monitor's ELF and the addresses its image starts from before it copies itself;
    // a missing file is only a note.
    std::string monitor_elf;
    std::vector<uint32_t> monitor_aliases;
};

class Recorder {
   public:
    // Nothing, with `error`, when a named ELF file cannot be used, or when coverage is asked
    // for and no program has line information. `notes`: what the user should know (a missing
    // monitor ELF).
    static std::unique_ptr<Recorder> Open(const RecorderSetup& setup, Profiler::Fetch fetch,
                                          std::string& error, std::string& notes);

    bool gathers_coverage() const { return coverage_ != nullptr; }
    bool gathers_profile() const { return profile_ != nullptr; }
    RunObserver* observer() { return &observers_; }

    // Write what was gathered so far. False with `message` when the file cannot be written or
    // nothing of that kind is gathered; else `message` says what was written (and what the
    // tracefile leaves out).
    bool write_coverage(const std::string& path, std::string& message) const;
    bool write_profile(const std::string& path, std::string& message) const;
    // The files of the setup, at the end of the run.
    bool write_files(std::string& message) const;

   private:
    Recorder() = default;
    RecorderSetup setup_;
    Programs programs_;
    std::unique_ptr<Coverage> coverage_;
    std::unique_ptr<Profiler> profile_;
    ObserverList observers_;
};

}  // namespace insight
