// Files whose pixel data is a whole PNG or JPEG stream (compression 5 and 4
// under a Windows information header).
#ifndef OZU_EMBEDDED_IMAGE_H
#define OZU_EMBEDDED_IMAGE_H

#include "bmp_codec.h"
#include "file_handle.h"
#include "read_result.h"

#include <cstdint>

namespace ozu {

struct EmbeddedFile {
    uint32_t compression;  // kCompressionJPEG or kCompressionPNG
    unsigned width;
    unsigned height;  // the magnitude; the stream has its own orientation
    int resolution;
    uint64_t stream_at;  // from the start of the file
};

// Decodes the stream into a new 24-bit buffer, stored in *buffer as soon as
// it exists. Reports nothing: the result says how the read ended (kCancelled
// when the stream's reader saw the host's request to stop), and the caller
// reports it once the file is closed.
ReadResult read_embedded_image(File& file, const EmbeddedFile& what, BitmapBuffer** buffer,
                               progress_callback* callback);

}  // namespace ozu

#endif
