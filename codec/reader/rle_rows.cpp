// RLE8, RLE4 and RLE24 pixel data into a buffer of one byte a pixel (three
// for RLE24).
//
// The stream is a run of byte pairs: n > 0 and a value is an encoded run; 0
// and 0 ends the line, 0 and 1 the bitmap, 0 and 2 is a delta followed by dx
// and dy, 0 and n >= 3 an absolute run of n pixels padded to an even number
// of bytes. One escape parser reads all three; they differ only in the row
// store: how big a pixel value is and how it lands in the row. The row being
// written stays locked until the position leaves it, so a row takes one
// lock however many runs it holds. Positions are kept in 64 bits: no stream
// of deltas can wrap them back into the image. Decoding ends, with success,
// once the position has left the last stored row: nothing after it can
// reach the image (no escape moves back up), so the rest of the data, which
// may be endless (a pipe, a sparse tail), is not read. The bytes taken are
// polled for a request to stop (endless deltas that move nowhere).
//
// Speed: the stream is parsed from a large chunk (ByteSource, byte_source.h)
// instead of one stdio call a byte, and RLE4 runs fill the packed row a byte
// (two pixels) at a time.
#include "bmp_codec.h"
#include "byte_source.h"
#include "read_rows.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

const unsigned kEscape = 0;
const unsigned kEndOfLine = 0;
const unsigned kEndOfBitmap = 1;
const unsigned kDelta = 2;
const unsigned kMaxRun = 255;

// The buffer row of the current stored row, locked on first use.
class CurrentRow {
public:
    CurrentRow(BitmapBuffer* buffer, bool top_down)
        : m_buffer(buffer), m_height(buffer->Height()), m_top_down(top_down) {}

    bool inside(uint64_t y) const { return y < m_height; }
    // The locked row of stored row y (inside the image); null when the lock failed.
    unsigned char* get(uint64_t y) {
        if (!m_row) m_row.relock(m_buffer, ozu::buffer_row(y, m_height, m_top_down));
        return m_row.get();
    }
    void leave() { m_row.unlock(); }

private:
    BitmapBuffer* m_buffer;
    unsigned m_height;
    bool m_top_down;
    ozu::LockedRow m_row;
};

using ozu::ByteSource;

// memset for runs (at most 255 bytes) without a call: overlapping stores
// that stay inside [to, to + n), 16 bytes at a time where SSE2 is there.
inline void fill_bytes(unsigned char* to, unsigned value, std::size_t n) {
#ifdef __SSE2__
    if (n >= 16) {
        const __m128i v = _mm_set1_epi8(static_cast<char>(value));
        for (std::size_t i = 0; i + 16 < n; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n - 16), v);
        return;
    }
#else
    if (n >= 32) {
        std::memset(to, static_cast<int>(value), n);
        return;
    }
#endif
    const uint64_t pattern = 0x0101010101010101ull * (value & 0xFFu);
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8) std::memcpy(to + i, &pattern, 8);
        std::memcpy(to + n - 8, &pattern, 8);
    } else if (n >= 4) {
        const uint32_t p4 = static_cast<uint32_t>(pattern);
        std::memcpy(to, &p4, 4);
        std::memcpy(to + n - 4, &p4, 4);
    } else {
        for (std::size_t i = 0; i < n; ++i) to[i] = static_cast<unsigned char>(value);
    }
}

// Progress after a run on stored row y, once y has reached `report_at`
// (the next row that can report, kept by the caller in a local); false once
// the host asked to stop. After a report the read-ahead goes back to the
// file.
inline bool report(ozu::ReadProgress& progress, ByteSource& src, uint64_t y, uint64_t& report_at) {
    bool go_on = progress.after_row(y);
    src.give_back();
    report_at = progress.next_report();
    return go_on;
}

// The end of what a run of n pixels from x stores in a row of `limit`.
inline uint64_t clipped_end(uint64_t x, unsigned n, uint64_t limit) { return x + n < limit ? x + n : limit; }

// RLE8: a pixel is one byte, stored as it is.
class Store8 {
public:
    static const std::size_t kValueBytes = 1;
    static std::size_t literal_bytes(unsigned n) { return n; }

    Store8(BitmapBuffer* buffer, bool top_down) : m_rows(buffer, top_down), m_stride(buffer->Stride()) {}
    bool inside(uint64_t y) const { return m_rows.inside(y); }
    bool run(uint64_t y, uint64_t x, unsigned n, uint32_t value) {
        unsigned char* row = m_rows.get(y);
        if (row == nullptr) return false;
        if (x < m_stride) fill_bytes(row + x, value, static_cast<std::size_t>(clipped_end(x, n, m_stride) - x));
        return true;
    }
    bool literal(uint64_t y, uint64_t x, unsigned n, const unsigned char* data) {
        unsigned char* row = m_rows.get(y);
        if (row == nullptr) return false;
        if (x < m_stride) std::memcpy(row + x, data, static_cast<std::size_t>(clipped_end(x, n, m_stride) - x));
        return true;
    }
    bool leave(uint64_t) {
        m_rows.leave();
        return true;
    }

private:
    CurrentRow m_rows;
    uint64_t m_stride;
};

