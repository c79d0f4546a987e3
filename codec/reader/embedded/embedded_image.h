// Files whose pixel data is a whole PNG or JPEG stream (compression 5 and 4
// under a Windows information header).
#ifndef OZU_EMBEDDED_IMAGE_H
#define OZU_EMBEDDED_IMAGE_H

#include "bmp_codec.h"
#include "file_handle.h"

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
// it exists, and returns the codec result: 0, 1 when the host asked to stop,
// -1 when the stream is not of the header's size ("##err_unsupported_bmp_file##")
// or cannot be decoded ("##err_read_file##", the path). The file is closed
// before anything is reported.
int read_embedded_image(File& file, const char* path, const EmbeddedFile& what, BitmapBuffer** buffer,
                        progress_callback* callback);

}  // namespace ozu

#endif
