// Where a dump goes: standard output ("-"), a device or pipe written in place, or a regular
// file replaced whole once everything has been read. Checked before the board is spoken to,
// written only after the read succeeded, so that a failed dump changes nothing.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace koraxctl {

class OutputFile {
   public:
    enum class Kind { kStdout, kInPlace, kReplace };
    // Throws Failure(kExitUsage) for a path that cannot be written: a directory, a directory
    // that does not exist or takes no new file, a file without write permission.
    static OutputFile Check(const std::string& path);

    Kind kind() const { return kind_; }
    // For kReplace: the regular file that will be replaced (symbolic links followed).
    const std::string& target() const { return target_; }
    // Throws Failure(kExitUsage) when writing fails; a replaced file is then left as it was.
    void write(const std::vector<uint8_t>& bytes) const;

   private:
    std::string path_, target_;
    Kind kind_ = Kind::kReplace;
};

}  // namespace koraxctl
