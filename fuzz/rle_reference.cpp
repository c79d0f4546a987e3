/*
 * Decodes RLE8, RLE4 and RLE24 streams from memory into rows kept in stream order, giving the
 * expected result that a decoder's output is compared with. Each function resets the rows, then
 * walks the codes with a column x and a row y, dropping pixels outside the image but still
 * consuming their bytes. The caller sets width, height and grey beforehand. A stream that stops
 * between codes counts as complete, while one cut inside a code gives false, except where only the
 * padding byte is missing. After false the rows are partial, and for RLE4 possibly still packed.
 */
#include "rle_reference.h"

namespace ozu_fuzz {

namespace {

// Bounded reader over bytes it does not own. At the end, next returns false and leaves its
// argument unchanged.
class Stream {
public:
    Stream(const uint8_t* data, std::size_t size) : m_data(data), m_size(size), m_at(0) {}
    bool next(uint8_t& byte) {
        if (m_at >= m_size) return false;
        byte = m_data[m_at++];
        return true;
    }

private:
    const uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at;
};

// Rows of a 4-bit image are assembled packed, two pixels a byte, and widened
// when the decoder leaves them.
class Packed4 {
public:
    // Rounds up so that an odd width keeps its last pixel: width 5 needs 3 bytes.
    explicit Packed4(RleImage& image) : m_image(image), m_bytes((image.width + 1) / 2) {}

    // An even column overwrites the byte and an odd one only ORs into it, which works because x
    // never moves back within a row. With an odd width, one column past the edge lands in the
    // spare low nibble, which widen ignores.
    void put(unsigned long long y, unsigned long long column, uint8_t nibble) {
        if (y >= m_image.height || column / 2 >= m_bytes) return;
        std::vector<uint8_t>& row = m_image.stored_rows[y];
        if (column % 2 == 0) row[column / 2] = static_cast<uint8_t>(nibble << 4);
        else row[column / 2] = static_cast<uint8_t>(row[column / 2] | nibble);
    }

