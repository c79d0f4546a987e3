// The host's image buffer: pixels in one block, rows handed out as private
// copies so that what a caller does to a locked row reaches the image only
// through the writable Unlock.
//
// Speed: a big image lives on transparent huge pages (pixel_memory.h); row
// copies come from a reusable pool (row_copy_pool.h); and a row that was never
// written is known to be zero, so locking it clears the copy instead of
// reading the block, which would otherwise fault every page in twice.
#include "BitmapBuffer.h"

#include "pixel_memory.h"
#include "row_copy_pool.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Slab size for row copies of a small image: a few rows, no mapping.
const std::size_t kSmallSlabBytes = std::size_t(64) << 10;

std::size_t minimum_stride(unsigned width, ImageFormat format) {
    int bpp = ImageFormatBpp(format);
    if (bpp == 0) bpp = 8;
    return (static_cast<std::size_t>(width) * static_cast<std::size_t>(bpp) + 7) / 8;
}

std::size_t checked_product(std::size_t a, std::size_t b) {
    if (a != 0 && b > SIZE_MAX / a) throw std::bad_alloc();
    return a * b;
}

}  // namespace

class BitmapBufferStorage {
public:
    BitmapBufferStorage(unsigned stride, unsigned height)
        : pixels(checked_product(stride, height)),
          written(height),
          copies(stride, height,
                 pixels.mapped() ? ozu_image::kHugePageBytes : kSmallSlabBytes) {}

    unsigned char* row(unsigned stride, unsigned r) const {
        return pixels.data() + static_cast<std::size_t>(stride) * r;
    }
    void mark_written(unsigned r) { written[r].store(1, std::memory_order_release); }
    bool was_written(unsigned r) const { return written[r].load(std::memory_order_acquire) != 0; }

    ozu_image::PixelMemory pixels;
    std::vector<std::atomic<unsigned char>> written;  // per row: ever stored to
    ozu_image::RowCopyPool copies;
};

BitmapBuffer::BitmapBuffer(unsigned width, unsigned height, unsigned stride, ImageFormat format,
                           int resolution, int numberOfColors, const ozu_palette* palette, bool /*flag*/)
    : m_width(width), m_height(height), m_stride(stride), m_format(format),
      m_resolution(resolution), m_storage(nullptr) {
    std::size_t need = minimum_stride(width, format);
    if (need > 0xFFFFFFFFu) throw std::bad_alloc();
    if (m_stride < need) m_stride = static_cast<unsigned>(need);

    int colors = numberOfColors < 0 ? 0 : numberOfColors;
    if (colors > static_cast<int>(ozu_palette::kMaxEntries)) colors = ozu_palette::kMaxEntries;
    for (int i = 0; i < colors; ++i) {
        bool have = palette != nullptr && static_cast<unsigned long>(i) < palette->size();
        m_palette.push_back(have ? (*palette)[i] : rgb_color());
    }

    m_storage = new BitmapBufferStorage(m_stride, height);
}

BitmapBuffer::~BitmapBuffer() { delete m_storage; }

unsigned char* BitmapBuffer::Lock(unsigned row, unsigned count) {
    if (count == 0 || row >= m_height || count > m_height - row) return nullptr;
    unsigned char* copy = m_storage->copies.take(row, count);
    if (copy == nullptr) return nullptr;
    for (unsigned i = 0; i < count; ++i) {
        unsigned char* to = copy + static_cast<std::size_t>(m_stride) * i;
        if (m_storage->was_written(row + i))
            std::memcpy(to, m_storage->row(m_stride, row + i), m_stride);
        else
            std::memset(to, 0, m_stride);
    }
    return copy;
}

void BitmapBuffer::Unlock(unsigned char* row) {
    unsigned first = 0;
    unsigned count = 0;
    if (!m_storage->copies.begin_release(row, &first, &count)) return;
    std::size_t bytes = static_cast<std::size_t>(m_stride) * count;
    if (bytes > 0) std::memcpy(m_storage->row(m_stride, first), row, bytes);
    for (unsigned i = 0; i < count; ++i) m_storage->mark_written(first + i);
    m_storage->copies.finish_release(row);
}

void BitmapBuffer::Unlock(const unsigned char* row) const { m_storage->copies.release(row); }

std::size_t BitmapBuffer::LockedRows() const { return m_storage->copies.locked_rows(); }

unsigned char* BitmapBuffer::Row(unsigned row) {
    // The caller may write through the pointer: the row counts as written.
    if (row < m_height) m_storage->mark_written(row);
    return m_storage->row(m_stride, row);
}

const unsigned char* BitmapBuffer::Row(unsigned row) const { return m_storage->row(m_stride, row); }

void BitmapBuffer::SetPalette(const ozu_palette& palette) { m_palette = palette; }