// RLE24: a pixel is three bytes, blue, green, red, stored as red, green,
// blue.
class Store24 {
public:
    static const std::size_t kValueBytes = 3;
    static std::size_t literal_bytes(unsigned n) { return 3u * n; }

    Store24(BitmapBuffer* buffer, bool top_down) : m_rows(buffer, top_down), m_width(buffer->Width()) {}
    bool inside(uint64_t y) const { return m_rows.inside(y); }
    bool run(uint64_t y, uint64_t x, unsigned n, uint32_t bgr) {
        unsigned char* row = m_rows.get(y);
        if (row == nullptr) return false;
        const unsigned char stored[3] = {static_cast<unsigned char>(bgr), static_cast<unsigned char>(bgr >> 8),
                                         static_cast<unsigned char>(bgr >> 16)};
        for (uint64_t i = x, end = x < m_width ? clipped_end(x, n, m_width) : x; i < end; ++i) put(row, i, stored);
        return true;
    }
    bool literal(uint64_t y, uint64_t x, unsigned n, const unsigned char* data) {
        unsigned char* row = m_rows.get(y);
        if (row == nullptr) return false;
        for (uint64_t i = x, end = x < m_width ? clipped_end(x, n, m_width) : x; i < end; ++i)
            put(row, i, data + 3 * (i - x));
        return true;
    }
    bool leave(uint64_t) {
        m_rows.leave();
        return true;
    }

private:
    static void put(unsigned char* row, uint64_t i, const unsigned char* bgr) {
        row[3 * i] = bgr[2];
        row[3 * i + 1] = bgr[1];
        row[3 * i + 2] = bgr[0];
    }
    CurrentRow m_rows;
    uint64_t m_width;
};

// RLE4: a pixel is a nibble. The RLE4 row being assembled: packed two pixels a byte in the first
// ceil(width / 2) bytes of the locked buffer row, widened to one byte a
// pixel when the position leaves the row.
class PackedRow {
public:
    static const std::size_t kValueBytes = 1;
    static std::size_t literal_bytes(unsigned n) { return (n + 1u) / 2u; }

    PackedRow(BitmapBuffer* buffer, bool top_down, unsigned char* scratch)
        : m_rows(buffer, top_down), m_width(buffer->Width()), m_half((m_width + 1u) / 2u),
          m_grey(buffer->Format() == IF_Gray), m_scratch(scratch) {}

    bool inside(uint64_t y) const { return m_rows.inside(y); }
    unsigned char* get(uint64_t y) { return m_rows.get(y); }
    bool run(uint64_t y, uint64_t x, unsigned n, uint32_t value) {
        unsigned char* row = get(y);
        if (row == nullptr) return false;
        fill(row, m_half, x, n, value);
        return true;
    }
    bool literal(uint64_t y, uint64_t x, unsigned n, const unsigned char* data) {
        unsigned char* row = get(y);
        if (row == nullptr) return false;
        copy(row, m_half, x, n, data);
        return true;
    }

    // An even column sets the whole byte to its nibble, an odd one adds its
    // nibble to the low half; columns past the packed row are dropped.
    // Columns x, x + 1, ... take the nibbles hi, lo, hi, lo, ... of `value`
    // for n columns.
    static void fill(unsigned char* row, uint64_t half, uint64_t x, unsigned n, unsigned value) {
        const uint64_t limit = 2 * half;
        if (x >= limit) return;
        const uint64_t end = x + n < limit ? x + n : limit;
        unsigned even = value >> 4, odd = value & 15u;
        uint64_t c = x;
        if (c % 2 != 0) {
            row[c / 2] = static_cast<unsigned char>(row[c / 2] | even);
            ++c;
            unsigned t = even;
            even = odd;
            odd = t;
        }
        const uint64_t pairs = (end - c) / 2;
        fill_bytes(row + c / 2, even << 4 | odd, static_cast<std::size_t>(pairs));
        c += 2 * pairs;
        if (c < end) row[c / 2] = static_cast<unsigned char>(even << 4);
    }
    // Columns x, x + 1, ... take the nibbles of `data`, high one first, for
    // n columns.
    static void copy(unsigned char* row, uint64_t half, uint64_t x, unsigned n, const unsigned char* data) {
        const uint64_t limit = 2 * half;
        if (x >= limit) return;
        const uint64_t count = (x + n < limit ? x + n : limit) - x;  // columns stored
        unsigned char* to = row + x / 2;
        if (x % 2 == 0) {
            std::memcpy(to, data, static_cast<std::size_t>(count / 2));
            if (count % 2 != 0) to[count / 2] = static_cast<unsigned char>(data[count / 2] & 0xF0u);
            return;
        }
        // Odd start: every byte takes the low nibble of one data byte and
        // the high nibble of the next.
        to[0] = static_cast<unsigned char>(to[0] | data[0] >> 4);
        const uint64_t rest = count - 1;
        for (uint64_t i = 0; i < rest / 2; ++i)
            to[1 + i] = static_cast<unsigned char>((data[i] & 15u) << 4 | data[i + 1] >> 4);
        if (rest % 2 != 0) to[1 + rest / 2] = static_cast<unsigned char>((data[rest / 2] & 15u) << 4);
    }

