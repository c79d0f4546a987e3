// The host's image buffer: pixels in one block. A lock of a row nobody has
// written yet hands out the row itself, since what is written into it
// becomes the image's row anyway: a decoder filling a new image writes each
// row once, in place, and nothing is copied. Every other lock gets a
// private copy, so what a caller does to a row it unlocks read-only never
// reaches the image; a row handed out itself and unlocked read-only is
// cleared back to the zero it was.
//
// Speed: a big image lives on transparent huge pages (pixel_memory.h); row
// copies come from a reusable pool (row_copy_pool.h); and a row that was never
// written is known to be zero, so a copy of it is cleared instead of read
// from the block, which would otherwise fault every page in twice. An
// everyday image gets the block the last one left, cleared when that one
// went (pixel_memory.h). Should the block hold old bytes
// (PixelMemory::zeroed() false), a row is cleared just before it is first
// handed out or written through Row(), and read as zero until then.
#include "BitmapBuffer.h"

#include "pixel_memory.h"
#include "row_copy_pool.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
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

// Read once: the setting is for a whole run (a test suite run against
// buffers that copy every lock).
bool copy_locks_from_environment() {
    static const bool copy = [] {
        const char* v = std::getenv("OZU_IMAGE_COPY_LOCKS");
        return v != nullptr && v[0] != '\0' && std::strcmp(v, "0") != 0;
    }();
    return copy;
}

// What a row is, for the next lock of it.
enum RowState : unsigned char {
    kFresh = 0,         // never written: zero, and free to be handed out itself
    kDirect = 1,        // handed out itself; still zero to every other lock
    kDirectStored = 2,  // handed out itself, and a copy was stored into it since
    kWritten = 3        // holds what was stored
};

}  // namespace

class BitmapBufferStorage {
public:
    BitmapBufferStorage(unsigned stride, unsigned height, bool copy_every_lock)
        : pixels(checked_product(stride, height), ozu_image::Origin::kKeptOrNew), state(height), zero_row(stride),
          copies(stride, height, pixels.mapped() ? ozu_image::kHugePageBytes : kSmallSlabBytes),
          copy_all(copy_every_lock), left_over(!pixels.zeroed()) {}
    // A block kept for the next image goes back zero: the rows this image
    // may have changed are cleared, a run at a time, and rows never handed
    // out nor written are zero already (their pages maybe never touched).
    ~BitmapBufferStorage() {
        if (!pixels.kept() || left_over) return;
        const std::size_t stride = zero_row.size();
        const std::size_t height = state.size();
        for (std::size_t r = 0; r < height;) {
            if (state[r].load(std::memory_order_acquire) == kFresh) {
                ++r;
                continue;
            }
            std::size_t end = r + 1;
            while (end < height && state[end].load(std::memory_order_relaxed) != kFresh) ++end;
            std::memset(pixels.data() + stride * r, 0, stride * (end - r));
            r = end;
        }
        pixels.mark_cleared();
    }
    BitmapBufferStorage(const BitmapBufferStorage&) = delete;
    BitmapBufferStorage& operator=(const BitmapBufferStorage&) = delete;

    unsigned char* row(unsigned stride, unsigned r) const {
        return pixels.data() + static_cast<std::size_t>(stride) * r;
    }
    // Row r handed out itself, when nobody has written or locked it.
    bool take_direct(unsigned stride, unsigned r) {
        if (copy_all) return false;
        unsigned char expected = kFresh;
        if (!state[r].compare_exchange_strong(expected, kDirect, std::memory_order_acquire, std::memory_order_relaxed))
            return false;
        if (left_over) std::memset(row(stride, r), 0, stride);
        last_direct.store(r, std::memory_order_relaxed);
        return true;
    }
    // Row r is about to be written through Row(): a row never written holds
    // what the block's last owner left until it is cleared.
    void clear_if_fresh(unsigned stride, unsigned r) {
        if (left_over && state[r].load(std::memory_order_acquire) == kFresh) std::memset(row(stride, r), 0, stride);
    }
    // The row that `p` is the start of, when it is handed out itself.
    bool direct_row(const unsigned char* p, unsigned stride, unsigned* r) const {
        if (copy_all || p == nullptr || pixels.data() == nullptr || stride == 0) return false;
        const unsigned char* base = pixels.data();
        if (p < base || p >= base + pixels.size()) return false;
        std::size_t offset = static_cast<std::size_t>(p - base);
        // Most unlocks end the row locked last: no division for those.
        std::size_t index = last_direct.load(std::memory_order_relaxed);
        if (index * stride != offset) index = offset / stride;
        if (index * stride != offset) return false;
        unsigned char s = state[index].load(std::memory_order_relaxed);
        if (s != kDirect && s != kDirectStored) return false;
        *r = static_cast<unsigned>(index);
        return true;
    }
    // Something was stored into row r (a copy, or the host through Row()).
    void mark_stored(unsigned r) {
        unsigned char s = state[r].load(std::memory_order_relaxed);
        for (;;) {
            if (s == kWritten || s == kDirectStored) return;
            unsigned char to = s == kDirect ? kDirectStored : kWritten;
            if (state[r].compare_exchange_weak(s, to, std::memory_order_release, std::memory_order_relaxed)) return;
        }
    }
    // Whether a copy of row r reads the block (else the row is zero).
    bool holds_bytes(unsigned r) const {
        unsigned char s = state[r].load(std::memory_order_acquire);
        return s == kWritten || s == kDirectStored;
    }
    // Ends a lock of row r handed out itself.
    void end_direct(unsigned stride, unsigned r, bool store) {
        if (store) {
            state[r].store(kWritten, std::memory_order_release);
            return;
        }
        // Read-only: back to the zero it was, unless a copy was stored
        // into it meanwhile.
        unsigned char expected = kDirect;
        if (state[r].load(std::memory_order_relaxed) == kDirect) std::memset(row(stride, r), 0, stride);
        if (!state[r].compare_exchange_strong(expected, kFresh, std::memory_order_release, std::memory_order_relaxed))
            state[r].store(kWritten, std::memory_order_release);
    }
    std::size_t direct_rows() const {
        std::size_t n = 0;
        for (const auto& s : state) {
            unsigned char v = s.load(std::memory_order_relaxed);
            if (v == kDirect || v == kDirectStored) ++n;
        }
        return n;
    }

