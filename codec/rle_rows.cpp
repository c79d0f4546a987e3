// RLE8 and RLE4 pixel data into a buffer of one byte a pixel.
//
// The stream is a run of byte pairs: n > 0 and a value is an encoded run; 0
// and 0 ends the line, 0 and 1 the bitmap, 0 and 2 is a delta followed by dx
// and dy, 0 and n >= 3 an absolute run of n pixels padded to an even number
// of bytes. The row being written stays locked until the position leaves
// it, so a row takes one lock however many runs it holds. Positions are kept
// in 64 bits: no stream of deltas can wrap them back into the image. Runs on
// stored rows at or beyond the height are read and dropped.
#include "bmp_codec.h"
#include "read_rows.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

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

// Reads one byte; false at the end of the file.
inline bool next_byte(FILE* f, unsigned& out) {
    int c = getc(f);
    if (c == EOF) return false;
    out = static_cast<unsigned>(c);
    return true;
}

}  // namespace

bool read_data_RLE8(FILE* f, BitmapBuffer* buffer, progress_callback* callback, bool top_down) {
    const unsigned height = buffer->Height();
    const uint64_t stride = buffer->Stride();
    CurrentRow rows(buffer, top_down);
    ozu::RowProgress progress(callback, height);
    uint64_t x = 0, y = 0;
    unsigned char literal[kMaxRun + 1];

    for (;;) {
        int first = getc(f);
        if (first == EOF) return true;
        unsigned n = static_cast<unsigned>(first);
        if (n != kEscape) {
            unsigned value;
            if (!next_byte(f, value)) return false;
            if (rows.inside(y)) {
                unsigned char* row = rows.get(y);
                if (row == nullptr) return false;
                if (x < stride) {
                    uint64_t end = x + n < stride ? x + n : stride;
                    std::memset(row + x, static_cast<int>(value), static_cast<std::size_t>(end - x));
                }
                if (!progress.after_row(y)) return true;
            }
            x += n;
            continue;
        }
        unsigned escape;
        if (!next_byte(f, escape)) return false;
        if (escape == kEndOfLine) {
            rows.leave();
            x = 0;
            ++y;
        } else if (escape == kEndOfBitmap) {
            return true;
        } else if (escape == kDelta) {
            unsigned dx, dy;
            if (!next_byte(f, dx) || !next_byte(f, dy)) return false;
            if (dy != 0) rows.leave();
            x += dx;
            y += dy;
        } else {
            // Literal bytes and their padding in one read.
            const std::size_t total = escape + (escape & 1u);
            if (fread(literal, 1, total, f) != total) return false;
            if (rows.inside(y)) {
                unsigned char* row = rows.get(y);
                if (row == nullptr) return false;
                if (x < stride) {
                    uint64_t end = x + escape < stride ? x + escape : stride;
                    std::memcpy(row + x, literal, static_cast<std::size_t>(end - x));
                }
            }
            x += escape;
        }
    }
}

namespace {

// The RLE4 row being assembled: packed two pixels a byte in the first
// ceil(width / 2) bytes of the locked buffer row, widened to one byte a
// pixel when the position leaves the row.
class PackedRow {
public:
    PackedRow(BitmapBuffer* buffer, bool top_down, unsigned char* scratch)
        : m_rows(buffer, top_down), m_width(buffer->Width()), m_half((m_width + 1u) / 2u),
          m_grey(buffer->Format() == IF_Gray), m_scratch(scratch) {}

    bool inside(uint64_t y) const { return m_rows.inside(y); }
    unsigned char* get(uint64_t y) { return m_rows.get(y); }
    uint64_t half() const { return m_half; }

    // An even column sets the whole byte to its nibble, an odd one adds its
    // nibble to the low half; columns past the packed row are dropped.
    static void put(unsigned char* row, uint64_t half, uint64_t column, unsigned nibble) {
        uint64_t at = column / 2;
        if (at >= half) return;
        if (column % 2 == 0) row[at] = static_cast<unsigned char>(nibble << 4);
        else row[at] = static_cast<unsigned char>(row[at] | nibble);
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

}  // namespace

bool read_data_RLE4(FILE* f, BitmapBuffer* buffer, progress_callback* callback, bool top_down) {
    const unsigned height = buffer->Height();
    const std::size_t half = (static_cast<std::size_t>(buffer->Width()) + 1) / 2;
    std::unique_ptr<unsigned char[]> scratch(new (std::nothrow) unsigned char[half > 0 ? half : 1]);
    if (!scratch) return false;
    PackedRow rows(buffer, top_down, scratch.get());
    ozu::RowProgress progress(callback, height);
    uint64_t x = 0, y = 0;
    unsigned char literal[kMaxRun + 1];

    for (;;) {
        int first = getc(f);
        if (first == EOF) return rows.leave(y);
        unsigned n = static_cast<unsigned>(first);
        if (n != kEscape) {
            unsigned value;
            if (!next_byte(f, value)) return false;
            if (rows.inside(y)) {
                unsigned char* row = rows.get(y);
                if (row == nullptr) return false;
                const unsigned nibbles[2] = {value >> 4, value & 15u};
                for (unsigned k = 0; k < n && (x + k) / 2 < rows.half(); ++k)
                    PackedRow::put(row, rows.half(), x + k, nibbles[k & 1u]);
                if (!progress.after_row(y)) return true;
            }
            x += n;
            continue;
        }
        unsigned escape;
        if (!next_byte(f, escape)) return false;
        if (escape == kEndOfLine) {
            if (!rows.leave(y)) return false;
            x = 0;
            ++y;
        } else if (escape == kEndOfBitmap) {
            return rows.leave(y);
        } else if (escape == kDelta) {
            unsigned dx, dy;
            if (!next_byte(f, dx) || !next_byte(f, dy)) return false;
            if (dy != 0 && !rows.leave(y)) return false;
            x += dx;
            y += dy;
        } else {
            // ceil(n / 2) data bytes, padded to an even count, in one read.
            const std::size_t data = (escape + 1u) / 2u;
            const std::size_t total = data + (data & 1u);
            if (fread(literal, 1, total, f) != total) return false;
            if (rows.inside(y)) {
                unsigned char* row = rows.get(y);
                if (row == nullptr) return false;
                for (unsigned k = 0; k < escape && (x + k) / 2 < rows.half(); ++k) {
                    unsigned byte = literal[k / 2];
                    PackedRow::put(row, rows.half(), x + k, k % 2 == 0 ? byte >> 4 : byte & 15u);
                }
            }
            x += escape;
        }
    }
}