    // Widens stored row y (when inside the image) and ends its lock.
    bool leave(uint64_t y) {
        if (inside(y)) {
            unsigned char* row = get(y);
            if (row == nullptr) return false;
            std::memcpy(m_scratch, row, m_half);
            ozu::expand_4bit(m_scratch, row, m_width, m_grey);
        }
        m_rows.leave();
        return true;
    }

private:
    CurrentRow m_rows;
    unsigned m_width;
    unsigned m_half;
    bool m_grey;
    unsigned char* m_scratch;
};

// The escape parser. The stream ends with success at an end of bitmap, at
// the end of the data between two pairs, and where only the padding byte of
// a final absolute run is missing (no pixel is lost); the end of the data
// anywhere else is a failure. Progress is reported, and a stop request
// seen, after every run of either kind on a row of the image.
// The store is made here, a local of the loop, so that its fields stay in
// registers across the calls that fill the rows.
template <class Store, class... Extra>
bool decode_runs(FILE* f, BitmapBuffer* buffer, bool top_down, progress_callback* callback, Extra... extra) {
    Store rows(buffer, top_down, extra...);
    ozu::ReadProgress progress(callback, buffer->Height());
    uint64_t report_at = progress.next_report();
    ByteSource src(f, callback);
    uint64_t x = 0, y = 0;
    unsigned char spare[Store::kValueBytes * kMaxRun + 1];

    for (;;) {
        unsigned n;
        if (!src.next(n)) return rows.leave(y);
        if (n != kEscape) {
            // The run's pixel value, its bytes in stored order from bit 0 on.
            uint32_t value = 0;
            for (std::size_t i = 0; i < Store::kValueBytes; ++i) {
                unsigned b;
                if (!src.next(b)) return false;
                value |= static_cast<uint32_t>(b) << (8 * i);
            }
            if (rows.inside(y)) {
                if (!rows.run(y, x, n, value)) return false;
                if (y >= report_at && !report(progress, src, y, report_at)) return true;
            }
            x += n;
            continue;
        }
        unsigned escape;
        if (!src.next(escape)) return false;
        if (escape == kEndOfLine) {
            if (!rows.leave(y)) return false;
            x = 0;
            ++y;
            if (!rows.inside(y)) return true;
        } else if (escape == kEndOfBitmap) {
            return rows.leave(y);
        } else if (escape == kDelta) {
            unsigned dx, dy;
            if (!src.next(dx) || !src.next(dy)) return false;
            if (dy != 0 && !rows.leave(y)) return false;
            x += dx;
            y += dy;
            if (!rows.inside(y)) return true;
        } else {
            // The pixels and the padding byte that evens their count. A
            // stream that ends where only that byte is missing is whole.
            const std::size_t data = Store::literal_bytes(escape);
            const unsigned char* literal = src.span(data + (data & 1u), spare);
            if (literal == nullptr) {
                if ((data & 1u) == 0 || src.gathered() != data) return false;
                if (rows.inside(y) && !rows.literal(y, x, escape, spare)) return false;
                return rows.leave(y);
            }
            if (rows.inside(y) && !rows.literal(y, x, escape, literal)) return false;
            x += escape;
            if (y >= report_at && rows.inside(y) && !report(progress, src, y, report_at)) return true;
        }
    }
}

}  // namespace

bool read_data_RLE8(FILE* f, BitmapBuffer* buffer, progress_callback* callback, bool top_down) {
    return decode_runs<Store8>(f, buffer, top_down, callback);
}

bool read_data_RLE4(FILE* f, BitmapBuffer* buffer, progress_callback* callback, bool top_down) {
    const std::size_t half = (static_cast<std::size_t>(buffer->Width()) + 1) / 2;
    std::unique_ptr<unsigned char[]> scratch(new (std::nothrow) unsigned char[half > 0 ? half : 1]);
    if (!scratch) return false;
    return decode_runs<PackedRow>(f, buffer, top_down, callback, scratch.get());
}

bool read_data_RLE24(FILE* f, BitmapBuffer* buffer, progress_callback* callback, bool top_down) {
    return decode_runs<Store24>(f, buffer, top_down, callback);
}
