/*
 * Sets up what a run gathers and writes the results. Open loads the programs, then creates the
 * collectors asked for and adds them to observers_, the list that observer() hands out. The write
 * functions read those collectors together with programs_ and can be called repeatedly during a
 * run; write_files is the one that uses the file names from the setup.
 */
#include "insight/recorder.h"

#include <filesystem>
#include <fstream>

namespace insight {

std::unique_ptr<Recorder> Recorder::Open(const RecorderSetup& setup, Profiler::Fetch fetch,
                                         std::string& error, std::string& notes) {
    // make_unique cannot reach the private constructor.
    std::unique_ptr<Recorder> r(new Recorder);
    r->setup_ = setup;
    // Applications first: their aliases go before the monitor's.
    for (const SymbolFile& s : setup.symbols) {
        // A failure here ends Open, while the monitor's message further down goes into `why` and
        // ends up only in the notes.
        auto map = ProgramMap::Load(s.path, error);
        if (!map)
            return nullptr;
        std::vector<uint32_t> aliases;
        if (s.alias)
            aliases.push_back(*s.alias);
        r->programs_.add(std::move(*map), aliases);
    }
    if (!setup.monitor_elf.empty()) {
        std::error_code ec;
        std::string why;
        // The error_code overload keeps a file system error from throwing; such an error then
        // counts as not found.
        if (!std::filesystem::exists(setup.monitor_elf, ec))
            notes += "no monitor symbols: " + setup.monitor_elf + " not found\n";
        else if (auto map = ProgramMap::Load(setup.monitor_elf, why))
            r->programs_.add(std::move(*map), setup.monitor_aliases);
        else
            notes += "no monitor symbols: " + why + "\n";
    }
    bool lines = false;
    for (const ProgramMap& m : r->programs_.maps()) lines = lines || m.has_lines();
    if (!setup.coverage_file.empty() || setup.gather_coverage) {
        const std::string asker = setup.coverage_file.empty() ? "write-coverage" : "--coverage";
        // One program with a line table is enough for coverage. The profile has no such condition,
        // since function names can come from symbols alone.
        if (!lines) {
            error = r->programs_.maps().empty()
                        ? asker + ": no program to map (name its ELF file with --symbols)"
                        : asker + ": no line information in " + r->programs_.maps().front().path() +
                              " (a stripped file, or one built without -g)";
            return nullptr;
        }
        r->coverage_ = std::make_unique<Coverage>();
        r->observers_.add(r->coverage_.get());
    }
    if (!setup.profile_file.empty() || setup.gather_profile) {
        // The profiler keeps a reference to programs_. It stays put because the Recorder lives on
        // the heap, and it outlives the profiler because it is declared before profile_.
        r->profile_ = std::make_unique<Profiler>(r->programs_, std::move(fetch));
        r->observers_.add(r->profile_.get());
    }
    return r;
}

bool Recorder::write_coverage(const std::string& path, std::string& message) const {
    if (!coverage_) {
        message = "no coverage is gathered (start korax-emu with --coverage FILE)\n";
        return false;
    }
    std::ofstream out(path);
    const LcovResult result =
        WriteLcov(out, programs_, coverage_->instruction_counts(), "korax_emu");
    // Closing flushes the buffer, so the test after it also catches a failed last write, as well
    // as a file that did not open.
    out.close();
    if (!out) {
        message = "cannot write " + path + "\n";
        return false;
    }
    message = "coverage: " + std::to_string(result.lines_hit) + " of " +
              std::to_string(result.lines_found) + " lines run, written to " + path + "\n" +
              DescribeLeftOut(result);
    return true;
}

bool Recorder::write_profile(const std::string& path, std::string& message) const {
    if (!profile_) {
        message = "no profile is gathered (start korax-emu with --profile FILE)\n";
        return false;
    }
    // Opening truncates and writing does not reset the counts, so a later call replaces both files
    // with the whole run so far.
    std::ofstream flat(path), folded(path + ".folded");
    profile_->write_flat(flat);
    profile_->write_folded(folded);
    flat.close();
    folded.close();
    if (!flat || !folded) {
        message = "cannot write " + path + " or " + path + ".folded\n";
        return false;
    }
    message = "profile: " + std::to_string(profile_->total()) + " guest instructions, written to " +
              path + " and " + path + ".folded\n";
    return true;
}

bool Recorder::write_files(std::string& message) const {
    bool ok = true;
    std::string part;
    if (!setup_.coverage_file.empty()) {
        ok = write_coverage(setup_.coverage_file, part) && ok;
        message += part;
    }
    if (!setup_.profile_file.empty()) {
        // The call stands left of &&, so the profile is still written when the coverage file
        // failed.
        ok = write_profile(setup_.profile_file, part) && ok;
        message += part;
    }
    return ok;
}

}  // namespace insight
