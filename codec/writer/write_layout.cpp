#include "write_layout.h"

#include "bmp_codec.h"

#include <climits>

namespace ozu {

unsigned long long bmp_file_size(unsigned long long row_bytes, unsigned height, int colours) {
    unsigned long long palette = colours > 0 ? static_cast<unsigned long long>(colours) * kPaletteEntrySize : 0;
    return kHeadersSize + palette + row_bytes * height;
}

unsigned pixels_per_metre(int dpi) {
    if (dpi <= 0) return 0;
    // In 64 bits, so resolutions beyond 214748 dpi do not overflow; the field
    // is signed in the format, so the value stops at its largest.
    double ppm = static_cast<double>(static_cast<long long>(dpi) * 10000) / 254.0;
    if (ppm >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<unsigned>(ppm);
}

ImageFacts facts_of(const BitmapBuffer& image) {
    return ImageFacts{image.Format(), image.Width(),          image.Height(),    image.Stride(),
                      image.Bpp(),    image.NumberOfColors(), image.Resolution()};
}

RowLayout rows_of(const ImageFacts& image, RowKind kind) {
    const unsigned long long rgb_bytes = 3ull * image.width;
    switch (kind) {
    // Exactly the pixels: a 24-bit row longer than its pixels would not
    // match the header's row length.
    case RowKind::rgb: return RowLayout{kind, image.width, image.height, rgb_bytes, row_padding(rgb_bytes)};
    case RowKind::bytes8: return RowLayout{kind, image.width, image.height, image.width, row_padding(image.width)};
    case RowKind::mono: return RowLayout{kind, image.width, image.height, image.stride, row_padding(image.stride)};
    // A refused format's header counts the buffer's rows, padded like 24-bit ones.
    case RowKind::none: break;
    }
    return RowLayout{RowKind::none, image.width, image.height, image.stride, row_padding(rgb_bytes)};
}

HeaderFields header_fields(unsigned width, unsigned height, unsigned row_bytes, int resolution, int bpp, int colours) {
    // 32-bit fields: a size of 4 GiB or more is stated modulo 2^32.
    const unsigned offset = kHeadersSize + static_cast<unsigned>(colours) * kPaletteEntrySize;
    return HeaderFields{offset + height * row_bytes,
                        offset,
                        width,
                        height,
                        static_cast<unsigned short>(bpp),
                        pixels_per_metre(resolution),
                        static_cast<unsigned>(colours)};
}

namespace {

struct FormatWay {
    RowKind rows;
    PaletteSource palette;
    int colours;
};

FormatWay way_of(const ImageFacts& image) {
    switch (image.format) {
    // A 24-bit file carries no colour table, whatever the image holds.
    case kWriteRGB: return FormatWay{RowKind::rgb, PaletteSource::none, 0};
    case kWriteGray: return FormatWay{RowKind::bytes8, PaletteSource::grey_ramp, kGrayColours};
    case kWriteMono: return FormatWay{RowKind::mono, PaletteSource::black_and_white, kMonoColours};
    case kWriteIndexed: return FormatWay{RowKind::bytes8, PaletteSource::image, image.colours};
    // Refused formats, with the colour count their header states.
    case IF_Format9: return FormatWay{RowKind::none, PaletteSource::none, 0};
    case IF_Format10: return FormatWay{RowKind::none, PaletteSource::none, 256};
    default: return FormatWay{RowKind::none, PaletteSource::none, image.colours};
    }
}

}  // namespace

WritePlan plan_write(const ImageFacts& image) {
    const FormatWay way = way_of(image);
    WritePlan plan;
    plan.rows = rows_of(image, way.rows);
    plan.palette = way.palette;
    plan.colours = way.colours;
    plan.file_size = bmp_file_size(plan.rows.bytes(), image.height, way.colours);
    plan.header = header_fields(image.width, image.height, static_cast<unsigned>(plan.rows.bytes()), image.resolution,
                                image.bpp, way.colours);
    if (image.width == 0 || image.height == 0) plan.refusal = WriteRefusal::empty;
    // Rows past 4 GiB are refused before their product can wrap 64 bits.
    else if (plan.rows.bytes() > kMaxFileSize / image.height || plan.file_size > kMaxFileSize)
        plan.refusal = WriteRefusal::too_large;
    else plan.refusal = WriteRefusal::none;
    return plan;
}

}  // namespace ozu
