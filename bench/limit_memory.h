// Page-aligned anonymous memory for the limit measurements.
#ifndef OZU_BENCH_LIMIT_MEMORY_H
#define OZU_BENCH_LIMIT_MEMORY_H

#include <cstddef>

namespace bench {

enum class Pages { kSmall, kHuge, kPrefaulted };

// kSmall: fresh 4 KiB pages (huge pages refused); kHuge: fresh, aligned to
// 2 MiB and advised for huge pages; kPrefaulted: advised like kHuge and
// every page touched. Unmapped on destruction.
class Region {
public:
    Region(std::size_t bytes, Pages pages);
    ~Region();
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;
    unsigned char* data() const { return m_data; }

private:
    void* m_map;
    std::size_t m_length;
    unsigned char* m_data = nullptr;
};

}  // namespace bench

#endif
