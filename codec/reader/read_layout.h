// What a file's headers make of the read: the pure checks on the parsed
// header (as a PNG reader checks its IHDR before it computes a size or takes
// memory), and where the masks, the colour table and the pixels lie.
#ifndef OZU_READ_LAYOUT_H
#define OZU_READ_LAYOUT_H

#include "BitmapBuffer.h"
#include "bmp_header.h"
#include "read_result.h"

#include <cstdint>

namespace ozu {

// The decoder that fits a file; the driver's dispatch is one switch on it.
enum class Decoder {
    kIndexed,     // uncompressed 1, 2, 4, 8 bits
    kTrueColour,  // 16, 24, 32 bits, plain or bit fields
    kRLE8,
    kRLE4,
    kRLE24,     // OS/2
    kEmbedded,  // a PNG or JPEG stream under a Windows header
    kRows64,    // 64-bit fixed-point pixels
    kRefused,   // an indexed file of a compression no decoder reads
};

struct ReadPlan {
    unsigned width = 0;
    unsigned height = 0;
    bool top_down = false;
    int bpp = 0;
    Decoder decoder = Decoder::kRefused;
    ImageFormat format = IF_Indexed;
    unsigned row_size = 0;         // of a buffer row
    int colors = 0;                // table entries the buffer gets
    uint64_t entries_in_file = 0;  // table entries the file holds (the pixels follow all of them)
    unsigned entry_size = 4;
    unsigned file_masks = 0;  // masks stored between the header and the table
    bool bitfields = false;   // the masks come from the file
    uint32_t masks[3] = {0, 0, 0};
    uint64_t masks_at = 0;
    uint64_t table_at = 0;
};

// Judges the parsed header and fills the plan: size limits (too large
// before too small), the depth for the header kind, the decoder, the colour
// count and the places of masks and table. Reads nothing. Reason::kRead
// when the file can be read so far, else the rule that refuses it.
ReadResult check_header(const BmpHeader& header, ReadPlan* plan);

// Where the pixels start when the header gives no offset: behind every
// table entry the file holds.
uint64_t pixels_behind_table(const ReadPlan& plan);

// Stored bytes the pixel data of an uncompressed file needs: every row with
// its padding, the last row without it (files that lack only that are
// whole). 0 for compressed kinds, whose size the data decides.
uint64_t uncompressed_bytes(const ReadPlan& plan);

}  // namespace ozu

#endif
