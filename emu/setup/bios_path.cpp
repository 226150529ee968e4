/*
 * Builds an ordered list of places for the monitor image from the program's own path, then picks
 * the first that is a regular file. An empty string stands for not found or unknown throughout.
 */
#include "setup/bios_path.h"

#include <filesystem>
#include <system_error>

namespace emu {

namespace fs = std::filesystem;

std::vector<std::string> BiosCandidates(const std::string& exe, const BuildTree& build) {
    std::vector<std::string> places;
    if (exe.empty())
        return places;
    const fs::path bin = fs::path(exe).parent_path();
    places.push_back((bin.parent_path() / "share" / "korax" / "korax_bios.bin").string());
    std::error_code ec;
    // Compares the files themselves, so a different spelling or a symlink still matches. An error
    // counts as no match.
    if (!build.exe.empty() && fs::equivalent(exe, build.exe, ec))
        places.push_back(build.bios);
    return places;
}

std::string FindBios(const std::vector<std::string>& candidates, std::string& looked) {
    looked.clear();
    for (const std::string& place : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(place, ec))
            return place;
        looked += (looked.empty() ? "" : " and ") + place;
    }
    // Reached with an empty candidate list, as when SelfPath() fails.
    if (looked.empty())
        looked = "nowhere: the program's own path is unknown";
    return "";
}

std::string SelfPath() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? "" : self.string();
}

}  // namespace emu
