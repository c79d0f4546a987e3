// Where the colour table and the bit-field masks of a file lie.
#ifndef OZU_READ_LAYOUT_H
#define OZU_READ_LAYOUT_H

#include <sys/types.h>

#include <cstdint>
#include <cstdio>

namespace ozu {

struct TableLayout {
    off_t masks_at;    // first mask byte, when the masks come before the table
    off_t table_at;    // first colour-table entry
    bool masks_first;  // otherwise the masks follow the colour table
};

// A 40-byte header is followed by the masks (bit-field files only) and then
// the colour table. Longer headers (52 bytes and more) hold the masks as
// their own fields at offset 54 and are followed by the table. A header
// size below 40, or one reaching past the end of the file, is taken for a
// 40-byte header with the table at 54 and the masks behind it. Moves the
// stream.
TableLayout table_layout(FILE* f, uint64_t file_size, bool bitfields);

}  // namespace ozu

#endif
