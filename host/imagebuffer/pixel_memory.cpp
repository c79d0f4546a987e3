#include "pixel_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace ozu_image {

namespace {

std::size_t round_up(std::size_t value, std::size_t unit) {
    return (value + unit - 1) / unit * unit;
}

// Maps `bytes` (a multiple of kHugePageBytes) at a huge-page boundary: maps
// one huge page more than asked and gives back the ends.
unsigned char* map_aligned(std::size_t bytes) {
    std::size_t slack = kHugePageBytes;
    void* raw = mmap(nullptr, bytes + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw);
    std::uintptr_t aligned = round_up(start, kHugePageBytes);
    std::size_t head = aligned - start;
    std::size_t tail = slack - head;
    if (head != 0) munmap(raw, head);
    if (tail != 0) munmap(reinterpret_cast<void*>(aligned + bytes), tail);
    unsigned char* block = reinterpret_cast<unsigned char*>(aligned);
#ifdef MADV_HUGEPAGE
    // Only advice: without huge pages the block still works, just slower.
    madvise(block, bytes, MADV_HUGEPAGE);
#endif
    return block;
}

}  // namespace

PixelMemory::PixelMemory(std::size_t bytes) : m_data(nullptr), m_bytes(bytes), m_mapped_bytes(0) {
    if (bytes == 0) return;
    if (bytes >= kHugePageBytes) {
        if (bytes > SIZE_MAX - 2 * kHugePageBytes) throw std::bad_alloc();
        std::size_t length = round_up(bytes, kHugePageBytes);
        m_data = map_aligned(length);
        if (m_data == nullptr) throw std::bad_alloc();
        m_mapped_bytes = length;
        return;
    }
    m_data = static_cast<unsigned char*>(std::calloc(bytes, 1));
    if (m_data == nullptr) throw std::bad_alloc();
}

PixelMemory::~PixelMemory() {
    if (m_mapped_bytes != 0)
        munmap(m_data, m_mapped_bytes);
    else
        std::free(m_data);
}

}  // namespace ozu_image
