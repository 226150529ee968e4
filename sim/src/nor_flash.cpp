#include "sim/nor_flash.h"

#include <cstring>
#include <fstream>

namespace sim {

NorFlash::NorFlash(const Clock& clock, FlashChip chip)
    : clock_(clock), chip_(chip), data_(kSize, 0xff) {}

uint32_t NorFlash::read(uint32_t offset, unsigned width) {
    offset %= kSize;
    uint32_t value = 0;
    for (unsigned i = 0; i < width && offset + i < kSize; ++i)
        value |= static_cast<uint32_t>(data_[offset + i]) << (8 * i);
    return value;
}

void NorFlash::write(uint32_t, unsigned, uint32_t) {}

void NorFlash::erase_all() { std::memset(data_.data(), 0xff, data_.size()); }

bool NorFlash::load_image(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<uint8_t> image(kSize, 0xff);
    in.read(reinterpret_cast<char*>(image.data()), kSize);
    if (in.gcount() != static_cast<std::streamsize>(kSize)) return false;
    data_ = std::move(image);
    return true;
}

bool NorFlash::save_image(const std::string& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data_.data()), kSize);
    return static_cast<bool>(out);
}

}  // namespace sim
