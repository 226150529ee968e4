// Where korax-emu finds the monitor image it boots when the command line names none: beside an
// installed program, or in the build tree when the program is the one that tree built.
#pragma once
#include <string>
#include <vector>

namespace emu {

// Where this build put its own program and monitor image (the fallback for running there).
struct BuildTree {
    std::string exe;
    std::string bios;
};

// The places looked at, in order: PREFIX/share/korax/korax_bios.bin for a program in
// PREFIX/bin, then the build tree's image when `exe` is the build tree's program.
std::vector<std::string> BiosCandidates(const std::string& exe, const BuildTree& build);
// The first candidate that exists; empty, with `looked` listing the candidates, when none does.
std::string FindBios(const std::vector<std::string>& candidates, std::string& looked);
// The running program's own path (empty when the system does not say).
std::string SelfPath();

}  // namespace emu
