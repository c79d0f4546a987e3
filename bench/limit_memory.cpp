/*
 * Maps private anonymous memory with the kind of pages asked for and unmaps it with the object.
 */
#include "limit_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>

namespace bench {

namespace {
const std::size_t kHugeBytes = std::size_t(2) << 20;
}

Region::Region(std::size_t bytes, Pages pages) {
    bool huge = pages != Pages::kSmall;
    // mmap refuses a length of zero, hence at least 1 byte. The spare 2 MiB leaves room to move
    // the start up to a boundary.
    m_length = (bytes == 0 ? 1 : bytes) + (huge ? kHugeBytes : 0);
    m_map = mmap(nullptr, m_length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // m_data stays null here, which is how callers see the failure.
    if (m_map == MAP_FAILED) return;
    std::uintptr_t p = reinterpret_cast<std::uintptr_t>(m_map);
    if (huge) p = (p + kHugeBytes - 1) / kHugeBytes * kHugeBytes;
    m_data = reinterpret_cast<unsigned char*>(p);
    madvise(m_map, m_length, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
    if (pages == Pages::kPrefaulted) std::memset(m_data, 1, bytes);
}

Region::~Region() {
    // Takes the address mmap gave, since m_data may lie further in.
    if (m_map != MAP_FAILED) munmap(m_map, m_length);
}

}  // namespace bench
