// The host's image buffer: pixels in one block, rows handed out as private
// copies so that what a caller does to a locked row reaches the image only
// through the writable Unlock.
#include "BitmapBuffer.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

namespace {

struct LockedRange {
    unsigned row;
    unsigned count;
};

std::size_t minimum_stride(unsigned width, ImageFormat format) {
    int bpp = ImageFormatBpp(format);
    if (bpp == 0) bpp = 8;
    return (static_cast<std::size_t>(width) * static_cast<std::size_t>(bpp) + 7) / 8;
}

}  // namespace

class BitmapBufferStorage {
public:
    unsigned char* pixels = nullptr;
    std::size_t bytes = 0;
    mutable std::mutex mutex;
    mutable std::unordered_map<const unsigned char*, LockedRange> locks;

    ~BitmapBufferStorage() { std::free(pixels); }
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

    BitmapBufferStorage* storage = new BitmapBufferStorage;
    storage->bytes = static_cast<std::size_t>(m_stride) * height;
    if (storage->bytes > 0) {
        storage->pixels = static_cast<unsigned char*>(std::calloc(storage->bytes, 1));
        if (storage->pixels == nullptr) {
            delete storage;
            throw std::bad_alloc();
        }
    }
    m_storage = storage;
}

BitmapBuffer::~BitmapBuffer() {
    for (auto& entry : m_storage->locks) delete[] entry.first;
    delete m_storage;
}

unsigned char* BitmapBuffer::Lock(unsigned row, unsigned count) {
    if (count == 0 || row >= m_height || count > m_height - row) return nullptr;
    std::size_t bytes = static_cast<std::size_t>(m_stride) * count;
    unsigned char* copy = new (std::nothrow) unsigned char[bytes > 0 ? bytes : 1];
    if (copy == nullptr) return nullptr;
    if (bytes > 0) std::memcpy(copy, m_storage->pixels + static_cast<std::size_t>(m_stride) * row, bytes);
    std::lock_guard<std::mutex> guard(m_storage->mutex);
    m_storage->locks[copy] = LockedRange{row, count};
    return copy;
}

void BitmapBuffer::Unlock(unsigned char* row) {
    LockedRange range;
    {
        std::lock_guard<std::mutex> guard(m_storage->mutex);
        auto it = m_storage->locks.find(row);
        if (it == m_storage->locks.end()) return;
        range = it->second;
        m_storage->locks.erase(it);
    }
    std::size_t bytes = static_cast<std::size_t>(m_stride) * range.count;
    if (bytes > 0) std::memcpy(m_storage->pixels + static_cast<std::size_t>(m_stride) * range.row, row, bytes);
    delete[] row;
}

void BitmapBuffer::Unlock(const unsigned char* row) const {
    {
        std::lock_guard<std::mutex> guard(m_storage->mutex);
        auto it = m_storage->locks.find(row);
        if (it == m_storage->locks.end()) return;
        m_storage->locks.erase(it);
    }
    delete[] row;
}

std::size_t BitmapBuffer::LockedRows() const {
    std::lock_guard<std::mutex> guard(m_storage->mutex);
    std::size_t rows = 0;
    for (const auto& entry : m_storage->locks) rows += entry.second.count;
    return rows;
}

unsigned char* BitmapBuffer::Row(unsigned row) {
    return m_storage->pixels + static_cast<std::size_t>(m_stride) * row;
}

const unsigned char* BitmapBuffer::Row(unsigned row) const {
    return m_storage->pixels + static_cast<std::size_t>(m_stride) * row;
}

void BitmapBuffer::SetPalette(const ozu_palette& palette) { m_palette = palette; }
