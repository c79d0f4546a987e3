#include "pixel_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace ozu_image {

namespace {

std::size_t round_up(std::size_t value, std::size_t unit) { return (value + unit - 1) / unit * unit; }

// Maps `bytes` (a multiple of kHugePageBytes) at a huge-page boundary: maps
// one huge page more than asked and gives back the ends.
unsigned char* map_aligned(std::size_t bytes) {
    std::size_t slack = kHugePageBytes;
    void* raw = mmap(nullptr, bytes + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw);
    std::size_t head = round_up(start, kHugePageBytes) - start;
    std::size_t tail = slack - head;
    // The block is found from the mapping's own address, not made from an
    // integer.
    unsigned char* block = static_cast<unsigned char*>(raw) + head;
    if (head != 0) munmap(raw, head);
    if (tail != 0) munmap(block + bytes, tail);
#ifdef MADV_HUGEPAGE
    // Only advice: without huge pages the block still works, just slower.
    madvise(block, bytes, MADV_HUGEPAGE);
#endif
    return block;
}

// A block of its own for a big image: `bytes` rounded up to huge pages.
unsigned char* map_huge(std::size_t bytes, std::size_t* mapped) {
    if (bytes > SIZE_MAX - 2 * kHugePageBytes) throw std::bad_alloc();
    std::size_t length = round_up(bytes, kHugePageBytes);
    unsigned char* block = map_aligned(length);
    if (block == nullptr) throw std::bad_alloc();
    *mapped = length;
    return block;
}

// Blocks between these sizes (an everyday image) get a mapping of their own
// too, and the last one given back is kept for the next, as malloc keeps
// blocks of up to 32 MiB in its heap: left to malloc, such a block and the
// reader's scratch were handed back to the system whenever they lay at the
// heap's top (glibc trims a free top above twice its last mapped block), so
// every read of, say, a 640 x 480 8-bit image faulted its pixels in afresh,
// slower than clearing them. At most one block is kept, and a request it
// does not fit gives it back first, so no more is held than one image's.
const std::size_t kMidBlockBytes = std::size_t(64) << 10;
const std::size_t kPageBytes = 4096;
const std::size_t kCacheLineBytes = 64;

struct KeptBlock {
    std::mutex mutex;
    unsigned char* data = nullptr;
    std::size_t length = 0;
};

KeptBlock& kept_block() {
    static KeptBlock* kept = new KeptBlock;  // never destroyed: buffers may outlive static destruction
    return *kept;
}

std::size_t kept_length(std::size_t bytes) {
    return bytes >= kHugePageBytes ? round_up(bytes, kHugePageBytes) : round_up(bytes, kPageBytes);
}

unsigned char* map_block(std::size_t length) {
    if (length >= kHugePageBytes) return map_aligned(length);
    void* map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return map == MAP_FAILED ? nullptr : static_cast<unsigned char*>(map);
}

// A mapping of at least `length` bytes: the kept block when it is big enough
// and not more than twice that (then `*reused`), else a fresh one, zeroed.
unsigned char* take_kept_block(std::size_t length, std::size_t* got, bool* reused) {
    KeptBlock& kept = kept_block();
    unsigned char* spare = nullptr;
    std::size_t spare_length = 0;
    {
        std::lock_guard<std::mutex> guard(kept.mutex);
        std::swap(spare, kept.data);
        std::swap(spare_length, kept.length);
    }
    if (spare != nullptr && spare_length >= length && spare_length / 2 <= length) {
        *got = spare_length;
        *reused = true;
        return spare;
    }
    if (spare != nullptr) munmap(spare, spare_length);
    unsigned char* block = map_block(length);
    *got = length;
    *reused = false;
    return block;
}

// Keeps the block, the size the next image most likely has; the one kept
// before goes back to the system.
void give_back_kept_block(unsigned char* block, std::size_t length) {
    KeptBlock& kept = kept_block();
    {
        std::lock_guard<std::mutex> guard(kept.mutex);
        std::swap(block, kept.data);
        std::swap(length, kept.length);
    }
    if (block != nullptr) munmap(block, length);
}

}  // namespace

PixelMemory::PixelMemory(std::size_t bytes, Origin origin)
    : m_data(nullptr), m_bytes(bytes), m_mapped_bytes(0), m_kept_kind(false), m_zeroed(true) {
    if (bytes == 0) return;  // nothing that could hold old bytes
    if (origin == Origin::kKeptOrNew && bytes > kMidBlockBytes && bytes <= kKeptBlockMaxBytes) {
        bool reused = false;
        m_data = take_kept_block(kept_length(bytes), &m_mapped_bytes, &reused);
        if (m_data == nullptr) throw std::bad_alloc();
        m_kept_kind = true;
        m_zeroed = !reused;
        return;
    }
    if (bytes >= kHugePageBytes) {
        m_data = map_huge(bytes, &m_mapped_bytes);  // fresh, so zeroed
        return;
    }
    if (origin == Origin::kUncleared) {
        // Cache-line aligned, as the rows carved from it are.
        m_data = static_cast<unsigned char*>(std::aligned_alloc(kCacheLineBytes, round_up(bytes, kCacheLineBytes)));
        m_zeroed = false;
    } else {
        m_data = static_cast<unsigned char*>(std::calloc(bytes, 1));
    }
    if (m_data == nullptr) throw std::bad_alloc();
}

PixelMemory::~PixelMemory() {
    if (m_kept_kind) give_back_kept_block(m_data, m_mapped_bytes);
    else if (m_mapped_bytes != 0) munmap(m_data, m_mapped_bytes);
    else std::free(m_data);
}

}  // namespace ozu_image
