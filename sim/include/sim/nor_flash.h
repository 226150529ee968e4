// The 2 MB, 16-bit NOR flash on bank 0.
// (First cut: reads return the contents, writes are logged and ignored. The command state
// machine, identification, CFI and busy behaviour come with the flash driver work.)
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/clock.h"
#include "sim/device.h"

namespace sim {

enum class FlashChip { SST39VF160, SST39VF1601, MX29LV160, Unknown };

class NorFlash : public Device {
public:
    static constexpr uint32_t kSize = 0x200000;
    static constexpr uint32_t kSectorSize = 0x1000;

    NorFlash(const Clock& clock, FlashChip chip);
    std::string_view name() const override { return "nor-flash"; }
    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;

    // Contents as read in read mode. Writing here directly is the "programmer" path for tests
    // and for the emulator's image options; the guest can only change them through commands.
    uint8_t* data() { return data_.data(); }
    const uint8_t* data() const { return data_.data(); }
    // True while plain reads return data() (no query mode, no operation in progress).
    bool in_read_mode() const { return true; }
    // Called whenever in_read_mode() changes.
    void set_mode_listener(std::function<void(bool read_mode)> listener) {
        mode_listener_ = std::move(listener);
    }
    void erase_all();
    bool load_image(const std::string& path);
    bool save_image(const std::string& path) const;

private:
    const Clock& clock_;
    FlashChip chip_;
    std::vector<uint8_t> data_;
    std::function<void(bool)> mode_listener_;
};

}  // namespace sim
