// The -pflash image file: the board's 2 MB flash kept on the host.
//
// A file in use is written through: every range the chip changes is written to the same place
// in the file as the change happens (pwrite, never a truncation), so a killed emulator leaves
// the file holding what the chip held. The file is held under an exclusive advisory lock
// (flock) while in use, so a second emulator on it is refused. A fresh file is written in full
// to a temporary file beside it and renamed into place, never replacing one that appeared
// meanwhile. A snapshot use reads the file once and never writes it or takes the lock.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace emu {

class FlashFile {
   public:
    static constexpr uint32_t kSize = 0x200000;

    enum class Open { Opened, Missing, Failed };

    FlashFile() = default;
    ~FlashFile();
    FlashFile(const FlashFile&) = delete;
    FlashFile& operator=(const FlashFile&) = delete;

    // An existing image into `contents` (kSize bytes). Missing: no file at `path` (nothing
    // done). Failed: `error` says why (wrong size, locked by another emulator, unreadable);
    // the file is left as it was. A snapshot open reads the file and keeps nothing open.
    Open open(const std::string& path, bool snapshot, std::vector<uint8_t>& contents,
              std::string& error);
    // A fresh file holding `contents` (kSize bytes), then in use as by open(). False with
    // `error` when it cannot be written, or when another emulator created the file first.
    bool create(const std::string& path, const uint8_t* contents, std::string& error);

    // Writes `bytes` at `offset` of the file in use (nothing when none: snapshot or no file).
    // False with `error` when the write failed.
    bool write(uint32_t offset, const uint8_t* bytes, uint32_t size, std::string& error);
    bool in_use() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

   private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace emu
