/*
 * Slab blocks circulate through one mutex-guarded deque: taking searches it from the back, keeping
 * appends there and evicts from the front. A block is poisoned while it sits in the deque and
 * unpoisoned on either way out, and the byte total changes under the same lock.
 */
#include "kept_slabs.h"

#include <deque>
#include <iterator>
#include <mutex>
#include <new>

namespace ozu_image {

namespace {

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
            // A reverse iterator's base lies one element past it, so stepping on first makes the
            // base point at the matched block itself.
            k.blocks.erase(std::next(it).base());
            k.bytes -= bytes;
            unpoison_kept(block->data(), block->size());
            return block;
        }
    }
    return std::unique_ptr<PixelMemory>(new PixelMemory(bytes, Origin::kUncleared));
}

void keep_slab_memory(std::unique_ptr<PixelMemory> memory) {
    // Refusing oversized blocks also guarantees the loop below ends, since anything accepted fits
    // an empty deque.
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
                poison_kept(k.blocks.back()->data(), k.blocks.back()->size());
                return;
            }
            // With three 512 KiB blocks kept, a 1 MiB newcomer evicts one, reaching exactly 2 MiB.
            oldest = std::move(k.blocks.front());
            k.blocks.pop_front();
            k.bytes -= oldest->size();
            unpoison_kept(oldest->data(), oldest->size());
        }
    }
}

}  // namespace ozu_image
