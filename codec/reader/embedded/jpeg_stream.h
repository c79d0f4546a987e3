// A JPEG stream read row by row through libjpeg, as 8-bit red, green, blue.
// libjpeg reports errors through error_exit, which here jumps back by
// longjmp: only the functions of this file set the jump target, and each
// owns nothing with a destructor, so a jump never skips one. JpegReader owns
// the session around them.
#ifndef OZU_JPEG_STREAM_H
#define OZU_JPEG_STREAM_H

#include "stream_limits.h"

#include <cstdint>
#include <cstdio>
#include <memory>

namespace ozu {

struct JpegSession;
class ReadProgress;

class JpegReader {
public:
    explicit JpegReader(FILE* f, const StreamLimits& limits = StreamLimits());
    ~JpegReader();
    JpegReader(const JpegReader&) = delete;
    JpegReader& operator=(const JpegReader&) = delete;

    // Reads the stream's header; false for a stream that is not JPEG or is
    // corrupt.
    // The bytes read on the way (every segment or chunk before the image's
    // data, however long) are polled through `polls` for a request to stop
    // (may be null).
    bool open(ReadProgress* polls = nullptr);
    unsigned width() const;
    unsigned height() const;
    // Bounds the decoder's memory for an image of `image_bytes`; false
    // (too large) when the header already shows the stream needs more: a
    // multi-scan stream keeps every coefficient until its last scan.
    bool limit_memory(uint64_t image_bytes);
    // Starts decoding. A multi-scan stream is taken in whole here, which
    // counts for units_before_rows() rows of progress, with polls for a
    // request to stop all along (`progress` may be null).
    bool start(ReadProgress* progress);
    unsigned units_before_rows() const;
    static unsigned passes() { return 1; }
    // The next row into `row` (3 * width bytes).
    bool next_row(unsigned char* row);
    // Why the last step failed.
    StreamFailure failure() const;

private:
    JpegSession* m_session;
    FILE* m_f;
    std::unique_ptr<unsigned char[]> m_cmyk;  // one row of four-channel samples
};

// CMYK samples as Adobe applications store them (inverted: 255 is no ink)
// to red, green, blue: each colour channel times the black one, / 255 rounded.
void cmyk_to_rgb(const unsigned char* src, unsigned char* dst, unsigned width);

}  // namespace ozu

#endif
