// A PNG stream read row by row through libpng, as 8-bit red, green, blue.
// libpng reports errors by longjmp: only the functions of this file set the
// jump target, and each owns nothing with a destructor, so a jump never
// skips one. PngReader owns the session around them.
#ifndef OZU_PNG_STREAM_H
#define OZU_PNG_STREAM_H

#include "stream_limits.h"

#include <cstdint>
#include <cstdio>

namespace ozu {

struct PngSession;
class ReadProgress;

class PngReader {
public:
    explicit PngReader(FILE* f, const StreamLimits& limits = StreamLimits());
    ~PngReader();
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    // Reads the stream's header; false for a stream that is not PNG or is
    // corrupt.
    // The bytes read on the way (every segment or chunk before the image's
    // data, however long) are polled through `polls` for a request to stop
    // (may be null).
    bool open(ReadProgress* polls = nullptr);
    unsigned width() const;
    unsigned height() const;
    // Bounds libpng's own memory (its rows, tables and inflate state) for an
    // image of `image_bytes`; beyond that the read fails as too large.
    bool limit_memory(uint64_t image_bytes);
    // Sets up the conversion and the decoder's own rows. The rows are all
    // the work: a stream whose data goes on past them is not read further.
    bool start(ReadProgress* progress);
    static unsigned units_before_rows() { return 0; }
    // Known from the header. Interlaced streams are read in seven passes over all rows, each pass
    // adding its pixels to the rows of the one before.
    unsigned passes() const;
    // The next row of the current pass into `row` (3 * width bytes).
    bool next_row(unsigned char* row);
    // Why the last step failed.
    StreamFailure failure() const;

private:
    PngSession* m_session;
    FILE* m_f;
    StreamLimits m_limits;
};

}  // namespace ozu

#endif