    // The bytes of a row to a reader that does not lock it. A row never
    // written is zero whatever is done meanwhile through a lock that holds
    // it itself (a writer converting it in place, a reader filling it): its
    // readers get a row of zeros of their own, never the bytes being changed.
    const unsigned char* stored_row(unsigned stride, unsigned r) const {
        const unsigned char s = state[r].load(std::memory_order_acquire);
        if (s == kFresh || s == kDirect) return zero_row.data();
        return row(stride, r);
    }

    ozu_image::PixelMemory pixels;
    std::vector<std::atomic<unsigned char>> state;  // per row, RowState
    std::vector<unsigned char> zero_row;
    ozu_image::RowCopyPool copies;
    const bool copy_all;
    const bool left_over;                  // rows never written hold old bytes, not zeros
    std::atomic<unsigned> last_direct{0};  // the row handed out itself last, a guess for Unlock
};

BitmapBuffer::BitmapBuffer(unsigned width, unsigned height, unsigned stride, ImageFormat format, int resolution,
                           int numberOfColors, const ozu_palette* palette, bool flag)
    : m_width(width), m_height(height), m_stride(stride), m_format(format), m_resolution(resolution),
      m_storage(nullptr) {
    std::size_t need = minimum_stride(width, format);
    if (need > 0xFFFFFFFFu) throw std::bad_alloc();
    if (m_stride < need) m_stride = static_cast<unsigned>(need);

    int colors = numberOfColors < 0 ? 0 : numberOfColors;
    if (colors > static_cast<int>(ozu_palette::kMaxEntries)) colors = ozu_palette::kMaxEntries;
    for (int i = 0; i < colors; ++i) {
        bool have = palette != nullptr && static_cast<unsigned long>(i) < palette->size();
        m_palette.push_back(have ? (*palette)[i] : rgb_color());
    }

    m_storage = new BitmapBufferStorage(m_stride, height, flag || copy_locks_from_environment());
}

BitmapBuffer::~BitmapBuffer() { delete m_storage; }

unsigned char* BitmapBuffer::Lock(unsigned row, unsigned count) {
    if (count == 0 || row >= m_height || count > m_height - row) return nullptr;
    if (count == 1 && m_stride != 0 && m_storage->take_direct(m_stride, row)) return m_storage->row(m_stride, row);
    unsigned char* copy = m_storage->copies.take(row, count);
    if (copy == nullptr) return nullptr;
    // Rows lie next to each other in the block and in the copy: each run of
    // stored rows is one copy, each run of rows never written one clear (a
    // copy a row cost a third more on long locks of short rows).
    for (unsigned i = 0; i < count;) {
        const bool stored = m_storage->holds_bytes(row + i);
        unsigned end = i + 1;
        while (end < count && m_storage->holds_bytes(row + end) == stored) ++end;
        unsigned char* to = copy + static_cast<std::size_t>(m_stride) * i;
        const std::size_t bytes = static_cast<std::size_t>(m_stride) * (end - i);
        if (stored) std::memcpy(to, m_storage->row(m_stride, row + i), bytes);
        else std::memset(to, 0, bytes);
        i = end;
    }
    return copy;
}

void BitmapBuffer::Unlock(unsigned char* row) {
    unsigned first = 0;
    if (m_storage->direct_row(row, m_stride, &first)) {
        m_storage->end_direct(m_stride, first, true);
        return;
    }
    unsigned count = 0;
    if (!m_storage->copies.begin_release(row, &first, &count)) return;
    std::size_t bytes = static_cast<std::size_t>(m_stride) * count;
    if (bytes > 0) std::memcpy(m_storage->row(m_stride, first), row, bytes);
    for (unsigned i = 0; i < count; ++i) m_storage->mark_stored(first + i);
    m_storage->copies.finish_release(row);
}

void BitmapBuffer::Unlock(const unsigned char* row) const {
    unsigned first = 0;
    if (m_storage->direct_row(row, m_stride, &first)) {
        m_storage->end_direct(m_stride, first, false);
        return;
    }
    m_storage->copies.release(row);
}

bool BitmapBuffer::CopiesEveryLock() const { return m_storage->copy_all; }

std::size_t BitmapBuffer::LockedRows() const { return m_storage->copies.locked_rows() + m_storage->direct_rows(); }

unsigned char* BitmapBuffer::Row(unsigned row) {
    // The caller may write through the pointer: the row counts as written.
    if (row < m_height) {
        m_storage->clear_if_fresh(m_stride, row);
        m_storage->mark_stored(row);
    }
    return m_storage->row(m_stride, row);
}

const unsigned char* BitmapBuffer::Row(unsigned row) const {
    return row < m_height ? m_storage->stored_row(m_stride, row) : m_storage->row(m_stride, row);
}

void BitmapBuffer::SetPalette(const ozu_palette& palette) { m_palette = palette; }
