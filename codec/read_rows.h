// Pieces shared by the row decoders: a locked buffer row that is always
// unlocked, the readers' progress schedule, and the packed-pixel expanders.
#ifndef OZU_READ_ROWS_H
#define OZU_READ_ROWS_H

#include "bmp_codec.h"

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

// The readers report p = k * 95 / height after stored row k, whenever p has
// grown by 10 since the last report; false once the host asked to stop.
class RowProgress {
public:
    RowProgress(progress_callback* callback, unsigned height) : m_callback(callback), m_height(height) {}
    bool after_row(uint64_t k) {
        if (m_callback == nullptr || m_height == 0) return true;
        unsigned p = static_cast<unsigned>(k * 95u / m_height);
        if (p < m_last + 10) return true;
        m_last = p;
        return m_callback->progress(static_cast<int>(p));
    }

private:
    progress_callback* m_callback;
    unsigned m_height;
    unsigned m_last = 0;
};

// Buffer row of stored row k: stored rows run bottom to top unless the file
// says top-down; buffer row 0 is the top.
inline unsigned buffer_row(uint64_t k, unsigned height, bool top_down) {
    return static_cast<unsigned>(top_down ? k : height - 1 - k);
}

// Packed pixels, most significant bits first, to one byte a pixel. With
// `grey` the 2- and 4-bit values are scaled to 0..255 (x 85, x 17).
inline void expand_1bit(const unsigned char* src, unsigned char* dst, unsigned width) {
    unsigned whole = width / 8;
    for (unsigned i = 0; i < whole; ++i) {
        unsigned b = src[i];
        unsigned char* d = dst + 8 * i;
        d[0] = static_cast<unsigned char>(b >> 7);
        d[1] = static_cast<unsigned char>((b >> 6) & 1);
        d[2] = static_cast<unsigned char>((b >> 5) & 1);
        d[3] = static_cast<unsigned char>((b >> 4) & 1);
        d[4] = static_cast<unsigned char>((b >> 3) & 1);
        d[5] = static_cast<unsigned char>((b >> 2) & 1);
        d[6] = static_cast<unsigned char>((b >> 1) & 1);
        d[7] = static_cast<unsigned char>(b & 1);
    }
    for (unsigned j = whole * 8; j < width; ++j) dst[j] = static_cast<unsigned char>((src[j / 8] >> (7 - j % 8)) & 1);
}

inline void expand_2bit(const unsigned char* src, unsigned char* dst, unsigned width, bool grey) {
    const unsigned scale = grey ? 85 : 1;
    unsigned whole = width / 4;
    for (unsigned i = 0; i < whole; ++i) {
        unsigned b = src[i];
        unsigned char* d = dst + 4 * i;
        d[0] = static_cast<unsigned char>((b >> 6) * scale);
        d[1] = static_cast<unsigned char>(((b >> 4) & 3) * scale);
        d[2] = static_cast<unsigned char>(((b >> 2) & 3) * scale);
        d[3] = static_cast<unsigned char>((b & 3) * scale);
    }
    for (unsigned j = whole * 4; j < width; ++j)
        dst[j] = static_cast<unsigned char>(((src[j / 4] >> (6 - 2 * (j % 4))) & 3) * scale);
}

inline void expand_4bit(const unsigned char* src, unsigned char* dst, unsigned width, bool grey) {
    const unsigned scale = grey ? 17 : 1;
    unsigned whole = width / 2;
    for (unsigned i = 0; i < whole; ++i) {
        unsigned b = src[i];
        dst[2 * i] = static_cast<unsigned char>((b >> 4) * scale);
        dst[2 * i + 1] = static_cast<unsigned char>((b & 15) * scale);
    }
    if (width % 2 != 0) dst[width - 1] = static_cast<unsigned char>((src[whole] >> 4) * scale);
}

}  // namespace ozu

#endif
