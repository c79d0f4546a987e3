// The 8- and 24-bit encoders: a 24-bit row turned to the file's colour
// order in place, an 8-bit row as the buffer holds it, each handed to the
// row sink (row_sink.h) with the padding the plan gives it.
#include "bmp_codec.h"
#include "row_sink.h"
#include "write_layout.h"
#include "write_rows.h"

namespace {

void bgr_row(unsigned char* row, std::size_t pixel_bytes) { ozu::RGB2BGR(row, static_cast<unsigned>(pixel_bytes / 3)); }

}  // namespace

int ozu::write_pipelined_rows(FILE* f, BitmapBuffer* image, const RowLayout& rows, progress_callback* callback) {
    const PipelinedRows sink = {rows.height, rows.pixel_bytes, rows.padding,
                                rows.kind == RowKind::rgb ? bgr_row : nullptr};
    return write_rows_pipelined(f, image, sink, callback);
}

int write_RGB_data(FILE* f, BitmapBuffer* image, progress_callback* callback) {
    return ozu::write_pipelined_rows(f, image, ozu::rows_of(ozu::facts_of(*image), ozu::RowKind::rgb), callback);
}

int write_8BIT_data(FILE* f, BitmapBuffer* image, progress_callback* callback) {
    return ozu::write_pipelined_rows(f, image, ozu::rows_of(ozu::facts_of(*image), ozu::RowKind::bytes8), callback);
}
