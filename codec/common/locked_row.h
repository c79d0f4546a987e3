// A buffer row locked for writing, unlocked on every path, and the buffer
// row a stored row goes to: what the row decoders and the row sources share.
#ifndef OZU_LOCKED_ROW_H
#define OZU_LOCKED_ROW_H

#include "BitmapBuffer.h"

#include <cstdint>

namespace ozu {

// One buffer row locked for writing; the writable Unlock stores it back when
// the object goes. A null row (the lock failed) is unlocked by nobody.
class LockedRow {
public:
    LockedRow() : m_buffer(nullptr), m_row(nullptr) {}
    LockedRow(BitmapBuffer* buffer, unsigned row) : m_buffer(buffer), m_row(buffer->Lock(row, 1)) {}
    ~LockedRow() { unlock(); }
    LockedRow(const LockedRow&) = delete;
    LockedRow& operator=(const LockedRow&) = delete;

    unsigned char* get() const { return m_row; }
    explicit operator bool() const { return m_row != nullptr; }
    // Unlocks now and, when asked, locks another row.
    void unlock() {
        if (m_row != nullptr) m_buffer->Unlock(m_row);
        m_row = nullptr;
    }
    bool relock(BitmapBuffer* buffer, unsigned row) {
        unlock();
        m_buffer = buffer;
        m_row = buffer->Lock(row, 1);
        return m_row != nullptr;
    }

private:
    BitmapBuffer* m_buffer;
    unsigned char* m_row;
};

// Buffer row of stored row k: stored rows run bottom to top unless the file
// says top-down; buffer row 0 is the top.
inline unsigned buffer_row(uint64_t k, unsigned height, bool top_down) {
    return static_cast<unsigned>(top_down ? k : height - 1 - k);
}

}  // namespace ozu

#endif
