#pragma once
// Large working buffers that are written and read over and over: backed by
// huge pages where the kernel allows it, which spares most page faults and
// TLB misses (on virtual machines with shadow page tables each 4 KiB page
// costs a trip to the hypervisor on first touch).

#include <cstddef>

namespace orvane {

// Asks for huge pages on the whole 2 MiB pages inside [data, data + size).
void advise_huge_pages(void* data, std::size_t size);

// A fixed-size, uninitialised buffer aligned to 2 MiB. Throws
// std::bad_alloc when the memory cannot be had.
class HugePageBuffer {
public:
    HugePageBuffer() = default;
    explicit HugePageBuffer(std::size_t size);
    ~HugePageBuffer();
    HugePageBuffer(HugePageBuffer&& other) noexcept;
    HugePageBuffer& operator=(HugePageBuffer&& other) noexcept;

    [[nodiscard]] unsigned char* data() const { return data_; }
    [[nodiscard]] std::size_t size() const { return size_; }

private:
    unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0;
};

}  // namespace orvane
