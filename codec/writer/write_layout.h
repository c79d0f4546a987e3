// What the writer makes of an image, decided once before the file is opened:
// the format's row writer and palette, the row bytes and padding, the offsets,
// the file size and the header's fields. The header, the palette and the rows
// read this plan; nothing after it asks the image for its format.
#ifndef OZU_WRITE_LAYOUT_H
#define OZU_WRITE_LAYOUT_H

#include "BitmapBuffer.h"
#include "row_size.h"

#include <cstddef>
#include <cstdio>

namespace ozu {

// Formats the writer knows, with their file depths.
const ImageFormat kWriteRGB = IF_RGB;          // 24 bits, no palette
const ImageFormat kWriteGray = IF_Gray;        // 8 bits, grey ramp
const ImageFormat kWriteMono = IF_Mono;        // 1 bit, black and white
const ImageFormat kWriteIndexed = IF_Indexed;  // 8 bits, the image's palette

const int kGrayColours = 256;
const int kMonoColours = 2;
// Largest value a 32-bit size field holds: a file must stay below 4 GiB.
const unsigned long long kMaxFileSize = 0xFFFFFFFFull;

// Zero bytes that bring a row of `bytes` bytes to a multiple of 4.
inline unsigned row_padding(unsigned long long bytes) { return static_cast<unsigned>(padded_row_bytes(bytes) - bytes); }

// The whole file: headers, palette and rows, in 64 bits so it cannot wrap.
unsigned long long bmp_file_size(unsigned long long row_bytes, unsigned height, int colours);

// Dots per inch as pixels per metre, truncated; 0 for a negative value.
unsigned pixels_per_metre(int dpi);

// What the plan is made from: the image's own answers.
struct ImageFacts {
    ImageFormat format;
    unsigned width;
    unsigned height;
    unsigned stride;  // bytes of one row in the buffer
    int bpp;
    int colours;  // NumberOfColors()
    int resolution;
};
ImageFacts facts_of(const BitmapBuffer& image);

// Which row writer takes the rows: 24-bit rows are turned to blue, green,
// red; 8-bit rows go as they are; 1-bit rows go on the calling thread.
// `none`: a format the writer refuses after the header.
enum class RowKind { none, rgb, bytes8, mono };

// The rows as the row writers put them in the file, bottom row first.
struct RowLayout {
    RowKind kind;
    unsigned width;
    unsigned height;
    std::size_t pixel_bytes;  // of one row, as the buffer holds them
    unsigned padding;         // zero bytes after each row
    unsigned long long bytes() const { return pixel_bytes + padding; }
};
// The layout a row writer of `kind` gives the image's rows.
RowLayout rows_of(const ImageFacts& image, RowKind kind);

// Where the palette's entries come from.
enum class PaletteSource { none, grey_ramp, black_and_white, image };

// The 54 bytes of the headers, field by field. The file size and the offset
// are as the 32-bit fields hold them.
struct HeaderFields {
    unsigned file_size;
    unsigned pixel_offset;
    unsigned width;
    unsigned height;
    unsigned short bpp;
    unsigned pixels_per_metre;
    unsigned colours;
};
// The header of an image of `row_bytes` bytes a row (padding included).
HeaderFields header_fields(unsigned width, unsigned height, unsigned row_bytes, int resolution, int bpp, int colours);

// Why an image is refused before the file is opened.
enum class WriteRefusal { none, empty, too_large };

struct WritePlan {
    WriteRefusal refusal;
    RowLayout rows;
    PaletteSource palette;
    int colours;                   // palette entries the header counts
    unsigned long long file_size;  // in 64 bits: what reserving room and the 4 GiB limit go by
    HeaderFields header;           // what write_header writes
};

// The plan for an image: pure, from the facts alone.
WritePlan plan_write(const ImageFacts& image);

// Writes the 54 header bytes; their writes are not checked (the palette's
// and the rows' writes that follow are).
void write_header(FILE* f, const HeaderFields& header);

}  // namespace ozu

#endif
