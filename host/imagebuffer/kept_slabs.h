// Row-copy slab memory kept warm between images: every write of an everyday
// image locks a few hundred rows, and fresh slabs for them (allocated,
// faulted in, handed back) cost more than copying the rows. A slab whose
// pool is done with it is kept here for the next one of the same size, in
// the process as a whole and within a fixed bound.
#ifndef OZU_IMAGE_KEPT_SLABS_H
#define OZU_IMAGE_KEPT_SLABS_H

#include "pixel_memory.h"

#include <cstddef>
#include <memory>

namespace ozu_image {

// Most memory kept at once; beyond it the slabs kept longest go back to the
// system.
const std::size_t kKeptSlabBytes = std::size_t(2) << 20;

// Memory for a slab of `bytes`, contents undefined: a kept block of that
// size, else a new one. Throws std::bad_alloc when none can be had.
std::unique_ptr<PixelMemory> take_slab_memory(std::size_t bytes);

// Keeps a slab's memory for a later take, or frees it.
void keep_slab_memory(std::unique_ptr<PixelMemory> memory);

}  // namespace ozu_image

#endif
