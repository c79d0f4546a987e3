// How a read ended: one named reason per rule that refuses a file, each with
// the message key and the result code the script sees. The driver reports
// the result once, where the call's outcome is decided; the checks and the
// decoders only say which rule ended the read.
#ifndef OZU_READ_RESULT_H
#define OZU_READ_RESULT_H

#include "status.h"

namespace ozu {

enum class Reason {
    kRead,       // decoded, or cut short by a request to stop after it began
    kCancelled,  // a request to stop ended the read
    // Opening and the headers.
    kOpenFailed,
    kNoBitmapHeader,  // no signature or information header this reader knows
    // Sizes (too large is judged before too small).
    kWidthTooLarge,
    kHeightTooLarge,
    kTooManyPixels,
    kWidthTooSmall,
    kHeightTooSmall,
    // Depths and compressions by header kind.
    kCoreDepth,           // an OS/2 1.x depth other than 1, 4, 8 or 24 bits
    kHuffmanCompression,  // OS/2 2.x Huffman 1D
    kRle24Depth,          // OS/2 2.x RLE24 at a depth other than 24 bits
    kOs2Stream,           // an OS/2 2.x header marked PNG
    kStreamHeaderSize,    // a PNG or JPEG stream under a header size that carries none
    kDepthUnsupported,    // a depth no decoder reads with this header and compression
    kIndexedCompression,  // an indexed file of a compression other than none, RLE8, RLE4
    // What follows the headers.
    kMasksCut,
    kPaletteCut,
    kPixelsUnreachable,  // no seek to the pixel data
    kPixelsCut,          // too short for its uncompressed rows
    kNoMemory,           // the buffer could not be made
    kRowsUnreadable,     // the decoder met damaged or missing pixel data
    // A PNG or JPEG stream.
    kStreamUnreachable,
    kStreamSizeMismatch,  // the stream's size is not the header's
    kStreamTooLarge,
    kStreamUnreadable,
};

struct ReadResult {
    Reason reason;
    const char* key;  // null when nothing is reported
    int code;

    bool refused() const { return reason != Reason::kRead && reason != Reason::kCancelled; }
};

// The key and code of a reason.
ReadResult result_of(Reason reason);

// The reason's name as the code spells it ("kWidthTooLarge"), for the log.
const char* reason_name(Reason reason);

}  // namespace ozu

#endif
