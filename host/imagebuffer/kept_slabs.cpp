#include "kept_slabs.h"

#include <deque>
#include <iterator>
#include <mutex>
#include <new>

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

namespace ozu_image {

namespace {

// A kept block may not be touched until it is taken again: under ASan it is
// poisoned meanwhile, so a row used after its Unlock is still caught.
void poison(const PixelMemory& m) {
#ifdef OZU_ASAN
    ASAN_POISON_MEMORY_REGION(m.data(), m.size());
#else
    (void)m;
#endif
}

void unpoison(const PixelMemory& m) {
#ifdef OZU_ASAN
    ASAN_UNPOISON_MEMORY_REGION(m.data(), m.size());
#else
    (void)m;
#endif
}

struct Kept {
    std::mutex mutex;
    std::deque<std::unique_ptr<PixelMemory>> blocks;  // the last kept at the back: the warmest
    std::size_t bytes = 0;
};

Kept& kept() {
    static Kept* k = new Kept;  // never destroyed: buffers may outlive static destruction
    return *k;
}

}  // namespace

std::unique_ptr<PixelMemory> take_slab_memory(std::size_t bytes) {
    Kept& k = kept();
    {
        std::lock_guard<std::mutex> guard(k.mutex);
        for (auto it = k.blocks.rbegin(); it != k.blocks.rend(); ++it) {
            if ((*it)->size() != bytes) continue;
            std::unique_ptr<PixelMemory> block = std::move(*it);
            k.blocks.erase(std::next(it).base());
            k.bytes -= bytes;
            unpoison(*block);
            return block;
        }
    }
    return std::unique_ptr<PixelMemory>(new PixelMemory(bytes, Origin::kUncleared));
}

void keep_slab_memory(std::unique_ptr<PixelMemory> memory) {
    if (!memory || memory->size() == 0 || memory->size() > kKeptSlabBytes) return;
    Kept& k = kept();
    for (;;) {
        std::unique_ptr<PixelMemory> oldest;  // freed outside the lock
        {
            std::lock_guard<std::mutex> guard(k.mutex);
            if (k.blocks.empty() || k.bytes + memory->size() <= kKeptSlabBytes) {
                try {
                    k.blocks.push_back(std::move(memory));
                } catch (const std::bad_alloc&) {
                    return;  // no room to note it: freed, as it would have been
                }
                k.bytes += k.blocks.back()->size();
                poison(*k.blocks.back());
                return;
            }
            oldest = std::move(k.blocks.front());
            k.blocks.pop_front();
            k.bytes -= oldest->size();
            unpoison(*oldest);
        }
    }
}

}  // namespace ozu_image
