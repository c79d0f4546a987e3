#include "row_copy_pool.h"

#include "kept_slabs.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>

namespace ozu_image {

namespace {

// Copies start on cache-line boundaries.
const std::size_t kSlotAlignment = 64;

std::size_t round_up(std::size_t value, std::size_t unit) { return (value + unit - 1) / unit * unit; }

enum class SlotState : unsigned char { kFree, kLocked, kReleasing };

struct SlotInfo {
    unsigned row = 0;
    unsigned count = 0;
    SlotState state = SlotState::kFree;
};

}  // namespace

// A block of equal slots. Shared slabs hold copies of single rows; a lock of
// several rows gets a slab of its own, dropped when it is released. Every
// slot is overwritten whole by its Lock before anyone reads it, so the
// memory is never cleared, and it goes to the kept slabs when the slab goes.
struct RowCopyPool::Slab {
    Slab(std::size_t bytes_per_slot, unsigned slots, bool is_shared)
        : memory(take_slab_memory(bytes_per_slot * slots)), slot_bytes(bytes_per_slot), info(slots), shared(is_shared) {
        free.reserve(slots);
        for (unsigned i = slots; i > 0; --i) free.push_back(i - 1);
    }
    ~Slab() { keep_slab_memory(std::move(memory)); }
    Slab(const Slab&) = delete;
    Slab& operator=(const Slab&) = delete;
    unsigned slots() const { return static_cast<unsigned>(info.size()); }
    unsigned char* slot(unsigned i) const { return memory->data() + slot_bytes * i; }

    std::unique_ptr<PixelMemory> memory;
    std::size_t slot_bytes;
    std::vector<SlotInfo> info;
    std::vector<unsigned> free;  // last freed is taken first: it is the warmest
    bool shared;
    bool listed = false;  // in m_with_free
};

RowCopyPool::RowCopyPool(std::size_t row_bytes, unsigned max_rows, std::size_t slab_bytes)
    : m_row_bytes(row_bytes), m_max_rows(max_rows == 0 ? 1 : max_rows), m_slab_bytes(slab_bytes), m_idle_slabs(0),
      m_locked_rows(0) {}

RowCopyPool::~RowCopyPool() = default;

std::unique_ptr<RowCopyPool::Slab> RowCopyPool::make_slab(unsigned count) const {
    std::size_t bytes = m_row_bytes * count;
    std::size_t slot_bytes = round_up(bytes == 0 ? 1 : bytes, kSlotAlignment);
    bool shared = count == 1;
    unsigned slots = 1;
    if (shared) {
        std::size_t fit = m_slab_bytes / slot_bytes;
        slots = static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(fit, m_max_rows)));
    }
    try {
        return std::unique_ptr<Slab>(new Slab(slot_bytes, slots, shared));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

unsigned char* RowCopyPool::take_slot(Slab* slab, unsigned row, unsigned count) {
    if (slab->shared && slab->free.size() == slab->slots()) --m_idle_slabs;
    unsigned i = slab->free.back();
    slab->free.pop_back();
    slab->info[i].row = row;
    slab->info[i].count = count;
    slab->info[i].state = SlotState::kLocked;
    m_locked_rows += count;
    return slab->slot(i);
}

unsigned char* RowCopyPool::take(unsigned row, unsigned count) {
    if (count == 1) {
        std::lock_guard<SpinningMutex> guard(m_mutex);
        while (!m_with_free.empty() && m_with_free.back()->free.empty()) {
            m_with_free.back()->listed = false;
            m_with_free.pop_back();
        }
        if (!m_with_free.empty()) return take_slot(m_with_free.back(), row, count);
    }
    // A new slab: allocated and mapped outside the lock.
    std::unique_ptr<Slab> slab = make_slab(count);
    if (!slab) return nullptr;
    Slab* raw = slab.get();
    std::lock_guard<SpinningMutex> guard(m_mutex);
    try {
        m_slabs.emplace(raw->slot(0), std::move(slab));
        if (raw->shared) {
            m_with_free.push_back(raw);
            raw->listed = true;
            ++m_idle_slabs;
        }
    } catch (const std::bad_alloc&) {
        m_slabs.erase(raw->slot(0));
        return nullptr;
    }
    return take_slot(raw, row, count);
}

RowCopyPool::Slab* RowCopyPool::find(const unsigned char* copy, unsigned* slot) const {
    auto it = m_slabs.upper_bound(copy);
    if (it == m_slabs.begin()) return nullptr;
    --it;
    Slab* slab = it->second.get();
    std::size_t offset = static_cast<std::size_t>(copy - it->first);
    if (offset % slab->slot_bytes != 0 || offset / slab->slot_bytes >= slab->slots()) return nullptr;
    *slot = static_cast<unsigned>(offset / slab->slot_bytes);
    return slab;
}

bool RowCopyPool::begin_release(const unsigned char* copy, unsigned* row, unsigned* count) {
    std::lock_guard<SpinningMutex> guard(m_mutex);
    unsigned i = 0;
    Slab* slab = find(copy, &i);
    if (slab == nullptr || slab->info[i].state != SlotState::kLocked) return false;
    slab->info[i].state = SlotState::kReleasing;
    m_locked_rows -= slab->info[i].count;
    *row = slab->info[i].row;
    *count = slab->info[i].count;
    return true;
}

void RowCopyPool::finish_release(const unsigned char* copy) {
    std::lock_guard<SpinningMutex> guard(m_mutex);
    unsigned i = 0;
    Slab* slab = find(copy, &i);
    if (slab == nullptr || slab->info[i].state != SlotState::kReleasing) return;
    put_back(slab, i);
}

void RowCopyPool::release(const unsigned char* copy) {
    std::lock_guard<SpinningMutex> guard(m_mutex);
    unsigned i = 0;
    Slab* slab = find(copy, &i);
    if (slab == nullptr || slab->info[i].state != SlotState::kLocked) return;
    m_locked_rows -= slab->info[i].count;
    put_back(slab, i);
}

// Called with the mutex held.
void RowCopyPool::put_back(Slab* slab, unsigned slot) {
    slab->info[slot].state = SlotState::kFree;
    slab->free.push_back(slot);
    if (!slab->shared) {
        destroy(slab);
        return;
    }
    if (slab->free.size() == slab->slots()) {
        // Keep one idle slab for the next lock; give further ones back (to the
        // kept slabs, which bound what stays), so a write that had every row
        // locked at once does not keep that memory.
        if (m_idle_slabs > 0) {
            destroy(slab);
            return;
        }
        ++m_idle_slabs;
    }
    if (!slab->listed) {
        m_with_free.push_back(slab);
        slab->listed = true;
    }
}

// Called with the mutex held.
void RowCopyPool::destroy(Slab* slab) {
    if (slab->listed) m_with_free.erase(std::remove(m_with_free.begin(), m_with_free.end(), slab), m_with_free.end());
    m_slabs.erase(slab->slot(0));
}

std::size_t RowCopyPool::locked_rows() const {
    std::lock_guard<SpinningMutex> guard(m_mutex);
    return m_locked_rows;
}

}  // namespace ozu_image
