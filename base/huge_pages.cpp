/*
 * Maps anonymous memory aligned to 2 MiB and asks the kernel for huge pages on it, while
 * advise_huge_pages only asks, for memory mapped elsewhere. HugePageBuffer owns its mapping and
 * unmaps it when destroyed. A move hands the mapping over and leaves the source empty.
 */
#include "base/huge_pages.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <utility>

namespace orvane {
namespace {
constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
}

void advise_huge_pages(void* data, std::size_t size) {
    const auto at = reinterpret_cast<std::uintptr_t>(data);
    // Only whole huge pages are advised. For example, data at 1 MiB with size 4 MiB gives begin 2
    // MiB and end 4 MiB, which is one page.
    const auto begin = (at + huge_page - 1) & ~(huge_page - 1);
    const auto end = (at + size) & ~(huge_page - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

HugePageBuffer::HugePageBuffer(std::size_t size) : size_(size) {
    if (size == 0) return;
    // Over-map by one huge page so that an aligned start fits, then give
    // the slack back.
    const std::size_t rounded = (size + huge_page - 1) & ~(huge_page - 1);
    mapped_ = rounded + huge_page;
    void* map = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(map);
    const auto aligned = (start + huge_page - 1) & ~(huge_page - 1);
    // Trims the slack before the aligned start and after the rounded length, leaving exactly
    // rounded bytes mapped.
    if (aligned > start) ::munmap(map, aligned - start);
    if (const auto tail = start + mapped_ - (aligned + rounded)) ::munmap(reinterpret_cast<void*>(aligned + rounded), tail);
    mapped_ = rounded;
    data_ = reinterpret_cast<unsigned char*>(aligned);
    ::madvise(data_, mapped_, MADV_HUGEPAGE);
}

HugePageBuffer::~HugePageBuffer() {
    if (data_) ::munmap(data_, mapped_);
}

HugePageBuffer::HugePageBuffer(HugePageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)), mapped_(std::exchange(other.mapped_, 0)) {}

HugePageBuffer& HugePageBuffer::operator=(HugePageBuffer&& other) noexcept {
    if (this != &other) {
        // The old mapping moves into a local, which unmaps it at scope end.
        HugePageBuffer old(std::move(*this));
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

}  // namespace orvane
