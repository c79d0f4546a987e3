// Memory for pixels and row copies. Large blocks get a mapping of their own,
// aligned to and offered transparent huge pages: fresh 4 KiB pages are what
// bounds filling a big image, and the kernel hands out mapped pages already
// zeroed, so nothing is cleared twice. An image's block of everyday size is
// kept when it goes, cleared then, and handed to the next image of about
// its size (Origin::kKeptOrNew); row copies take memory that is never
// cleared (Origin::kUncleared).
#ifndef OZU_IMAGE_PIXEL_MEMORY_H
#define OZU_IMAGE_PIXEL_MEMORY_H

#include <cstddef>

namespace ozu_image {

// Blocks from this size on are mapped (one huge page on x86-64).
const std::size_t kHugePageBytes = std::size_t(2) << 20;

// Blocks up to this size are kept for the next (more are fresh mappings).
const std::size_t kKeptBlockMaxBytes = std::size_t(32) << 20;

enum class Origin {
    kNew,        // fresh memory, every byte 0
    kKeptOrNew,  // for an image: every byte 0, maybe a kept block
    kUncleared   // for memory its user overwrites before reading: never
                 // cleared, never the block kept for the next image
};

// Memory kept for a later owner must not be touched meanwhile: under ASan it
// is poisoned while kept, so a row used after its image has gone is still
// caught. No-ops in other builds.
void poison_kept(const unsigned char* data, std::size_t bytes);
void unpoison_kept(const unsigned char* data, std::size_t bytes);

class PixelMemory {
public:
    // Throws std::bad_alloc when the memory cannot be had. Zero bytes give a
    // null data().
    explicit PixelMemory(std::size_t bytes, Origin origin = Origin::kNew);
    ~PixelMemory();
    PixelMemory(const PixelMemory&) = delete;
    PixelMemory& operator=(const PixelMemory&) = delete;

    unsigned char* data() const { return m_data; }
    std::size_t size() const { return m_bytes; }
    // True when the block is a huge-page mapping (see above).
    bool mapped() const { return m_mapped_bytes != 0 && m_bytes >= kHugePageBytes; }
    // False when the bytes may hold what a former owner left (uncleared
    // memory).
    bool zeroed() const { return m_zeroed; }
    // True when the block is kept for a later image when it goes: cleared
    // then, unless its owner has put back every byte it changed to zero
    // (mark_cleared), which spares pages it never touched.
    bool kept() const { return m_kept_kind; }
    void mark_cleared() { m_cleared = true; }

private:
    unsigned char* m_data;
    std::size_t m_bytes;
    std::size_t m_mapped_bytes;
    bool m_kept_kind;  // goes back to the kept slot (pixel_memory.cpp)
    bool m_zeroed;
    bool m_cleared = false;
};

}  // namespace ozu_image

#endif