    // Must run once for each row that received pixels: a second pass would split bytes that are
    // already widened.
    void widen(unsigned long long y) {
        if (y >= m_image.height) return;
        std::vector<uint8_t>& row = m_image.stored_rows[y];
        // A separate row is needed, since writing pixel 1 in place would destroy the byte holding
        // pixels 2 and 3.
        std::vector<uint8_t> wide(m_image.width);
        for (unsigned j = 0; j < m_image.width; ++j) {
            uint8_t v = j % 2 == 0 ? row[j / 2] >> 4 : row[j / 2] & 0x0F;
            // Grey scales 0..15 to 0..255, so 10 becomes 170.
            wide[j] = m_image.grey ? static_cast<uint8_t>(v * 17) : v;
        }
        row = wide;
    }

private:
    RleImage& m_image;
    unsigned m_bytes;
};

// Pixels that no code writes stay 0.
void clear(RleImage& image) { image.stored_rows.assign(image.height, std::vector<uint8_t>(image.width, 0)); }

}  // namespace

bool reference_rle8(const uint8_t* data, std::size_t size, RleImage& image) {
    clear(image);
    Stream in(data, size);
    unsigned long long x = 0, y = 0;
    uint8_t n, v;
    while (in.next(n)) {
        if (n != 0) {
            if (!in.next(v)) return false;
            for (unsigned k = 0; k < n; ++k)
                if (y < image.height && x + k < image.width) image.stored_rows[y][x + k] = v;
            x += n;
            continue;
        }
        uint8_t escape;
        if (!in.next(escape)) return false;
        if (escape == 0) {
            x = 0;
            ++y;
            if (y >= image.height) return true;  // nothing after can reach the image
        } else if (escape == 1) {
            return true;
        } else if (escape == 2) {
            uint8_t dx, dy;
            if (!in.next(dx) || !in.next(dy)) return false;
            x += dx;
            y += dy;
            if (y >= image.height) return true;
        } else {
            for (unsigned k = 0; k < escape; ++k) {
                if (!in.next(v)) return false;
                if (y < image.height && x + k < image.width) image.stored_rows[y][x + k] = v;
            }
            // Only the padding of a final run missing: no pixel is lost.
            if (escape % 2 == 1 && !in.next(v)) return true;
            // An odd count is followed by one padding byte: a count of 3 takes 4 bytes.
            x += escape;
        }
    }
    return true;
}

bool reference_rle4(const uint8_t* data, std::size_t size, RleImage& image) {
    clear(image);
    Packed4 rows(image);
    Stream in(data, size);
    unsigned long long x = 0, y = 0;
    uint8_t n, v;
    while (in.next(n)) {
        if (n != 0) {
            if (!in.next(v)) return false;
            // The nibbles alternate from the start of the run, not by column: count 3 with value
            // 0xAB gives A, B, A even when x is odd.
            for (unsigned k = 0; k < n; ++k) rows.put(y, x + k, k % 2 == 0 ? v >> 4 : v & 0x0F);
            x += n;
            continue;
        }
        uint8_t escape;
        if (!in.next(escape)) return false;
        if (escape == 0) {
            rows.widen(y);
            x = 0;
            ++y;
            if (y >= image.height) return true;  // nothing after can reach the image
        } else if (escape == 1) {
            rows.widen(y);
            return true;
        } else if (escape == 2) {
            uint8_t dx, dy;
            if (!in.next(dx) || !in.next(dy)) return false;
            // With dy of 0 the row is still being filled and must stay packed. Rows jumped over
            // are all zero, the same packed or widened.
            if (dy != 0) rows.widen(y);
            x += dx;
            y += dy;
            if (y >= image.height) return true;
        } else {
            if (!in.next(v)) return false;
            for (unsigned k = 0; k < escape; ++k) {
                rows.put(y, x + k, k % 2 == 0 ? v >> 4 : v & 0x0F);
                // Fetches the next byte only when pixels remain. A count of 5 reads 3 bytes, an
                // odd number, so one padding byte follows.
                if (k % 2 == 1 && k + 1 < escape && !in.next(v)) return false;
            }
            unsigned data_bytes = (escape + 1u) / 2;
            if (data_bytes % 2 == 1 && !in.next(v)) {
                // The answer is true, so the last row has to be widened for comparison.
                rows.widen(y);
                return true;
            }
            x += escape;
        }
    }
    rows.widen(y);
    return true;
}

bool reference_rle24(const uint8_t* data, std::size_t size, RleImage& image) {
    image.stored_rows.assign(image.height, std::vector<uint8_t>(3 * image.width, 0));
    Stream in(data, size);
    unsigned long long x = 0, y = 0;
    uint8_t n;
    // One pixel, stored blue, green, red, kept red, green, blue.
    auto pixel = [&](unsigned long long column, bool& ok) {
        uint8_t bgr[3];
        // Reads all three bytes before the bounds test, keeping the stream in step for clipped
        // pixels.
        ok = in.next(bgr[0]) && in.next(bgr[1]) && in.next(bgr[2]);
        if (!ok || y >= image.height || column >= image.width) return;
        for (int c = 0; c < 3; ++c) image.stored_rows[y][3 * column + c] = bgr[2 - c];
    };
    while (in.next(n)) {
        bool ok = true;
        if (n != 0) {
            uint8_t bgr[3];
            if (!in.next(bgr[0]) || !in.next(bgr[1]) || !in.next(bgr[2])) return false;
            for (unsigned k = 0; k < n; ++k)
                if (y < image.height && x + k < image.width)
                    for (int c = 0; c < 3; ++c) image.stored_rows[y][3 * (x + k) + c] = bgr[2 - c];
            x += n;
            continue;
        }
        uint8_t escape, pad;
        if (!in.next(escape)) return false;
        if (escape == 0) {
            x = 0;
            ++y;
            if (y >= image.height) return true;  // nothing after can reach the image
        } else if (escape == 1) {
            return true;
        } else if (escape == 2) {
            uint8_t dx, dy;
            if (!in.next(dx) || !in.next(dy)) return false;
            x += dx;
            y += dy;
            if (y >= image.height) return true;
        } else {
            for (unsigned k = 0; k < escape; ++k) {
                pixel(x + k, ok);
                if (!ok) return false;
            }
            if (escape % 2 == 1 && !in.next(pad)) return true;
            x += escape;
        }
    }
    return true;
}

}  // namespace ozu_fuzz
