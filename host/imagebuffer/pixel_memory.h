// Memory for pixels (zeroed) and row copies. Large blocks get a mapping of
// their own, aligned to and offered transparent huge pages: fresh 4 KiB pages
// are what bounds filling a big image, and the kernel hands out mapped pages
// already zeroed, so nothing is cleared twice.
#ifndef OZU_IMAGE_PIXEL_MEMORY_H
#define OZU_IMAGE_PIXEL_MEMORY_H

#include <cstddef>

namespace ozu_image {

// Blocks from this size on are mapped (one huge page on x86-64).
const std::size_t kHugePageBytes = std::size_t(2) << 20;

class PixelMemory {
public:
    enum Undefined { kUndefined };

    // Throws std::bad_alloc when the memory cannot be had. Zero bytes give a
    // null data().
    explicit PixelMemory(std::size_t bytes);
    // The same, for memory that its user overwrites before reading: nothing
    // is cleared, and the block kept for the next image is left alone.
    PixelMemory(std::size_t bytes, Undefined);
    ~PixelMemory();
    PixelMemory(const PixelMemory&) = delete;
    PixelMemory& operator=(const PixelMemory&) = delete;

    unsigned char* data() const { return m_data; }
    std::size_t size() const { return m_bytes; }
    // True when the block is a huge-page mapping of its own (see above).
    bool mapped() const { return m_mapped_bytes != 0 && !m_kept_kind; }

private:
    unsigned char* m_data;
    std::size_t m_bytes;
    std::size_t m_mapped_bytes;
    bool m_kept_kind;  // an everyday image's block, kept for the next (pixel_memory.cpp)
};

}  // namespace ozu_image

#endif
