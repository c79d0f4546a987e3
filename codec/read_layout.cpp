/*
 * Derives from the information header's size field where the reader must seek for the masks and
 * the colour table; each early return hands back the fallback layout built first.
 */
#include "read_layout.h"

#include "bmp_codec.h"
#include "field_io.h"

namespace ozu {

namespace {

// Headers from this size on carry the three masks themselves.
const unsigned kMaskHeaderSize = 52;

}  // namespace

TableLayout table_layout(FILE* f, uint64_t file_size, bool bitfields) {
    TableLayout layout{kHeadersSize, kHeadersSize, false};
    unsigned int header_size = 0;
    if (fseeko(f, kFileHeaderSize, SEEK_SET) != 0 || !read_uint32(&header_size, f)) return layout;
    // Summed in 64 bits, so a size field near 2^32 cannot wrap round and pass the file-size test.
    const uint64_t header_end = static_cast<uint64_t>(kFileHeaderSize) + header_size;
    if (header_size < kInfoHeaderSize || header_end > file_size) return layout;
    const off_t end = static_cast<off_t>(header_end);
    if (!bitfields) {
        layout.table_at = end;
    } else if (header_size >= kMaskHeaderSize) {
        // masks_at keeps its initial value, since these masks do not move with the header's
        // length.
        layout.masks_first = true;
        layout.table_at = end;
    } else {
        layout.masks_first = true;
        layout.masks_at = end;
        layout.table_at = end + kMaskBytes;
    }
    return layout;
}

}  // namespace ozu
