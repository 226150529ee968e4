// Memory that starts as zeros without being written: anonymous pages from mmap, which the
// kernel fills only when first touched. A board's 8 MB of SDRAM then costs a run only the pages
// its programs use, and clearing it gives the pages back instead of writing every byte.
#pragma once
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace sim {

class ZeroPages {
   public:
    explicit ZeroPages(size_t size) : size_(size) {
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            fallback_ = std::make_unique<uint8_t[]>(size);
            data_ = fallback_.get();
        } else {
            data_ = static_cast<uint8_t*>(p);
        }
    }
    ~ZeroPages() {
        if (!fallback_)
            munmap(data_, size_);
    }
    ZeroPages(const ZeroPages&) = delete;
    ZeroPages& operator=(const ZeroPages&) = delete;

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

    // All zeros again; the address stays the same (a CPU engine may map it).
    void clear() {
        if (fallback_ || madvise(data_, size_, MADV_DONTNEED) != 0)
            std::memset(data_, 0, size_);
    }

   private:
    size_t size_;
    uint8_t* data_ = nullptr;
    std::unique_ptr<uint8_t[]> fallback_;
};

}  // namespace sim
