// The private row copies that Lock hands out, and the bookkeeping of which
// are locked. Copies of single rows are carved from slabs and reused, so a
// decoder that locks one row after another keeps writing into the same warm
// memory, and a lock costs no allocation once a slab exists. Thread-safe:
// rows are locked and released from any thread.
#ifndef OZU_IMAGE_ROW_COPY_POOL_H
#define OZU_IMAGE_ROW_COPY_POOL_H

#include "pixel_memory.h"
#include "spinning_mutex.h"

#include <cstddef>
#include <map>
#include <memory>
#include <vector>

namespace ozu_image {

class RowCopyPool {
public:
    // row_bytes: one row as held; max_rows: rows in the image (a slab never
    // holds more); slab_bytes: how much a slab of single rows aims at.
    RowCopyPool(std::size_t row_bytes, unsigned max_rows, std::size_t slab_bytes);
    ~RowCopyPool();
    RowCopyPool(const RowCopyPool&) = delete;
    RowCopyPool& operator=(const RowCopyPool&) = delete;

    // A copy area for `count` rows starting at `row`, contents undefined;
    // null when no memory is left.
    unsigned char* take(unsigned row, unsigned count);
    // Ends the lock of a copy that take() handed out and tells which rows it
    // stands for; false (and nothing changed) for any other pointer. The copy
    // stays readable until finish_release().
    bool begin_release(const unsigned char* copy, unsigned* row, unsigned* count);
    void finish_release(const unsigned char* copy);
    // Both steps at once, for a copy whose contents are dropped.
    void release(const unsigned char* copy);

    // Rows whose copies are locked and not yet released.
    std::size_t locked_rows() const;

private:
    struct Slab;
    Slab* find(const unsigned char* copy, unsigned* slot) const;
    std::unique_ptr<Slab> make_slab(unsigned count) const;
    unsigned char* take_slot(Slab* slab, unsigned row, unsigned count);
    void put_back(Slab* slab, unsigned slot);
    void destroy(Slab* slab);

    std::size_t m_row_bytes;
    unsigned m_max_rows;
    std::size_t m_slab_bytes;

    mutable SpinningMutex m_mutex;
    std::map<const unsigned char*, std::unique_ptr<Slab>> m_slabs;  // by first byte
    std::vector<Slab*> m_with_free;                                 // shared slabs that may have a free slot
    unsigned m_idle_slabs;                                          // shared slabs with every slot free
    std::size_t m_locked_rows;
};

}  // namespace ozu_image

#endif
