// Pieces shared by the row writers: their entry points by row layout, the
// in-place colour order change of 24-bit rows (the progress schedule is
// row_progress.h's).
#ifndef OZU_WRITE_ROWS_H
#define OZU_WRITE_ROWS_H

#include "report.h"
#include "row_progress.h"
#include "swap24.h"
#include "write_layout.h"

#include <cstdio>

namespace ozu {

// The image's rows as `rows` lays them out, bottom row first: 24- and 8-bit
// rows through the two-thread pipeline (row_pipeline.cpp), 1-bit rows on the
// calling thread (mono_rows.cpp). Each reports its own failure.
int write_pipelined_rows(FILE* f, BitmapBuffer* image, const RowLayout& rows, progress_callback* callback);
int write_mono_rows(FILE* f, BitmapBuffer* image, const RowLayout& rows, progress_callback* callback);

// Turns `width` pixels of red, green, blue into blue, green, red in place.
inline void RGB2BGR(unsigned char* row, unsigned width) { swap24_row(row, row, width); }

}  // namespace ozu

#endif
