#include "pixel_memory.h"

#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#define OZU_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OZU_ASAN 1
#endif
#endif
#ifdef OZU_ASAN
#include <sanitizer/asan_interface.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace ozu_image {

void poison_kept(const unsigned char* data, std::size_t bytes) {
#ifdef OZU_ASAN
    ASAN_POISON_MEMORY_REGION(data, bytes);
#else
    (void)data;
    (void)bytes;
#endif
}

void unpoison_kept(const unsigned char* data, std::size_t bytes) {
#ifdef OZU_ASAN
    ASAN_UNPOISON_MEMORY_REGION(data, bytes);
#else
    (void)data;
    (void)bytes;
#endif
}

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
// too, and when their image goes they are kept, a few at most, for the next
// images of about their size, as malloc keeps blocks of up to 32 MiB in its
// heap: left to malloc, such a block and the reader's scratch were handed
// back to the system whenever they lay at the heap's top (glibc trims a free
// top above twice its last mapped block), so every read of, say, a 640 x 480
// 8-bit image faulted its pixels in afresh, slower than clearing them. A
// few, for the sizes in play at once (a read and its converted copy, say).
// A block that no image has asked for in a while goes back to the system at
// the next image made or dropped: what is kept is bounded by count and
// bytes, and goes once the sizes are no longer in play.
//
// A block is cleared as it is kept, in one pass, so that the next image
// gets zeros without a pass of its own: a reader then writes each row once.
// Clearing each row as the next image's writer locks it costs more in all:
// that pass runs on the thread that locks, ahead of the workers that fill
// the rows, and each row comes into a cache twice.
// Only the bytes the last owner could reach are cleared, none when it has
// cleared what it changed itself (mark_cleared): the rest of the mapping
// was zero when it was handed out.
const std::size_t kMidBlockBytes = std::size_t(64) << 10;
const std::size_t kPageBytes = 4096;
const std::size_t kCacheLineBytes = 64;
const std::size_t kKeptBlocks = 4;
const std::size_t kKeptBytes = std::size_t(64) << 20;
const std::chrono::seconds kKeptIdle(2);

struct KeptBlock {
    unsigned char* data = nullptr;
    std::size_t length = 0;
    std::chrono::steady_clock::time_point since;  // when it was kept
};

struct KeptBlocks {
    std::mutex mutex;
    KeptBlock blocks[kKeptBlocks];  // the first `count`, the most recently kept last
    std::size_t count = 0;
    std::size_t bytes = 0;
};

KeptBlocks& kept_blocks() {
    static KeptBlocks* kept = new KeptBlocks;  // never destroyed: buffers may outlive static destruction
    return *kept;
}

// Blocks taken out of the cache, unmapped once its lock is released.
struct Unmapped {
    Unmapped() = default;
    Unmapped(const Unmapped&) = delete;
    Unmapped& operator=(const Unmapped&) = delete;
    KeptBlock blocks[kKeptBlocks + 1];
    std::size_t count = 0;
    ~Unmapped() {
        for (std::size_t i = 0; i < count; ++i) {
            unpoison_kept(blocks[i].data, blocks[i].length);
            munmap(blocks[i].data, blocks[i].length);
        }
    }
};

// Called with the lock held.
void remove_kept(KeptBlocks& kept, std::size_t i, Unmapped* to_unmap) {
    if (to_unmap != nullptr) to_unmap->blocks[to_unmap->count++] = kept.blocks[i];
    kept.bytes -= kept.blocks[i].length;
    for (std::size_t j = i + 1; j < kept.count; ++j) kept.blocks[j - 1] = kept.blocks[j];
    --kept.count;
}

// Called with the lock held: blocks kept longer than kKeptIdle go.
void drop_idle(KeptBlocks& kept, std::chrono::steady_clock::time_point now, Unmapped* to_unmap) {
    while (kept.count > 0 && now - kept.blocks[0].since > kKeptIdle) remove_kept(kept, 0, to_unmap);
}

std::size_t kept_length(std::size_t bytes) {
    return bytes >= kHugePageBytes ? round_up(bytes, kHugePageBytes) : round_up(bytes, kPageBytes);
}

unsigned char* map_block(std::size_t length) {
    if (length >= kHugePageBytes) return map_aligned(length);
    void* map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return map == MAP_FAILED ? nullptr : static_cast<unsigned char*>(map);
}

// A zeroed mapping of at least `length` bytes: a kept block big enough and
// not more than twice that, the closest fit, else a fresh one. A kept block
// is in no image's use: only a block given back is kept.
unsigned char* take_kept_block(std::size_t length, std::size_t* got) {
    KeptBlocks& kept = kept_blocks();
    Unmapped to_unmap;
    KeptBlock found;
    {
        std::lock_guard<std::mutex> guard(kept.mutex);
        drop_idle(kept, std::chrono::steady_clock::now(), &to_unmap);
        std::size_t best = kept.count;
        for (std::size_t i = kept.count; i-- > 0;) {
            const std::size_t l = kept.blocks[i].length;
            if (l >= length && l / 2 <= length && (best == kept.count || l < kept.blocks[best].length)) best = i;
        }
        if (best != kept.count) {
            found = kept.blocks[best];
            remove_kept(kept, best, nullptr);
        }
    }
    if (found.data != nullptr) {
        unpoison_kept(found.data, found.length);
        *got = found.length;
        return found.data;
    }
    unsigned char* block = map_block(length);
    *got = length;
    return block;
}

// Keeps the block, its first `used` bytes cleared, for the next image of
// about its size; the blocks kept longest make room for it.
void give_back_kept_block(unsigned char* block, std::size_t length, std::size_t used) {
    KeptBlocks& kept = kept_blocks();
    Unmapped to_unmap;
    std::memset(block, 0, used);
    poison_kept(block, length);
    std::lock_guard<std::mutex> guard(kept.mutex);
    const auto now = std::chrono::steady_clock::now();
    drop_idle(kept, now, &to_unmap);
    while (kept.count > 0 && (kept.count == kKeptBlocks || kept.bytes + length > kKeptBytes))
        remove_kept(kept, 0, &to_unmap);
    kept.blocks[kept.count++] = KeptBlock{block, length, now};
    kept.bytes += length;
}

}  // namespace

PixelMemory::PixelMemory(std::size_t bytes, Origin origin)
    : m_data(nullptr), m_bytes(bytes), m_mapped_bytes(0), m_kept_kind(false), m_zeroed(true) {
    if (bytes == 0) return;  // nothing that could hold old bytes
    if (origin == Origin::kKeptOrNew && bytes > kMidBlockBytes && bytes <= kKeptBlockMaxBytes) {
        m_data = take_kept_block(kept_length(bytes), &m_mapped_bytes);
        if (m_data == nullptr) throw std::bad_alloc();
        m_kept_kind = true;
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
    if (m_kept_kind) give_back_kept_block(m_data, m_mapped_bytes, m_cleared ? 0 : m_bytes);
    else if (m_mapped_bytes != 0) munmap(m_data, m_mapped_bytes);
    else std::free(m_data);
}

}  // namespace ozu_image
