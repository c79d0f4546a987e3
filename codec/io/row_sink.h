// The row sink of the 8- and 24-bit encoders: they say how their rows lie
// in the file and how a locked row becomes the file's bytes, and the rows
// go out bottom row first through the two-thread pipeline
// (row_pipeline.cpp), or on the calling thread when it is inside a
// CallBack. The 1-bit encoder puts its rows' bytes into MonoSink
// (mono_sink.h).
#ifndef OZU_ROW_SINK_H
#define OZU_ROW_SINK_H

#include "bmp_codec.h"

#include <cstddef>
#include <cstdio>

namespace ozu {

struct PipelinedRows {
    unsigned height;
    std::size_t pixel_bytes;  // of one row, as the buffer holds them
    unsigned padding;         // zero bytes after each row
    // Turns a locked row (the buffer's private copy, released without being
    // stored back) into the file's bytes in place, on the calling thread;
    // null when the buffer's bytes are the file's (8-bit rows).
    void (*to_file_order)(unsigned char* row, std::size_t pixel_bytes);
    unsigned long long bytes() const { return pixel_bytes + padding; }
};

// Writes every row; kResultOk, kResultCancelled (the callback's no, or a
// wait for a reader that the host asked to stop) or kResultFailed, whose
// ##err_write_file## it has reported itself.
int write_rows_pipelined(FILE* f, BitmapBuffer* image, const PipelinedRows& rows, progress_callback* callback);

}  // namespace ozu

#endif
